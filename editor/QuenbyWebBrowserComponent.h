#pragma once

#include "platform/api/ComPtr.h"
#include "platform/api/WebView2.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    Shows a page in a web view inside the editor. It waits on a timer for the editor's native
    window, then makes a child window under it, the web-view environment and its controller, and
    runs the navigation or script asked for in the meantime.
*/
class QuenbyWebBrowserComponent : public juce::Component,
                                  private juce::Timer,
                                  public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                  public ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
{
public:
    QuenbyWebBrowserComponent();
    ~QuenbyWebBrowserComponent() override;

    void resized() override;

    void goToURL (const juce::String& url);
    void evaluateJavascript (const juce::String& script);

    /** c's rectangle in the coordinates of c's top-level component. */
    static juce::Rectangle<int> getBoundsInTopLevel (juce::Component& c);

    /** Called with the text of each page message; copied when the web view comes up. */
    std::function<void (const juce::String&)> onMessageReceived;

    // COM identity of both completion handlers. The component lives as long as its editor, so
    // the references the web view takes on it are not counted.
    HRESULT QueryInterface (REFIID riid, void** object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    /** The script that every document gets before its own scripts run. */
    static const char* const sendMessageScript;
    /** The script that stops the browser's own context menu in the current document. */
    static const char* const contextMenuScript;

    /** Whether the web view exists (for tests and diagnostics). */
    bool isWebViewLive() const noexcept { return webView.get() != nullptr; }

private:
    class CompletionRelay;

    void timerCallback() override;
    void createWebView();
    void onWebViewCreated();

    HRESULT Invoke (HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) override;
    HRESULT Invoke (HRESULT errorCode, ICoreWebView2Controller* createdController) override;

    HWND childWindow = nullptr;
    brevanto::platform::ComPtr<ICoreWebView2Controller> controller;
    brevanto::platform::ComPtr<ICoreWebView2> webView;
    juce::String pendingURL, pendingHTML, pendingScript;

    // What the web view calls back through: the destructor disarms it, so that a completion
    // arriving after the editor closed reaches nothing.
    CompletionRelay* relay = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenbyWebBrowserComponent)
};
