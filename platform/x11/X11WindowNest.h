#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct xcb_connection_t;

namespace brevanto::platform
{

/** An X window id. */
using XWindowId = std::uint32_t;

/**
    Takes the browser's windows into the editor on an X display. A connection and a thread of its
    own watch the root window: each top-level window that a watched process creates is moved at
    once into the nest, a window of ours that is never mapped, so that it is never viewable on its
    own and no window manager ever manages it; from there a view adopts it into a holder, a plain
    child window of the editor's native window.

    A window is known as the process's by its _NET_WM_PID, or at once by the connection that made
    it once one of that connection's windows is known: the browser makes all of its windows on one
    connection, so most are taken before it has set any property, long before it maps them.
    Windows are told apart by their titles, which the opener of a window can choose.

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

    /** One of a watched process's windows in the nest: mapped by its process, with its title. */
    using WindowSeen = std::function<void (XWindowId window, const juce::String& title)>;

    /** From now on, each top-level window of process pid is taken into the nest; onSeen is called
        on the message thread when the process maps a window, and whenever a mapped window's title
        changes. */
    void watchProcess (pid_t pid, WindowSeen onSeen);
    void forgetProcess (pid_t pid);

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
    X11WindowNest (xcb_connection_t* connection, XWindowId root);

    void run();
    void handle (void* xcbEvent);
    void newTopLevelWindow (XWindowId window);
    /** A new window whose process was not known yet, once something about it changed. */
    void takeIfKnownNow (XWindowId window);
    void take (XWindowId window, pid_t pid);
    pid_t processOf (XWindowId window);
    pid_t watchedProcessOf (XWindowId window);
    juce::String titleOf (XWindowId window);
    XWindowId topLevelOf (XWindowId window);
    void report (XWindowId window);
    void fit (XWindowId window, XWindowId holder);
    void flushAndWake();

    struct Taken
    {
        pid_t pid = 0;
        bool mapped = false;
    };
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
    XWindowId root, nest = 0;
    std::uint32_t pidAtom = 0, nameAtom = 0, utf8Atom = 0;
    std::uint32_t resourceMask = 0;       // the bits of an id that its connection chooses
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;
    FocusClaim focusClaim;                // the nest's thread only

    std::mutex lock;                      // guards everything below
    std::map<pid_t, WindowSeen> watches;
    std::map<XWindowId, pid_t> connections; // the id base of a connection that made a watched window
    std::map<XWindowId, Taken> taken;
    std::set<XWindowId> unnamed;          // new top-level windows whose process is not known yet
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
