/*
 * Opens sized browser popups one at a time over a DevTools connection and pairs each with the X11
 * window the browser maps for it. The constructor watches the browser's windows and arms a
 * timeout. After start, handleBrowserEvent attaches to the first page and waitForFirstPage polls
 * it until it has loaded. Queued requests wait for that page and the first window, then openNext
 * runs window.open. finishIfComplete answers a request once both its target and its window have
 * arrived. A failure or timeout answers every waiting and later request with the reason.
 */
#include "platform/BrowserWindowOpener.h"

#include "platform/DevToolsObject.h"

namespace brevanto::platform
{

static const char* const firstPageTitle = "Brevanto web view";

juce::String BrowserWindowOpener::firstPageURL()
{
    return juce::String ("data:text/html,<title>") + firstPageTitle + "</title>";
}

BrowserWindowOpener::BrowserWindowOpener (std::shared_ptr<X11WindowNest> n, pid_t browserProcess, Send s)
    : nest (std::move (n)), pid (browserProcess), send (std::move (s))
{
    // Watched before the browser runs, so that not even its first window escapes.
    nest->watchProcess (pid, [weak = std::weak_ptr<bool> (alive), this] (XWindowId window)
    {
        // The weak pointer is null once the destructor resets alive, so a window reported after
        // that is dropped.
        if (weak.lock() != nullptr)
            windowMapped (window);
    });
    nest->expectWindows (pid, 1);
    startTimer (windowTimeoutMs);
}

BrowserWindowOpener::~BrowserWindowOpener()
{
    alive.reset();
    nest->forgetProcess (pid);
}

void BrowserWindowOpener::start()
{
    send ("Target.setDiscoverTargets", object ({ { "discover", true } }), {}, {});
}

juce::String BrowserWindowOpener::popupScript (int cssWidth, int cssHeight)
{
    // Sizes below one become one, e.g. 0 by 300 gives width=1,height=300. The trailing undefined
    // makes the evaluation return undefined instead of the new window object.
    return "window.open('about:blank', '_blank', 'popup,width=" + juce::String (juce::jmax (1, cssWidth))
         + ",height=" + juce::String (juce::jmax (1, cssHeight)) + "'); undefined";
}

void BrowserWindowOpener::open (int cssWidth, int cssHeight, Opened opened)
{
    // After a failure, every request is answered at once with an empty target, window 0 and the
    // stored reason.
    if (failure.isNotEmpty())
        return opened ({}, 0, failure);
    requests.push_back ({ cssWidth, cssHeight, std::move (opened), {}, 0 });
    openNext();
}

void BrowserWindowOpener::handleBrowserEvent (const juce::String& method, const juce::var& params)
{
    if (method != "Target.targetCreated")
        return;

    const auto info = params.getProperty ("targetInfo", {});
    if (info.getProperty ("type", {}).toString() != "page")
        return;
    const auto target = info.getProperty ("targetId", {}).toString();
    const auto opener = info.getProperty ("openerId", {}).toString();

    // The first page target with no opener is the browser's first page; later targets without an
    // opener are ignored.
    if (firstTarget.isEmpty() && opener.isEmpty())
    {
        firstTarget = target;
        attachFirstPage();
        return;
    }

    // A page opened by the first page belongs to the front request only while one is in flight and
    // that request has no target yet.
    if (inFlight && opener == firstTarget && ! requests.empty() && requests.front().target.isEmpty())
    {
        requests.front().target = target;
        finishIfComplete();
    }
}

void BrowserWindowOpener::attachFirstPage()
{
    send ("Target.attachToTarget", object ({ { "targetId", firstTarget }, { "flatten", true } }), {},
          [weak = std::weak_ptr<bool> (alive), this] (const juce::var& result, bool ok)
          {
              if (weak.lock() == nullptr)
                  return;
              firstSession = result.getProperty ("sessionId", {}).toString();
              if (! ok || firstSession.isEmpty())
                  return fail ("the browser's first page could not be attached");
              waitForFirstPage();
          });
}

void BrowserWindowOpener::waitForFirstPage()
{
    send ("Runtime.evaluate", object ({ { "expression", "document.readyState + ' ' + document.title" }, { "returnByValue", true } }),
          firstSession,
          [weak = std::weak_ptr<bool> (alive), this] (const juce::var& result, bool ok)
          {
              if (weak.lock() == nullptr || failure.isNotEmpty())
                  return;
              const auto state = result.getProperty ("result", {}).getProperty ("value", {}).toString();
              // Loaded only when the state and title read "complete Brevanto web view". Anything
              // else, an error included, retries after 100 ms.
              if (ok && state == juce::String ("complete ") + firstPageTitle)
              {
                  firstPageLoaded = true;
                  if (firstWindowSeen)
                      stopTimer();
                  return openNext();
              }
              juce::Timer::callAfterDelay (100, [weak, this]
              {
                  if (weak.lock() != nullptr)
                      waitForFirstPage();
              });
          });
}

void BrowserWindowOpener::windowMapped (XWindowId window)
{
    // The first mapped window is the browser's own, not a request's; it only opens the way for
    // openNext.
    if (! firstWindowSeen)
    {
        firstWindowSeen = true;
        if (firstPageLoaded)
            stopTimer();
        openNext();
        return;
    }

    if (inFlight && ! requests.empty() && requests.front().window == 0)
    {
        requests.front().window = window;
        finishIfComplete();
    }
}

void BrowserWindowOpener::openNext()
{
    // One popup at a time, and only after the first page has loaded and the first window has been
    // seen.
    if (inFlight || requests.empty() || failure.isNotEmpty() || ! firstPageLoaded || ! firstWindowSeen)
        return;

    inFlight = true;
    nest->expectWindows (pid, 1);
    startTimer (windowTimeoutMs);

    const auto& request = requests.front();
    send ("Runtime.evaluate",
          object ({ { "expression", popupScript (request.width, request.height) }, { "userGesture", true } }),
          firstSession,
          [weak = std::weak_ptr<bool> (alive), this] (const juce::var&, bool ok)
          {
              if (weak.lock() != nullptr && ! ok)
                  fail ("the browser refused to open a window");
          });
}

void BrowserWindowOpener::finishIfComplete()
{
    auto& request = requests.front();
    if (request.target.isEmpty() || request.window == 0)
        return;

    // Taken off the queue before the callback, so an open made from inside it queues behind
    // instead of finding this request at the front.
    auto done = std::move (request);
    requests.pop_front();
    inFlight = false;
    stopTimer();
    // The callback may end the browser, and this with it.
    const std::weak_ptr<bool> weak (alive);
    done.opened (done.target, done.window, {});
    if (weak.lock() != nullptr)
        openNext();
}

void BrowserWindowOpener::fail (const juce::String& why)
{
    if (failure.isEmpty())
        failure = why;
    stopTimer();
    nest->expectWindows (pid, -1000); // nothing more is awaited: the display's maps are its own again

    // The queue is emptied before the callbacks run, and failure is already set, so an open made
    // from a callback is refused at once instead of queued.
    auto pending = std::move (requests);
    requests.clear();
    inFlight = false;
    const auto reason = failure; // a callback may end the browser, and this with it
    for (auto& request : pending)
        request.opened ({}, 0, reason);
}

void BrowserWindowOpener::timerCallback()
{
    // Whole seconds by integer division, e.g. 2500 ms reads 2 s. The message names the first stage
    // that was not reached.
    const auto within = " within " + juce::String (windowTimeoutMs / 1000) + " s";
    if (! firstWindowSeen)
        fail ("the browser showed no window" + within);
    else if (! firstPageLoaded)
        fail ("the browser's first page did not load" + within);
    else
        fail ("the browser's window for a page did not appear" + within);
}

} // namespace brevanto::platform
