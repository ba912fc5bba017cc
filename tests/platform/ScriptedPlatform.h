/*
 * ScriptedPlatform installs itself as the process's NativePlatform for its lifetime and puts the
 * previous one back when destroyed, so two instances must end in reverse order of creation.
 * Web-view creation runs in two stages the test drives by hand: createEnvironment keeps a handler
 * that completeEnvironment answers with the scripted environment, whose
 * CreateCoreWebView2Controller keeps a second handler that completeController answers with the
 * controller. The controller owns one ScriptedWebView, which logs each navigation and script as a
 * Call and lets the test post page messages to the handlers the component registered. Child
 * windows are a single fake handle, and moves and the DPI are recorded or set by the test.
 */
#pragma once

// A scripted web-view engine behind the same calls as the real one: it records what the
// component asks for and completes creation only when the test says so.

#include "platform/api/ComObject.h"
#include "platform/api/ComPtr.h"
#include "platform/api/NativePlatform.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace brevanto::testing
{

using platform::ComPtr;

// Base for every scripted COM object: QueryInterface refuses each interface and clears the out
// pointer, so the component can only use objects it is handed directly; count() exposes the
// reference count so a test can check what the component still holds.
template <typename Interface>
struct ScriptedObject : platform::ComObject<Interface>
{
    HRESULT QueryInterface (REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG count() const { return this->referenceCount(); }
};

// One recorded request to the web view: kind names the method and text carries its string argument
// converted from wide characters; the equality and stream operators let gtest compare and print
// whole call lists.
struct Call
{
    std::string kind;
    juce::String text;
    bool operator== (const Call& o) const { return kind == o.kind && text == o.text; }
};

inline std::ostream& operator<< (std::ostream& s, const Call& c) { return s << c.kind << "(" << c.text.toStdString() << ")"; }

// Message arguments that live on postFromPage's stack: AddRef and Release return 1 and never
// delete, so a handler must not keep the object after its Invoke returns.
struct ScriptedArgs final : ICoreWebView2WebMessageReceivedEventArgs
{
    ScriptedArgs (juce::String t, bool s) : text (std::move (t)), isString (s) {}
    HRESULT QueryInterface (REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Follows the COM convention of a CoTaskMemAlloc string that the caller frees; a non-string
    // message gives E_FAIL with the out pointer already null.
    HRESULT TryGetWebMessageAsString (LPWSTR* out) override
    {
        *out = nullptr;
        if (! isString)
            return E_FAIL;
        const auto* wide = text.toWideCharPointer();
        // The size includes the terminator: "hi" needs (2 + 1) * sizeof (wchar_t) bytes, which is
        // 12 where wchar_t is four bytes.
        const auto bytes = (std::wcslen (wide) + 1) * sizeof (wchar_t);
        *out = static_cast<LPWSTR> (CoTaskMemAlloc (bytes));
        std::memcpy (*out, wide, bytes);
        return S_OK;
    }
    juce::String text;
    bool isString;
};

// The page side: every navigation and script call is appended to calls in order, and each
// registered message handler is kept so postFromPage can reach it.
struct ScriptedWebView final : ScriptedObject<ICoreWebView2>
{
    std::vector<Call> calls;
    std::vector<ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> handlers;

    HRESULT AddScriptToExecuteOnDocumentCreated (LPCWSTR s, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override
    {
        calls.push_back ({ "documentScript", platform::fromWide (s) });
        return S_OK;
    }
    HRESULT Navigate (LPCWSTR s) override
    {
        calls.push_back ({ "navigate", platform::fromWide (s) });
        return S_OK;
    }
    HRESULT NavigateToString (LPCWSTR s) override
    {
        calls.push_back ({ "navigateToString", platform::fromWide (s) });
        return S_OK;
    }
    HRESULT ExecuteScript (LPCWSTR s, ICoreWebView2ExecuteScriptCompletedHandler*) override
    {
        calls.push_back ({ "executeScript", platform::fromWide (s) });
        return S_OK;
    }
    // The registration token is left untouched; handlers stay held until the controller's
    // destructor clears them.
    HRESULT add_WebMessageReceived (ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken*) override
    {
        handlers.push_back (ComPtr<ICoreWebView2WebMessageReceivedEventHandler> (h));
        return S_OK;
    }

    // Delivers one message to every registered handler in registration order, passing this view as
    // the sender; with no handler registered nothing happens.
    void postFromPage (const juce::String& text, bool isString = true)
    {
        ScriptedArgs args (text, isString);
        for (auto& h : handlers)
            h->Invoke (this, &args);
    }

    /** Only the scripts the editor asked for, without the two the component always runs. */
    std::vector<juce::String> executedScripts (const juce::String& skip) const
    {
        std::vector<juce::String> result;
        // Keeps the order of the calls; a script equal to skip is dropped every time it appears,
        // not only once.
        for (auto& c : calls)
            if (c.kind == "executeScript" && c.text != skip)
                result.push_back (c.text);
        return result;
    }
};

// Holds the one scripted web view for the whole test; bounds records each put_Bounds in order so a
// test can check every resize.
struct ScriptedController final : ScriptedObject<ICoreWebView2Controller>
{
    ComPtr<ScriptedWebView> view { new ScriptedWebView() };
    std::vector<RECT> bounds;
    bool giveView = true;

    // giveView false lets a test hand back a controller without a view while still reporting
    // success; otherwise the caller receives its own reference, hence the AddRef.
    HRESULT get_CoreWebView2 (ICoreWebView2** out) override
    {
        *out = giveView ? view.get() : nullptr;
        if (*out != nullptr)
            (*out)->AddRef();
        return S_OK;
    }
    HRESULT put_Bounds (RECT r) override
    {
        bounds.push_back (r);
        return S_OK;
    }
    // Like the real one, the web view ends with the last reference to its controller.
    ~ScriptedController() override { view->handlers.clear(); }
};

// Creation does not finish here: the handler and the parent window are kept until the test calls
// completeController.
struct ScriptedEnvironment final : ScriptedObject<ICoreWebView2Environment>
{
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
    HWND parent = nullptr;

    HRESULT CreateCoreWebView2Controller (HWND p, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override
    {
        parent = p;
        handler = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> (h);
        return S_OK;
    }
};

struct WindowPlacement
{
    int x, y, width, height;
    bool operator== (const WindowPlacement& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

inline std::ostream& operator<< (std::ostream& s, const WindowPlacement& p)
{
    return s << p.x << "," << p.y << " " << p.width << "x" << p.height;
}

class ScriptedPlatform final : public platform::NativePlatform
{
public:
    // Installing saves whichever platform was in force, and the destructor puts that one back.
    ScriptedPlatform() { previous = platform::installPlatform (this); }
    ~ScriptedPlatform() override { platform::installPlatform (previous); }

    // Returned for every window by dpiForWindow; a test changes it to stand for another scaling.
    UINT dpi = 96;
    bool refuseWindows = false;
    int windowsMade = 0, windowsDestroyed = 0, environmentsRequested = 0;
    HWND lastParent = nullptr;
    juce::String userDataFolder, browserFolder;
    std::vector<WindowPlacement> moves;

    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environmentHandler;
    ComPtr<ScriptedEnvironment> environment { new ScriptedEnvironment() };
    ComPtr<ScriptedController> controller { new ScriptedController() };

    ScriptedWebView& view() { return *controller->view.get(); }

    // Records the folders and keeps the handler; nothing is answered until completeEnvironment, so
    // the component sees a creation still pending.
    HRESULT createEnvironment (const juce::String& folder, const juce::String& dataFolder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) override
    {
        ++environmentsRequested;
        browserFolder = folder;
        userDataFolder = dataFolder;
        environmentHandler = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> (h);
        return S_OK;
    }

    void completeEnvironment (HRESULT result = S_OK)
    {
        // Moving the handler out leaves environmentHandler empty, so each request is answered
        // exactly once and a later request can be stored afresh.
        auto h = std::move (environmentHandler);
        // A failing result passes a null environment, as a failed completion would.
        h->Invoke (result, SUCCEEDED (result) ? environment.get() : nullptr);
    }

    void completeController (HRESULT result = S_OK)
    {
        // The handler comes from the component's CreateCoreWebView2Controller call on the
        // environment, so that call must have happened first.
        auto h = std::move (environment->handler);
        h->Invoke (result, SUCCEEDED (result) ? controller.get() : nullptr);
    }

    // Completes both stages with success, in the order the component waits for them.
    void bringUp()
    {
        completeEnvironment();
        completeController();
    }

    // Accepts only a visible "static" child window of zero size: asking for 100x20, another class,
    // or setting refuseWindows gives nullptr; lastParent is recorded in every case.
    HWND createChildWindow (const juce::String& className, DWORD style, int, int, int width, int height, HWND parent) override
    {
        lastParent = parent;
        if (refuseWindows || className != "static" || (style & (WS_CHILD | WS_VISIBLE)) != (WS_CHILD | WS_VISIBLE)
            || width != 0 || height != 0)
            return nullptr;
        ++windowsMade;
        // The address of windowToken serves as the one window handle, which destroyWindow
        // recognises.
        return reinterpret_cast<HWND> (&windowToken);
    }
    bool moveWindow (HWND, int x, int y, int width, int height, bool) override
    {
        moves.push_back ({ x, y, width, height });
        return true;
    }
    bool destroyWindow (HWND w) override
    {
        // Only the handle this platform made is counted, so destroying any other handle leaves
        // windowsDestroyed unchanged.
        windowsDestroyed += w == reinterpret_cast<HWND> (&windowToken) ? 1 : 0;
        return true;
    }
    UINT dpiForWindow (HWND) override { return dpi; }

private:
    platform::NativePlatform* previous = nullptr;
    // Only its address is used, as the fake window handle.
    int windowToken = 0;
};

} // namespace brevanto::testing
