/*
 * Opens browser pages one at a time as popups of a first app page, and pairs each with its X
 * window and its DevTools target by a unique title. Startup has two halves that may finish in
 * either order: windowSeen notices the first page's window, while targetSeen, attachFirstPage and
 * waitForFirstPage poll until that page reports it is complete. openNext only proceeds once both
 * halves are done. Each request then waits at the front of the queue until its target and its
 * window are both known. One timer guards every wait, and the alive flag, captured weakly, lets
 * late callbacks detect that the opener is gone.
 */
#include "platform/browser/BrowserWindowOpener.h"

#include "platform/browser/DevToolsObject.h"

#include <unistd.h>

namespace brevanto::platform
{

// Matched against window titles and against document.title, so it must read the same here and in
// firstPageURL.
static const char* const firstPageTitle = "Brevanto web view";

juce::String BrowserWindowOpener::firstPageURL()
{
    return juce::String ("data:text/html,<title>") + firstPageTitle + "</title>";
}

BrowserWindowOpener::BrowserWindowOpener (std::shared_ptr<X11WindowNest> n, Send s)
    : nest (std::move (n)), send (std::move (s))
{
    // Before the browser runs, so that not even its first window is made elsewhere.
    juce::String why;
    // The weak flag makes windows reported after destruction do nothing; why is filled only when
    // opening fails.
    browserDisplay = nest->openBrowserDisplay ([weak = std::weak_ptr<bool> (alive), this] (XWindowId window, const juce::String& title)
    {
        if (weak.lock() != nullptr)
            windowSeen (window, title);
    }, why);
    // With failure set, every later open() answers at once with it.
    if (browserDisplay == nullptr)
        failure = "the browser could have no X display of its own: " + why;
}

BrowserWindowOpener::~BrowserWindowOpener()
{
    // Cleared first, so any callback run while the display is torn down finds the opener gone.
    alive.reset();
    // The display goes after the browser (its owner closes that first): its connections end with it.
    browserDisplay.reset();
}

juce::String BrowserWindowOpener::display() const
{
    return browserDisplay != nullptr ? juce::String (browserDisplay->name()) : juce::String();
}

void BrowserWindowOpener::start (pid_t browserProcess)
{
    // Part of every page title, which keeps this browser's pages apart from another browser's.
    pid = browserProcess;
    // One timeout covers the first window and the first page together; it stops only once both are
    // seen.
    startTimer (windowTimeoutMs);
    // Makes the browser send targetCreated and targetInfoChanged events, which reach targetSeen.
    send ("Target.setDiscoverTargets", object ({ { "discover", true } }), {}, {});
}

// Sizes are clamped to at least 1; for example (0, 300) gives width=1,height=300. JSON::toString
// turns the title into a quoted JavaScript string.
juce::String BrowserWindowOpener::popupScript (int cssWidth, int cssHeight, const juce::String& title)
{
    // The title is given before the window is shown; the page loaded into it later has its own.
    return "(() => { const w = window.open('about:blank', '_blank', 'popup,width=" + juce::String (juce::jmax (1, cssWidth))
         + ",height=" + juce::String (juce::jmax (1, cssHeight)) + "'); if (w) w.document.title = " + juce::JSON::toString (title)
         + "; })(); undefined";
}

void BrowserWindowOpener::open (int cssWidth, int cssHeight, Opened opened)
{
    if (failure.isNotEmpty())
        return opened ({}, 0, failure);
    // Title, target and window start empty; openNext sets the title when this request reaches the
    // front.
    requests.push_back ({ cssWidth, cssHeight, std::move (opened), {}, {}, 0 });
    openNext();
}

void BrowserWindowOpener::handleBrowserEvent (const juce::String& method, const juce::var& params)
{
    // A title set after creation arrives as targetInfoChanged, so a popup may match only then.
    if (method == "Target.targetCreated" || method == "Target.targetInfoChanged")
        targetSeen (params.getProperty ("targetInfo", {}));
}

void BrowserWindowOpener::targetSeen (const juce::var& info)
{
    if (info.getProperty ("type", {}).toString() != "page")
        return;
    const auto target = info.getProperty ("targetId", {}).toString();
    const auto opener = info.getProperty ("openerId", {}).toString();
    const auto title = info.getProperty ("title", {}).toString();

    // The only page without an opener is taken as the app window, and only once.
    if (firstTarget.isEmpty() && opener.isEmpty())
    {
        firstTarget = target;
        attachFirstPage();
        return;
    }

    // The window of this page came too late: its target is closed, and the title is forgotten so
    // it is closed only once.
    if (abandoned.count (title) != 0)
    {
        abandoned.erase (title);
        send ("Target.closeTarget", object ({ { "targetId", target } }), {}, {});
        return;
    }

    // Only the request in flight, only a popup of the first page, and only its exact title.
    if (inFlight && opener == firstTarget && requests.front().target.isEmpty() && title == requests.front().title)
    {
        requests.front().target = target;
        finishIfComplete();
    }
}

void BrowserWindowOpener::windowSeen (XWindowId window, const juce::String& title)
{
    if (! firstWindowSeen && title == firstPageTitle)
    {
        firstWindowSeen = true;
        // Stops the timer only if the other startup half is also done; otherwise that half is
        // still being timed.
        if (firstPageLoaded)
            stopTimer();
        openNext();
        return;
    }

    if (inFlight && requests.front().window == 0 && title == requests.front().title)
    {
        requests.front().window = window;
        // Events may never carry the title, so the target is polled for.
        if (requests.front().target.isEmpty())
            findTarget();
        finishIfComplete();
    }
}

void BrowserWindowOpener::askUntil (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId,
                                    std::function<bool()> wanted, std::function<bool (const juce::var&, bool)> done)
{
    send (method, params, sessionId,
          [weak = std::weak_ptr<bool> (alive), this, method, params, sessionId, wanted, done] (const juce::var& result, bool ok)
          {
              if (weak.lock() == nullptr || ! wanted() || done (result, ok))
                  return;
              // Each retry repeats the identical command. Liveness and wanted() are checked both
              // before scheduling and when the delay ends.
              juce::Timer::callAfterDelay (100, [weak, this, method, params, sessionId, wanted, done]
              {
                  if (weak.lock() != nullptr && wanted())
                      askUntil (method, params, sessionId, wanted, done);
              });
          });
}

void BrowserWindowOpener::findTarget()
{
    // The browser reports a title given to a page's first document in its window at once, but not
    // always in its events: asked for, it gives the current one.
    const auto stillMissing = [this] { return inFlight && requests.front().target.isEmpty(); };
    askUntil ("Target.getTargets", {}, {}, stillMissing,
              [weak = std::weak_ptr<bool> (alive), this, stillMissing] (const juce::var& result, bool)
              {
                  // Every listed target goes through targetSeen, so this may also close abandoned
                  // pages.
                  if (auto* infos = result.getProperty ("targetInfos", {}).getArray())
                      for (auto& info : *infos)
                          if (weak.lock() != nullptr)
                              targetSeen (info);
                  // A page found may have ended the browser, and this with it.
                  return weak.lock() == nullptr || ! stillMissing();
              });
}

void BrowserWindowOpener::attachFirstPage()
{
    // flatten gives a session id that send can use directly for commands to this page.
    send ("Target.attachToTarget", object ({ { "targetId", firstTarget }, { "flatten", true } }), {},
          [weak = std::weak_ptr<bool> (alive), this] (const juce::var& result, bool ok)
          {
              if (weak.lock() == nullptr)
                  return;
              firstSession = result.getProperty ("sessionId", {}).toString();
              if (! ok || firstSession.isEmpty())
                  return failBrowser ("the browser's first page could not be attached");
              waitForFirstPage();
          });
}

void BrowserWindowOpener::waitForFirstPage()
{
    // Polls until the answer is exactly "complete Brevanto web view", and stops once the browser
    // has failed.
    askUntil ("Runtime.evaluate", object ({ { "expression", "document.readyState + ' ' + document.title" }, { "returnByValue", true } }),
              firstSession, [this] { return failure.isEmpty(); },
              [this] (const juce::var& result, bool ok)
              {
                  const auto state = result.getProperty ("result", {}).getProperty ("value", {}).toString();
                  if (! ok || state != juce::String ("complete ") + firstPageTitle)
                      return false;
                  firstPageLoaded = true;
                  if (firstWindowSeen)
                      stopTimer();
                  openNext();
                  return true;
              });
}

void BrowserWindowOpener::openNext()
{
    // Both startup halves must be done, and only one request is in flight at a time.
    if (inFlight || requests.empty() || failure.isNotEmpty() || ! firstPageLoaded || ! firstWindowSeen)
        return;

    inFlight = true;
    startTimer (windowTimeoutMs);

    // A title no other window of any process has: this process, this browser, this page.
    auto& request = requests.front();
    // For example, process 4100, browser 4200 and third page give "Brevanto page 4100.4200.3".
    request.title = "Brevanto page " + juce::String (::getpid()) + "." + juce::String (pid) + "." + juce::String (++pagesAsked);
    // userGesture makes window.open count as user-initiated, so the popup is not blocked.
    send ("Runtime.evaluate",
          object ({ { "expression", popupScript (request.width, request.height, request.title) }, { "userGesture", true } }),
          firstSession,
          [weak = std::weak_ptr<bool> (alive), this] (const juce::var&, bool ok)
          {
              // A refused evaluate fails the whole browser, not just this page.
              if (weak.lock() != nullptr && ! ok)
                  failBrowser ("the browser refused to open a window");
          });
}

void BrowserWindowOpener::finishIfComplete()
{
    auto& request = requests.front();
    if (request.target.isEmpty() || request.window == 0)
        return;

    // Taken out of the queue before the callback, which may call open() again or destroy this
    // opener.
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

void BrowserWindowOpener::failBrowser (const juce::String& why)
{
    if (failure.isEmpty())
        failure = why;
    stopTimer();

    // Emptied before the callbacks run, so one that calls open() is answered at once with failure
    // instead of being queued.
    auto pending = std::move (requests);
    requests.clear();
    inFlight = false;
    const auto reason = failure; // a callback may end the browser, and this with it
    for (auto& request : pending)
        request.opened ({}, 0, reason);
}

void BrowserWindowOpener::failPage (const juce::String& why)
{
    // Only this page: the browser is up, and the next page may well come in time. Its window,
    // should it come after all, stays in the nest, and its page is closed.
    auto late = std::move (requests.front());
    requests.pop_front();
    inFlight = false;
    // A known target is closed now; otherwise targetSeen closes it by title when it appears.
    if (late.target.isNotEmpty())
        send ("Target.closeTarget", object ({ { "targetId", late.target } }), {}, {});
    else
        abandoned.insert (late.title);

    const std::weak_ptr<bool> weak (alive);
    late.opened ({}, 0, why);
    if (weak.lock() != nullptr)
        openNext();
}

void BrowserWindowOpener::timerCallback()
{
    stopTimer();
    // For example, 15000 ms gives " within 15 s".
    const auto within = " within " + juce::String (windowTimeoutMs / 1000) + " s";
    // Reports the earliest stage still missing.
    if (! firstWindowSeen)
        failBrowser ("the browser showed no window" + within);
    else if (! firstPageLoaded)
        failBrowser ("the browser's first page did not load" + within);
    else if (inFlight)
        failPage ("the browser's window for a page did not appear" + within);
}

} // namespace brevanto::platform
