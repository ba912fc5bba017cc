#include "platform/browser/ChromiumSession.h"

#include "platform/browser/ChromiumBrowser.h"
#include "platform/browser/DevToolsObject.h"

#include <unistd.h>

#include <utility>

namespace brevanto::platform
{

const char* const ChromiumSession::bindingName = "__brevantoWebViewPost";

// Gives the page the web view's message channel. The binding takes one string; a non-string
// message is sent as JSON with a marker so that the receiver can refuse it as WebView2 does.
static const char* const webViewShim = R"JS(
(function () {
    const post = function (message) {
        const binding = globalThis.__brevantoWebViewPost;
        if (typeof binding !== 'function')
            throw new Error('The web view is not connected');
        binding(typeof message === 'string' ? 's' + message : 'j' + JSON.stringify(message));
    };
    globalThis.chrome = globalThis.chrome || {};
    Object.defineProperty(globalThis.chrome, 'webview', {
        value: Object.freeze({ postMessage: post }), configurable: false, writable: false
    });
})();
)JS";

juce::File findBrowserExecutable (const juce::String& browserFolder)
{
    auto executableIn = [] (const juce::File& folder)
    {
        for (auto* name : { "chromium", "chrome" })
        {
            auto file = folder.getChildFile (name);
            if (file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0)
                return file;
        }
        return juce::File();
    };

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File::isAbsolutePath (fromEnvironment) ? executableIn (juce::File (fromEnvironment)) : juce::File();

    if (browserFolder.isNotEmpty())
        return juce::File::isAbsolutePath (browserFolder) ? executableIn (juce::File (browserFolder)) : juce::File();

    for (auto* folder : { "/usr/bin", "/usr/lib/chromium" })
        if (auto file = executableIn (juce::File (folder)); file != juce::File())
            return file;

    return {};
}

//==============================================================================
std::shared_ptr<ChromiumSession> ChromiumSession::launch (const juce::File& executable, const juce::File& profileFolder,
                                                          std::shared_ptr<X11WindowNest> nest)
{
    auto browser = ChromiumBrowser::forProfile (executable, profileFolder, std::move (nest));
    if (browser == nullptr)
        return nullptr;

    auto session = std::shared_ptr<ChromiumSession> (new ChromiumSession (browser));
    browser->addMember (session);
    return session;
}

ChromiumSession::ChromiumSession (std::shared_ptr<ChromiumBrowser> b) : browser (std::move (b)) {}

ChromiumSession::~ChromiumSession()
{
    close();
}

pid_t ChromiumSession::processId() const noexcept
{
    return browser != nullptr ? browser->processId() : 0;
}

void ChromiumSession::setFramesWanted (bool wanted)
{
    juce::String skipped;
    {
        std::lock_guard<std::mutex> lock (route->lock);
        const bool wasWanted = std::exchange (route->framesWanted, wanted);
        if (! wanted || wasWanted)
            return;
        std::swap (skipped, route->skippedFrame);
    }
    if (skipped.isNotEmpty() && open)
        if (auto frame = decodeScreencastFrame (skipped); frame.isValid())
            deliverFrame (frame);
}

void ChromiumSession::send (const juce::String& method, juce::DynamicObject::Ptr params, Reply reply)
{
    if (! open || browser == nullptr)
        return;

    // A reply reaches only a page that is still open.
    Reply guarded;
    if (reply)
        guarded = [weak = weak_from_this(), reply = std::move (reply)] (const juce::var& result, bool ok)
        {
            if (auto self = weak.lock(); self != nullptr && self->open)
                reply (result, ok);
        };
    browser->send (method, params, pageSession, std::move (guarded));
}

void ChromiumSession::setVisible (bool shown)
{
    setFramesWanted (shown);
    if (std::exchange (visible, shown) != shown)
        updateCover();
}

void ChromiumSession::updateCover()
{
    // A headless page, once attached; one change at a time, towards what is wanted last.
    if (window != 0 || pageSession.isEmpty() || coverChanging || covered == ! visible || ! open || browser == nullptr)
        return;

    coverChanging = true;
    if (! visible)
    {
        // A tab that the page opens itself opens in the page's own window, in front of it. Its
        // reply comes once the tab exists; a page closed meanwhile takes it along.
        browser->send ("Runtime.evaluate", object ({ { "expression", "window.open('about:blank', '_blank'); undefined" }, { "userGesture", true } }),
                       pageSession,
                       [weak = weak_from_this(), weakBrowser = std::weak_ptr<ChromiumBrowser> (browser), page = targetId] (const juce::var&, bool)
                       {
                           auto self = weak.lock();
                           if (self == nullptr || ! self->open)
                               return closeCovers (weakBrowser, page, {});
                           self->covered = true;
                           self->coverChanging = false;
                           self->updateCover();
                       });
        return;
    }

    closeCovers (browser, targetId, [weak = weak_from_this()]
    {
        auto self = weak.lock();
        if (self == nullptr || ! self->open)
            return;
        self->covered = false;
        self->coverChanging = false;
        // The page draws anew, but a still one sends no frame for it.
        self->captureCurrentFrame();
        self->updateCover();
    });
}

void ChromiumSession::closeCovers (const std::weak_ptr<ChromiumBrowser>& weakBrowser, const juce::String& page, std::function<void()> then)
{
    // The covers are the tabs that the page opened: their opener is the page.
    auto browser = weakBrowser.lock();
    if (browser == nullptr || ! browser->isOpen())
        return;
    browser->send ("Target.getTargets", {}, {}, [weakBrowser, page, then] (const juce::var& result, bool)
    {
        auto owner = weakBrowser.lock();
        if (owner == nullptr)
            return;
        if (auto* infos = result.getProperty ("targetInfos", {}).getArray())
            for (auto& info : *infos)
                if (info.getProperty ("openerId", {}).toString() == page && info.getProperty ("type", {}).toString() == "page")
                    owner->write ("Target.closeTarget", object ({ { "targetId", info.getProperty ("targetId", {}) } }), {});
        if (then)
            then();
    });
}

void ChromiumSession::handleEvent (const juce::String& method, const juce::var& params)
{
    if (method == "Runtime.bindingCalled" && params.getProperty ("name", {}).toString() == bindingName)
    {
        const auto payload = params.getProperty ("payload", {}).toString();
        if (onPageMessage)
            onPageMessage (payload.substring (1), payload.startsWithChar ('s'));
    }
    else if (method == "Page.loadEventFired" && screencasting)
    {
        // A picture asked for while the page was navigating is never answered, and a page that
        // painted before the screencast (re)started sends no frame until it changes: ask for
        // one once the new document has loaded.
        captureCurrentFrame();
    }
}

void ChromiumSession::attach (int cssWidth, int cssHeight, double scale, std::function<void (bool)> onDone)
{
    // The closures below run only while this session is open (see send), so they may use this.
    auto prepare = [this, cssWidth, cssHeight, scale, onDone]
    {
        sendDocumentSetup ("Page.enable");
        sendDocumentSetup ("Runtime.enable"); // the browser reports binding calls only to an enabled runtime
        sendDocumentSetup ("Runtime.addBinding", object ({ { "name", bindingName } }));
        addDocumentScript (webViewShim);
        // A view not placed yet (no size) keeps the browser's own size until it is: a page
        // emulated at one pixel may never draw again.
        if (window != 0)
            return onDone (true); // the page draws in its own window
        if (cssWidth > 1 && cssHeight > 1)
            setViewport (cssWidth, cssHeight, scale);
        send ("Page.startScreencast", screencastParameters(), [this, onDone] (const juce::var&, bool ok)
        {
            screencasting = ok;
            if (ok)
                captureCurrentFrame();
            updateCover(); // for a view hidden before its page was there
            onDone (ok);
        });
    };

    auto attachTo = [this, prepare, onDone] (const juce::String& target)
    {
        targetId = target;
        send ("Target.attachToTarget", object ({ { "targetId", target }, { "flatten", true } }),
              [this, prepare, onDone] (const juce::var& result, bool ok)
              {
                  pageSession = result.getProperty ("sessionId", {}).toString();
                  if (! ok || pageSession.isEmpty())
                      return onDone (false);
                  browser->addPage (pageSession, shared_from_this());
                  prepare();
              });
    };

    if (browser->isEmbedded())
    {
        browser->openWindow (cssWidth, cssHeight,
                             [weak = weak_from_this(), attachTo, onDone] (const juce::String& target, XWindowId pageWindow,
                                                                          const juce::String& failure)
                             {
                                 auto self = weak.lock();
                                 if (self == nullptr || ! self->open)
                                     return;
                                 if (target.isEmpty())
                                 {
                                     self->windowFailure = failure;
                                     return onDone (false);
                                 }
                                 self->window = pageWindow;
                                 attachTo (target);
                             });
        return;
    }

    // Every session makes a page of its own, in a window of its own (a background tab would get
    // no frames); the page the browser opened with is left alone.
    send ("Target.createTarget", object ({ { "url", "about:blank" }, { "newWindow", true } }),
          [attachTo, onDone] (const juce::var& created, bool ok)
          {
              const auto target = created.getProperty ("targetId", {}).toString();
              if (! ok || target.isEmpty())
                  return onDone (false);
              attachTo (target);
          });
}

juce::DynamicObject::Ptr ChromiumSession::screencastParameters()
{
    return object ({ { "format", "jpeg" }, { "quality", screencastQuality }, { "maxWidth", 8192 }, { "maxHeight", 8192 }, { "everyNthFrame", screencastEveryNthFrame } });
}

void ChromiumSession::navigate (const juce::String& url)
{
    // The browser starts a navigation at once, while commands that its page's renderer carries
    // out may still wait for that renderer: a document loaded before they are answered would
    // miss them. The latest navigation asked for meanwhile is the one made.
    if (documentSetupPending > 0)
    {
        deferredNavigation = url;
        return;
    }
    send ("Page.navigate", object ({ { "url", url } }));
}

void ChromiumSession::addDocumentScript (const juce::String& source)
{
    sendDocumentSetup ("Page.addScriptToEvaluateOnNewDocument", object ({ { "source", source } }));
}

void ChromiumSession::sendDocumentSetup (const juce::String& method, juce::DynamicObject::Ptr params)
{
    ++documentSetupPending;
    send (method, params, [this] (const juce::var&, bool)
    {
        if (--documentSetupPending == 0 && deferredNavigation.isNotEmpty())
            navigate (std::exchange (deferredNavigation, {}));
    });
}

void ChromiumSession::evaluate (const juce::String& expression)
{
    send ("Runtime.evaluate", object ({ { "expression", expression } }));
}

void ChromiumSession::setViewport (int cssWidth, int cssHeight, double scale)
{
    if (window != 0)
        return; // the page's own window has the editor's size

    // Zero would switch the override off; the page always has at least one pixel.
    send ("Emulation.setDeviceMetricsOverride",
          object ({ { "width", juce::jmax (1, cssWidth) }, { "height", juce::jmax (1, cssHeight) },
                    { "deviceScaleFactor", scale }, { "mobile", false } }));

    // A screencast started at another size may send nothing more after the change: start it anew.
    if (screencasting)
    {
        send ("Page.stopScreencast");
        send ("Page.startScreencast", screencastParameters(), [this] (const juce::var&, bool ok)
        {
            if (ok)
                captureCurrentFrame();
        });
    }
}

void ChromiumSession::captureCurrentFrame()
{
    // A hidden page draws no picture: the request would wait until it is shown, which asks anew.
    if (! visible)
        return;

    // A screencast sends frames when the page changes: a still page drawn before it started would
    // stay unseen. One picture of what the page shows now, unless a newer frame came meanwhile.
    const auto framesBefore = framesDelivered;
    send ("Page.captureScreenshot", object ({ { "format", "jpeg" }, { "quality", screencastQuality } }),
          [this, framesBefore] (const juce::var& result, bool ok)
          {
              if (! ok || framesDelivered != framesBefore)
                  return;
              if (auto frame = decodeScreencastFrame (result.getProperty ("data", {}).toString()); frame.isValid())
                  deliverFrame (frame);
          });
}

void ChromiumSession::deliverFrame (const juce::Image& frame)
{
    // Only a frame that was decoded makes an older picture still on its way stale.
    if (frame.isValid())
        ++framesDelivered;
    if (onFrame)
        onFrame (frame);
}

void ChromiumSession::dispatchMouse (MouseAction action, juce::Point<float> position, bool leftButtonDown)
{
    const char* type = action == MouseAction::press ? "mousePressed"
                     : action == MouseAction::release ? "mouseReleased"
                                                      : "mouseMoved";
    const bool changesButton = action != MouseAction::move;
    send ("Input.dispatchMouseEvent",
          object ({ { "type", type }, { "x", position.x }, { "y", position.y },
                    { "button", (changesButton || leftButtonDown) ? "left" : "none" },
                    { "buttons", leftButtonDown ? 1 : 0 },
                    { "clickCount", changesButton ? 1 : 0 } }));
}

void ChromiumSession::close()
{
    if (! open.exchange (false))
        return;

    if (browser == nullptr)
        return;

    if (pageSession.isNotEmpty())
    {
        browser->write ("Page.stopScreencast", {}, pageSession);
        browser->removePage (pageSession);
    }
    // A blank tab still being opened may be there already, though its reply is not (a command
    // may wait in the page behind an unanswered picture): it goes now, or when the reply comes.
    if (covered || coverChanging)
        closeCovers (browser, targetId, {});
    if (targetId.isNotEmpty())
    {
        browser->write ("Target.closeTarget", object ({ { "targetId", targetId } }), {});
    }

    // The last page takes the browser with it.
    auto last = std::move (browser);
    last.reset();
}

} // namespace brevanto::platform
