/*
 * Hosts a WebView2 page inside a JUCE component on Windows. The constructor starts a timer that
 * waits for the top-level native window. createWebView then makes a child window and asks for an
 * environment, whose completion asks for a controller; both completions pass through a counted
 * relay that forwards to the component's Invoke overloads. When the controller arrives, the
 * component keeps it and its web view, installs the page scripts, replays a queued navigation or
 * script, hooks page messages to onMessageReceived and sizes the child window. Until then goToURL
 * and evaluateJavascript only queue their argument.
 */
#include "editor/QuenbyWebBrowserComponent.h"

#include "editor/WebMessageReceivedHandler.h"

#include "platform/api/ComObject.h"

using brevanto::platform::ComPtr;

// Registered in the controller's Invoke to run on every new document, so any page can call
// sendJUCEMessage. It posts through the WebView2 bridge first; if that throws, it tries
// window.external.notify, and if both fail it only logs the error.
const char* const QuenbyWebBrowserComponent::sendMessageScript =
    "\n"
    "            function sendJUCEMessage(message) {\n"
    "                try {\n"
    "                    window.chrome.webview.postMessage(message);\n"
    "                } catch (error) {\n"
    "                    try {\n"
    "                        window.external.notify(message);\n"
    "                    } catch (innerError) {\n"
    "                        console.error(\"Both attempts to post the message failed\", innerError);\n"
    "                    }\n"
    "                }\n"
    "            }\n"
    "        ";

// Run once by onWebViewCreated through ExecuteScript and not registered for later documents; the
// listener cancels the default context menu.
const char* const QuenbyWebBrowserComponent::contextMenuScript =
    "\n"
    "        document.addEventListener('contextmenu', function(event) { event.preventDefault(); }, false);\n"
    "    ";

//==============================================================================
namespace
{
// The interface answers the component and its relay share: IUnknown and the environment
// handler are the first base, the controller handler the second.
HRESULT queryCompletionHandlers (REFIID riid, void** object,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environment,
                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controller)
{
    // A null out pointer gets E_POINTER, with nothing written.
    if (object == nullptr)
        return E_POINTER;

    // IUnknown maps to the environment handler, so the object always gives one identity for it.
    // Any other interface id clears the out pointer and fails.
    if (riid == IID_IUnknown || riid == IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
        *object = environment;
    else if (riid == IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
        *object = controller;
    else
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }

    return S_OK;
}
} // namespace

//==============================================================================
/** Counted stand-in for the component's two completion handlers; forwards only while armed. */
class QuenbyWebBrowserComponent::CompletionRelay final
    : public brevanto::platform::ComObject<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>
{
public:
    explicit CompletionRelay (QuenbyWebBrowserComponent& c) : target (&c) {}

    // Called by the component's destructor; after it, both Invoke overloads return S_OK without
    // forwarding.
    void disarm() noexcept { target = nullptr; }

    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentHandler() { return this; }
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerHandler() { return this; }

    HRESULT QueryInterface (REFIID riid, void** object) override
    {
        const auto result = queryCompletionHandlers (riid, object, environmentHandler(), controllerHandler());

        // Unlike the component, the relay counts its references, so a successful lookup adds one
        // for the caller.
        if (result == S_OK)
            AddRef();

        return result;
    }

    HRESULT Invoke (HRESULT errorCode, ICoreWebView2Environment* environment) override
    {
        // The cast picks the component's matching Invoke overload. The component's result is
        // dropped, and the relay always reports S_OK.
        if (target != nullptr)
            static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*> (target)->Invoke (errorCode, environment);
        return S_OK;
    }

    HRESULT Invoke (HRESULT errorCode, ICoreWebView2Controller* createdController) override
    {
        if (target != nullptr)
            static_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*> (target)->Invoke (errorCode, createdController);
        return S_OK;
    }

private:
    ~CompletionRelay() override = default;

    // Completions arrive on the message thread, where the component is also destroyed.
    QuenbyWebBrowserComponent* target;
};

//==============================================================================
QuenbyWebBrowserComponent::QuenbyWebBrowserComponent()
{
    // Polls every 100 ms because the top-level component may have no native window yet;
    // timerCallback ends the polling.
    startTimer (100);
}

QuenbyWebBrowserComponent::~QuenbyWebBrowserComponent()
{
    // Stopped first, so that createWebView cannot start while the members are being torn down.
    stopTimer();

    if (relay != nullptr)
    {
        // The web view may still hold the relay after this release, so the relay is disarmed
        // first; a late completion then reaches no component.
        relay->disarm();
        relay->Release();
        relay = nullptr;
    }

    if (childWindow != nullptr)
        DestroyWindow (childWindow);

    pendingScript = {};
    pendingHTML = {};
    pendingURL = {};
    webView.reset();
    controller.reset(); // the last reference ends the web view, which lets go of its handler
    onMessageReceived = nullptr;
}

void QuenbyWebBrowserComponent::goToURL (const juce::String& url)
{
    // Before the web view exists, only the latest URL is kept; onWebViewCreated navigates to it.
    if (webView)
        webView->Navigate (url.toWideCharPointer());
    else
        pendingURL = url;
}

void QuenbyWebBrowserComponent::evaluateJavascript (const juce::String& script)
{
    // ExecuteScript gets no completion handler, so the script's result is never seen. A queued
    // script overwrites any earlier one.
    if (webView)
        webView->ExecuteScript (script.toWideCharPointer(), nullptr);
    else
        pendingScript = script;
}

juce::Rectangle<int> QuenbyWebBrowserComponent::getBoundsInTopLevel (juce::Component& c)
{
    auto* top = c.getTopLevelComponent();
    const auto screen = c.getScreenPosition();
    const auto topScreen = top->getScreenPosition();
    // Subtracts the two screen positions: a component at screen (300, 250) under a top-level
    // component at (100, 50) gives x 200 and y 200, with its own width and height.
    return { screen.x - topScreen.x, screen.y - topScreen.y, c.getWidth(), c.getHeight() };
}

void QuenbyWebBrowserComponent::timerCallback()
{
    if (getTopLevelComponent()->getWindowHandle() == nullptr)
        return;

    // Stopped before creating, so this path creates the web view once.
    stopTimer();
    createWebView();
}

void QuenbyWebBrowserComponent::createWebView()
{
    auto* parent = static_cast<HWND> (getTopLevelComponent()->getWindowHandle());
    if (parent == nullptr)
        return;

    // A zero-sized, visible static child of the editor window hosts the web view; resized gives it
    // a position and size once the controller exists.
    childWindow = CreateWindowExW (0, L"static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                   parent, nullptr, nullptr, nullptr);
    if (childWindow == nullptr)
        return;

    // WebView2 keeps its profile data in this folder under the user's application data directory,
    // which is created if it is missing.
    const auto userDataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                    .getChildFile ("YourCompany")
                                    .getChildFile ("YourPlugin")
                                    .getChildFile ("WebView2Data");
    if (! userDataFolder.exists())
        userDataFolder.createDirectory();

    // The component holds one reference to the relay, dropped in the destructor. The environment
    // completion goes to the relay, which forwards it to Invoke(errorCode, environment).
    relay = new CompletionRelay (*this);
    relay->AddRef();

    CreateCoreWebView2EnvironmentWithOptions (nullptr, userDataFolder.getFullPathName().toWideCharPointer(),
                                              nullptr, relay->environmentHandler());
}

HRESULT QuenbyWebBrowserComponent::QueryInterface (REFIID riid, void** object)
{
    // The component's own references are not counted (its owner controls its life).
    return queryCompletionHandlers (riid, object,
                                    static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*> (this),
                                    static_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*> (this));
}

HRESULT QuenbyWebBrowserComponent::Invoke (HRESULT errorCode, ICoreWebView2Environment* createdEnvironment)
{
    // On failure nothing is created and queued requests stay queued; the completion is still
    // answered with S_OK.
    if (FAILED (errorCode) || createdEnvironment == nullptr)
        return S_OK;

    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler = this;
    // The controller request also goes through the relay, so disarm can cut off its completion
    // too.
    if (relay != nullptr)
        handler = relay->controllerHandler();

    createdEnvironment->CreateCoreWebView2Controller (childWindow, handler);
    return S_OK;
}

HRESULT QuenbyWebBrowserComponent::Invoke (HRESULT errorCode, ICoreWebView2Controller* createdController)
{
    if (FAILED (errorCode) || createdController == nullptr)
        return S_OK;

    ComPtr<ICoreWebView2> view;
    createdController->get_CoreWebView2 (view.put());
    if (! view)
        return S_OK; // no web view: stay stalled rather than act on nothing

    // Stored before onWebViewCreated, which reads webView and, through resized, controller.
    controller = createdController;
    webView = view;
    // Registered before any navigation in onWebViewCreated, so the first page already has
    // sendJUCEMessage.
    webView->AddScriptToExecuteOnDocumentCreated (juce::String (sendMessageScript).toWideCharPointer(), nullptr);
    onWebViewCreated();
    return S_OK;
}

void QuenbyWebBrowserComponent::onWebViewCreated()
{
    // At most one queued item is replayed, in the order URL, HTML, script, and each is cleared
    // once used.
    if (pendingURL.isNotEmpty())
    {
        webView->Navigate (pendingURL.toWideCharPointer());
        pendingURL = {};
    }
    else if (pendingHTML.isNotEmpty())
    {
        webView->NavigateToString (pendingHTML.toWideCharPointer());
        pendingHTML = {};
    }
    else if (pendingScript.isNotEmpty())
    {
        webView->ExecuteScript (pendingScript.toWideCharPointer(), nullptr);
        pendingScript = {};
    }

    webView->ExecuteScript (juce::String (contextMenuScript).toWideCharPointer(), nullptr);

    // The handler gets a copy of onMessageReceived as it is at this moment. The local reference is
    // released once the handler is registered. The token is not kept, so the handler is never
    // removed here.
    auto* handler = new WebMessageReceivedHandler (onMessageReceived);
    handler->AddRef();
    EventRegistrationToken token;
    webView->add_WebMessageReceived (handler, &token);
    handler->Release();

    // Sizes the child window now, since resized returned early while there was no controller.
    resized();
}

void QuenbyWebBrowserComponent::resized()
{
    if (! controller)
        return;

    // JUCE bounds are in logical pixels and the window API wants physical ones: at 144 dpi, a
    // component 400 wide becomes MulDiv(400, 144, 96) = 600 pixels.
    const auto dpi = static_cast<int> (GetDpiForWindow (childWindow));
    const auto r = getBoundsInTopLevel (*this);
    const auto x = MulDiv (r.getX(), dpi, 96);
    const auto y = MulDiv (r.getY(), dpi, 96);
    const auto width = MulDiv (r.getWidth(), dpi, 96);
    const auto height = MulDiv (r.getHeight(), dpi, 96);

    RECT bounds;
    // The controller fills the child window from its origin; the offset goes to MoveWindow
    // instead.
    bounds.left = 0;
    bounds.top = 0;
    bounds.right = width;
    bounds.bottom = height;
    controller->put_Bounds (bounds);

    MoveWindow (childWindow, x, y, width, height, TRUE);
}
