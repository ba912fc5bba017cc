#pragma once

#include "platform/api/WebView2.h"

#include <juce_core/juce_core.h>

namespace brevanto::platform
{

/**
    What stands behind the Win32 and WebView2 free functions of WebView2.h. The built-in one shows
    child windows as JUCE components and runs the page in Chromium; tests put a scripted one in
    its place.
*/
class NativePlatform
{
public:
    virtual ~NativePlatform() = default;

    virtual HRESULT createEnvironment (const juce::String& browserFolder,
                                       const juce::String& userDataFolder,
                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) = 0;

    virtual HWND createChildWindow (const juce::String& className, DWORD style,
                                    int x, int y, int width, int height, HWND parent) = 0;
    virtual bool moveWindow (HWND window, int x, int y, int width, int height, bool repaint) = 0;
    virtual bool destroyWindow (HWND window) = 0;
    virtual UINT dpiForWindow (HWND window) = 0;
};

/** The platform in use: the one a test installed, else the built-in one. */
NativePlatform& currentPlatform();

/** Installs a platform (nullptr: the built-in one again); returns the one that was installed. */
NativePlatform* installPlatform (NativePlatform* platform);

/** The built-in platform of this system. */
NativePlatform& builtInPlatform();

/** Text passed as a wide string by the WebView2 calls, as a juce::String (null gives empty). */
juce::String fromWide (LPCWSTR text);

} // namespace brevanto::platform
