/*
 * Declares the part of Win32, COM and the WebView2 SDK that the web view calls, so its code builds
 * against this platform without the Windows headers. Objects follow COM rules: holders count
 * references with AddRef and Release, and ask for other interfaces through QueryInterface by IID.
 * Setup runs asynchronously through completion handlers: creating an environment passes it to a
 * handler, whose CreateCoreWebView2Controller call passes a controller to a second handler. From
 * that controller, get_CoreWebView2 yields the view that navigates, runs script and reports web
 * messages.
 */
#pragma once

// The slice of Win32 and of the WebView2 SDK that the editor's web view uses, declared for this
// platform. Written here from the documented behaviour of those calls; the implementation behind
// them (NativePlatform.h) shows the page with Chromium and JUCE components.

#include <cstddef>
#include <cstdint>

// ---- Win32 basics ------------------------------------------------------------------------------

struct HWND__;
using HWND = HWND__*;
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using BOOL = int;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using HMENU = void*;
using HINSTANCE = void*;
using LPVOID = void*;

// right and bottom are edges, not sizes, so left 10 and right 110 give a width of 100.
struct RECT
{
    long left = 0, top = 0, right = 0, bottom = 0;
};

// Failure codes have the top bit set, so as signed 32-bit values they are negative and FAILED
// reports them.
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT> (0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT> (0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT> (0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT> (0x8000FFFFu);
constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT> (0x80070002u);

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;

// Only the sign is tested, so positive codes other than S_OK also count as success.
constexpr bool FAILED (HRESULT hr) noexcept { return hr < 0; }
constexpr bool SUCCEEDED (HRESULT hr) noexcept { return hr >= 0; }

// Field-by-field comparison in operator== keeps padding bytes out of any equality test.
struct GUID
{
    std::uint32_t data1;
    std::uint16_t data2, data3;
    std::uint8_t data4[8];
};
using IID = GUID;
using REFIID = const IID&;

// Returns at the first differing field; all eight data4 bytes must match for equality.
inline bool operator== (const GUID& a, const GUID& b) noexcept
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}
inline bool operator!= (const GUID& a, const GUID& b) noexcept { return ! (a == b); }

// ---- COM ---------------------------------------------------------------------------------------

constexpr IID IID_IUnknown { 0x00000000, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
// A handler's QueryInterface answers to its own IID here as well as to IID_IUnknown.
constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
    { 0x4E8A3389, 0xC9D8, 0x4BD2, { 0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D } };
constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
    { 0x6C4819F3, 0xC9B7, 0x4260, { 0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C } };
constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler
    { 0x57213F19, 0x00E6, 0x49FA, { 0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2 } };

struct IUnknown
{
    virtual HRESULT QueryInterface (REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // The protected destructor stops deletion through an interface pointer; under COM rules an
    // object frees itself in Release when its count reaches zero.
    ~IUnknown() = default;
};

// ---- WebView2 ----------------------------------------------------------------------------------

struct EventRegistrationToken
{
    // add_WebMessageReceived fills this in; zero is only the default before that call.
    std::int64_t value = 0;
};

// Some of these are only forward-declared, so code here can pass them only as pointers, such as
// nullptr, and can neither implement nor call them.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown
{
    // createdEnvironment is usable only when errorCode succeeds.
    virtual HRESULT Invoke (HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) = 0;

protected:
    ~ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler() = default;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown
{
    virtual HRESULT Invoke (HRESULT errorCode, ICoreWebView2Controller* createdController) = 0;

protected:
    ~ICoreWebView2CreateCoreWebView2ControllerCompletedHandler() = default;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown
{
    virtual HRESULT Invoke (ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;

protected:
    ~ICoreWebView2WebMessageReceivedEventHandler() = default;
};

struct ICoreWebView2Environment : IUnknown
{
    virtual HRESULT CreateCoreWebView2Controller (HWND parentWindow,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;

protected:
    ~ICoreWebView2Environment() = default;
};

struct ICoreWebView2Controller : IUnknown
{
    // Per COM rules, the caller owns a reference to the view it receives and must Release it.
    virtual HRESULT get_CoreWebView2 (ICoreWebView2** coreWebView2) = 0;
    virtual HRESULT put_Bounds (RECT bounds) = 0;

protected:
    ~ICoreWebView2Controller() = default;
};

struct ICoreWebView2 : IUnknown
{
    virtual HRESULT AddScriptToExecuteOnDocumentCreated (LPCWSTR javaScript,
                                                         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT Navigate (LPCWSTR uri) = 0;
    virtual HRESULT NavigateToString (LPCWSTR htmlContent) = 0;
    virtual HRESULT ExecuteScript (LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT add_WebMessageReceived (ICoreWebView2WebMessageReceivedEventHandler* handler,
                                            EventRegistrationToken* token) = 0;

protected:
    ~ICoreWebView2() = default;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown
{
    // The string comes from CoTaskMemAlloc and the caller frees it with CoTaskMemFree.
    virtual HRESULT TryGetWebMessageAsString (LPWSTR* webMessageAsString) = 0;

protected:
    ~ICoreWebView2WebMessageReceivedEventArgs() = default;
};

// ---- Free functions ----------------------------------------------------------------------------

HRESULT CreateCoreWebView2EnvironmentWithOptions (LPCWSTR browserExecutableFolder,
                                                  LPCWSTR userDataFolder,
                                                  ICoreWebView2EnvironmentOptions* environmentOptions,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// Memory crossing the WebView2 interface uses this allocator pair, so one side can free what the
// other allocated.
void* CoTaskMemAlloc (std::size_t bytes);
void CoTaskMemFree (void* memory);

// WS_CHILD with a parent window gives a window placed in the parent's client coordinates; adding
// WS_VISIBLE shows it at once.
HWND CreateWindowExW (DWORD extendedStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                      int x, int y, int width, int height,
                      HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
BOOL MoveWindow (HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL DestroyWindow (HWND window);
UINT GetDpiForWindow (HWND window);
// Computes number times numerator over denominator with a wide intermediate, rounding the result;
// scaling 100 pixels from 96 to 144 DPI gives MulDiv(100, 144, 96) = 150.
int MulDiv (int number, int numerator, int denominator);
