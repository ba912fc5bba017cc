#pragma once

#include "platform/x11/X11WindowNest.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace brevanto::platform
{

/**
    Opens the pages of an embedded browser, each in a window of its own, and finds that window.
    The browser starts with an app window (--app): a page that it opens with window.open as a
    popup has no browser chrome at all, where a target made over DevTools would get a tab strip
    and a toolbar. So each page is a popup of that first page, opened one at a time, and given a
    title of its own at once; its target and its X window are both known by that title, so no
    other window of the browser (one that a page opens, a dialog) is ever taken for it. The
    browser runs on a display of its own (see X11WindowNest::BrowserDisplay), so that every one
    of its windows is made in the nest; those that belong to no view stay there, never viewable.

    Nothing is opened before the first page has loaded (asked of the page itself: the browser
    reports its title late): Chromium stops with a failed check when a page opens a popup
    before its own app window is fully up.

    Message thread only.
*/
class BrowserWindowOpener : private juce::Timer
{
public:
    using Reply = std::function<void (const juce::var& result, bool succeeded)>;
    using Send = std::function<void (const juce::String& method, juce::DynamicObject::Ptr params,
                                     const juce::String& sessionId, Reply reply)>;
    /** The new page's target and window; an empty target and the reason when there is none. */
    using Opened = std::function<void (const juce::String& targetId, XWindowId window, const juce::String& failure)>;

    /** How long the browser's first window and page, and then each page's window, may take to
        appear. Past it the first ones make the browser a failure for good; a page's window only
        fails that page. */
    static constexpr int windowTimeoutMs = 15000;

    /** Opens the browser's display first: see display(). */
    BrowserWindowOpener (std::shared_ptr<X11WindowNest> nest, Send send);
    ~BrowserWindowOpener() override;

    /** What the browser's DISPLAY is to be; empty when it can have no display of its own. */
    juce::String display() const;

    /** Once the browser (process browserProcess) is running on the display and its pipe is up:
        finds the first page. */
    void start (pid_t browserProcess);
    void open (int cssWidth, int cssHeight, Opened opened);
    /** The browser went away: every page waiting for a window, and every later one, fails. */
    void browserExited (const juce::String& why) { failBrowser (why); }
    /** An event of the browser itself (one without a session). */
    void handleBrowserEvent (const juce::String& method, const juce::var& params);

    /** The page the browser is started with (--app=): its window is the opener of all others. */
    static juce::String firstPageURL();

    /** The script that opens a popup of the given CSS size, titled so that it can be found. */
    static juce::String popupScript (int cssWidth, int cssHeight, const juce::String& title);

private:
    struct Request
    {
        int width, height;
        Opened opened;
        juce::String title;    // set when its window is asked for
        juce::String target;
        XWindowId window = 0;
    };

    void windowSeen (XWindowId window, const juce::String& title);
    void targetSeen (const juce::var& info);
    void findTarget();
    void attachFirstPage();
    void waitForFirstPage();
    /** Sends the command, and again 100 ms after each reply that does not satisfy done, for as
        long as this opener lives and wanted() holds. */
    void askUntil (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId,
                   std::function<bool()> wanted, std::function<bool (const juce::var& result, bool ok)> done);
    void openNext();
    void finishIfComplete();
    void failBrowser (const juce::String& why);
    void failPage (const juce::String& why);
    void timerCallback() override;

    std::shared_ptr<X11WindowNest> nest;
    std::unique_ptr<X11WindowNest::BrowserDisplay> browserDisplay;
    pid_t pid = 0;
    Send send;

    juce::String firstTarget, firstSession;
    bool firstPageLoaded = false, firstWindowSeen = false;
    bool inFlight = false;
    int pagesAsked = 0;
    juce::String failure;          // set once the browser failed: later requests fail at once
    std::deque<Request> requests;
    std::set<juce::String> abandoned; // titles of pages whose window came too late
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

} // namespace brevanto::platform
