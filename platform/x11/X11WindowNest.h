#pragma once

#include "platform/x11/X11Relay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace brevanto::platform
{

/** An X window id. */
using XWindowId = std::uint32_t;

/**
    Takes the browser's windows into the editor on an X display. Each browser gets a display of
    its own, a relay to the real one (see X11Relay), on which every top-level window it makes is
    made inside the nest, a window of ours that is never mapped: so none is ever viewable on its
    own and no window manager ever sees one, however late this process's threads run. From the
    nest a view adopts a window into a holder, a plain child window of the editor's native window.

    Only windows that a browser's relay made in the nest are ever handled: no window of any other
    client is moved or watched. Windows are told apart by their titles, which the opener of a
    window can choose.

    Requests go out on whichever thread asks (the XCB connection is thread-safe); what is found is
    reported on the message thread.
*/
class X11WindowNest : public std::enable_shared_from_this<X11WindowNest>
{
public:
    /** The process's nest on $DISPLAY, opened when there is none; null without an X display. */
    static std::shared_ptr<X11WindowNest> open();

    ~X11WindowNest();

    /** A holder window under parent, not mapped yet; 0 when parent is not a window. */
    XWindowId createHolder (XWindowId parent);
    /** Places a holder in its parent (physical pixels) and maps or unmaps it; its window follows. */
    void placeHolder (XWindowId holder, juce::Rectangle<int> area, bool visible);
    /** Moves the holder's window back into the nest first, then destroys the holder. */
    void destroyHolder (XWindowId holder);
    /** Makes window fill holder. */
    void adopt (XWindowId window, XWindowId holder);

    /** One of a browser's windows in the nest: mapped by the browser, with its title. */
    using WindowSeen = std::function<void (XWindowId window, const juce::String& title)>;

    /** The display of one browser, while it lives: its windows are forgotten with it. */
    class BrowserDisplay
    {
    public:
        ~BrowserDisplay();
        /** What the browser's DISPLAY is to be. */
        const std::string& name() const;

    private:
        friend class X11WindowNest;
        BrowserDisplay (std::shared_ptr<X11WindowNest> owner, int id) : nest (std::move (owner)), browser (id) {}
        std::shared_ptr<X11WindowNest> nest;
        int browser;
        std::unique_ptr<X11Relay> relay;
    };

    /** A display for a browser, on which each top-level window it makes is made in the nest;
        onSeen is called on the message thread when the browser maps a window, and whenever a
        mapped window's title changes. Null, with why set, when there can be none. */
    std::unique_ptr<BrowserDisplay> openBrowserDisplay (WindowSeen onSeen, juce::String& why);

    /** Whether browsers can have displays of their own here: only a local display can be
        relayed. why says why not. */
    bool canRelay (juce::String& why) const;

    //==============================================================================
    // Whether a window can be seen. A host hides a plug-in's window by unmapping it or a window
    // above it, and tells the plug-in nothing: only X knows.

    /** From now on, onChange is called on the message thread with whether window is viewable
        (it and every window above it mapped): once with the state as it is, then on each change,
        until the watch with the answered number is forgotten. */
    int watchViewability (XWindowId window, std::function<void (bool viewable)> onChange);
    void forgetViewability (int watch);
    /** Marks a browser's window minimised, or no longer, as a window manager does: the browser
        stops drawing its page while it is, and draws it at once when it is no longer. */
    void setMinimised (XWindowId window, bool minimised);

private:
    X11WindowNest (xcb_connection_t* connection, XWindowId root, std::string displayName);

    void run();
    void handle (void* xcbEvent);
    void forgetBrowser (int browser);
    juce::String titleOf (XWindowId window);
    XWindowId topLevelOf (XWindowId window);
    void report (XWindowId window);
    void fit (XWindowId window, XWindowId holder);
    void flushAndWake();

    struct Taken
    {
        int browser = 0;
        bool mapped = false;
        int made = 0;     // windows of this id announced and not yet destroyed: a browser may reuse an id
    };                    // before the old window's end has been heard of
    struct Holder
    {
        XWindowId window = 0;   // the adopted window, 0 when none
        int width = 1, height = 1;
    };

    struct FocusClaim
    {
        XWindowId window = 0, topLevel = 0;
        juce::uint32 until = 0;
    };
    static constexpr juce::uint32 focusClaimMs = 1000;

    xcb_connection_t* connection;
    const std::string display;            // as the connection was opened
    XWindowId root, nest = 0;
    std::uint32_t nameAtom = 0, utf8Atom = 0;
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;
    FocusClaim focusClaim;                // the nest's thread only

    std::mutex lock;                      // guards everything below
    std::map<int, WindowSeen> browsers;
    int lastBrowser = 0;
    std::map<XWindowId, Taken> taken;     // made in the nest by a browser's relay, from before the server has them
    std::map<XWindowId, Holder> holders;
    bool stopping = false;

    struct ViewabilityWatch
    {
        XWindowId window = 0;
        std::function<void (bool)> onChange;
        std::set<XWindowId> chain; // the window and those above it (not the root), whose changes are heard
        int reported = -1;         // the state last reported; -1 before the first
    };
    void viewabilityEvent (const void* xcbEvent);
    void checkViewability (int watch);
    std::mutex viewabilityLock;    // guards the two below; never taken under lock
    std::map<int, ViewabilityWatch> viewabilityWatches;
    int lastViewabilityWatch = 0;
};

} // namespace brevanto::platform
