/*
 * Routes a small set of Win32 and WebView2 entry points to whichever NativePlatform is current,
 * converting wide strings and BOOLs at the boundary. It also supplies its own MulDiv, and
 * CoTaskMemAlloc/CoTaskMemFree built on malloc and free.
 */
#include "platform/api/NativePlatform.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace brevanto::platform
{

// Null means nothing is installed and the built-in platform answers every call.
static std::atomic<NativePlatform*> installedPlatform { nullptr };

NativePlatform& currentPlatform()
{
    if (auto* p = installedPlatform.load())
        return *p;
    return builtInPlatform();
}

// Returns the platform it replaces; passing null goes back to the built-in one.
NativePlatform* installPlatform (NativePlatform* platform)
{
    return installedPlatform.exchange (platform);
}

juce::String fromWide (LPCWSTR text)
{
    // Each wide character is read as one 32-bit code point; a null pointer gives an empty string
    // rather than a crash.
    return text != nullptr ? juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (text)))
                           : juce::String();
}

} // namespace brevanto::platform

using brevanto::platform::currentPlatform;
using brevanto::platform::fromWide;

HRESULT CreateCoreWebView2EnvironmentWithOptions (LPCWSTR browserExecutableFolder,
                                                  LPCWSTR userDataFolder,
                                                  ICoreWebView2EnvironmentOptions*,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    // Checked before anything runs, so a missing handler never reaches the platform.
    if (handler == nullptr)
        return E_POINTER;
    return currentPlatform().createEnvironment (fromWide (browserExecutableFolder), fromWide (userDataFolder), handler);
}

// Memory from this allocator must be released with CoTaskMemFree, which frees it with std::free.
void* CoTaskMemAlloc (std::size_t bytes) { return std::malloc (bytes); }
void CoTaskMemFree (void* memory) { std::free (memory); }

// Only the class name, style, geometry and parent reach the platform; the other arguments are
// dropped.
HWND CreateWindowExW (DWORD, LPCWSTR className, LPCWSTR, DWORD style, int x, int y, int width, int height,
                      HWND parent, HMENU, HINSTANCE, LPVOID)
{
    return currentPlatform().createChildWindow (fromWide (className), style, x, y, width, height, parent);
}

BOOL MoveWindow (HWND window, int x, int y, int width, int height, BOOL repaint)
{
    return currentPlatform().moveWindow (window, x, y, width, height, repaint != FALSE) ? TRUE : FALSE;
}

BOOL DestroyWindow (HWND window)
{
    return currentPlatform().destroyWindow (window) ? TRUE : FALSE;
}

UINT GetDpiForWindow (HWND window)
{
    return currentPlatform().dpiForWindow (window);
}

int MulDiv (int number, int numerator, int denominator)
{
    // Win32 answers -1 for a zero divisor or a result that does not fit, and rounds halves away
    // from zero.
    if (denominator == 0)
        return -1;
    long long p = static_cast<long long> (number) * numerator;
    long long d = denominator;
    if (d < 0)
    {
        p = -p;
        d = -d;
    }
    // Doubling before dividing rounds halves away from zero: 5*1/2 gives (10+2)/4 = 3, and -5*1/2
    // gives -3.
    const auto halfAway = p >= 0 ? (2 * p + d) / (2 * d) : -((-2 * p + d) / (2 * d));
    if (halfAway > INT32_MAX || halfAway < INT32_MIN)
        return -1;
    return static_cast<int> (halfAway);
}
