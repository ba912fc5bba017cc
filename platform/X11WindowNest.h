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
    own; from there a view adopts it into a holder, a plain child window of the editor's native
    window. Where no window manager runs (nothing else redirects the root's maps), the nest also
    takes the root's map requests while it waits for a window, so that a window it had no time to
    move is moved before the server maps it: then the browser's windows are never mapped as
    top-level windows at all. Under a window manager that redirect is not available and only the
    early move protects them.

    Requests go out on whichever thread asks (the XCB connection is thread-safe); windows found
    are reported on the message thread.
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

    /** From now on, each top-level window of process pid is taken into the nest; onMapped is
        called for each, on the message thread, when the process maps it, in that order. */
    void watchProcess (pid_t pid, std::function<void (XWindowId)> onMapped);
    void forgetProcess (pid_t pid);
    /** How many more windows of pid are awaited: while any are, the root's maps are redirected
        (where that is possible). */
    void expectWindows (pid_t pid, int count);

private:
    X11WindowNest (xcb_connection_t* connection, XWindowId root);

    void run();
    void handle (void* xcbEvent);
    void take (XWindowId window, pid_t pid);
    pid_t processOf (XWindowId window);
    void updateRootEvents();
    void fit (XWindowId window, XWindowId holder);
    void flushAndWake();

    struct Watch
    {
        std::function<void (XWindowId)> onMapped;
        int expected = 0;
    };
    struct Taken
    {
        pid_t pid = 0;
        bool reported = false;
    };
    struct Holder
    {
        XWindowId window = 0;   // the adopted window, 0 when none
        int width = 1, height = 1;
    };

    xcb_connection_t* connection;
    XWindowId root, nest = 0;
    std::uint32_t pidAtom = 0;
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;

    std::mutex lock;                      // guards everything below
    std::map<pid_t, Watch> watches;
    std::map<XWindowId, Taken> taken;
    std::set<XWindowId> unnamed;          // new top-level windows whose process is not known yet
    std::map<XWindowId, Holder> holders;
    bool windowManagerRedirects = false;  // the root's maps cannot be redirected here
    bool stopping = false;
};

} // namespace brevanto::platform
