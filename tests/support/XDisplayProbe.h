#pragma once

// What the X display shows and real input on it, for the tests of the editor's web view: mouse
// input through the XTest extension, the window tree, and the screen's pixels.

#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib's short macro names collide with the test framework's own.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace brevanto::test
{

/** The test's connections read windows of other programs, which may go away at any moment; Xlib's
    default handler ends the program at the first error about such a window. Errors are answers
    here (a window gone reads as no window), as they are to the framework's own handler, which
    replaces this one while the framework's windowing runs. Set before each connection is used. */
inline void tolerateVanishedWindows()
{
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}

/** The process that a window names as its own (_NET_WM_PID), 0 when it names none. */
inline pid_t processOfWindow (::Display* display, ::Window window)
{
    const auto atom = XInternAtom (display, "_NET_WM_PID", 0);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty (display, window, atom, 0, 1, 0, XA_CARDINAL, &type, &format, &items, &after, &data) == 0
        && data != nullptr)
    {
        if (format == 32 && items == 1)
            pid = static_cast<pid_t> (*reinterpret_cast<unsigned long*> (data));
        XFree (data);
    }
    return pid;
}

/** The window's class name (WM_CLASS), empty when it has none. */
inline juce::String classOfWindow (::Display* display, ::Window window)
{
    XClassHint hint {};
    if (XGetClassHint (display, window, &hint) == 0)
        return {};
    const juce::String name (hint.res_class != nullptr ? hint.res_class : "");
    if (hint.res_name != nullptr)
        XFree (hint.res_name);
    if (hint.res_class != nullptr)
        XFree (hint.res_class);
    return name;
}

/** The windows at or under window that name a process, not looking below a named one: for a
    top-level window, the program's own window, also where a window manager's frame (a window of
    no process) holds it. */
inline void collectNamedWindows (::Display* display, ::Window window, std::vector<std::pair<::Window, pid_t>>& found)
{
    if (const auto pid = processOfWindow (display, window); pid != 0)
    {
        found.emplace_back (window, pid);
        return;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
            collectNamedWindows (display, children[i], found);
        if (children != nullptr)
            XFree (children);
    }
}

class XDisplayProbe
{
public:
    XDisplayProbe() : display ((tolerateVanishedWindows(), XOpenDisplay (nullptr))) {}
    ~XDisplayProbe()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

    // Real pointer input, as a user's mouse gives it (screen pixels).
    void moveTo (juce::Point<int> screen)
    {
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        XFlush (display);
    }
    /** X's button numbers: 1 primary, 2 middle, 3 secondary, 4 and 5 a notch of the wheel up and down. */
    void button (bool down, unsigned int number = 1)
    {
        XTestFakeButtonEvent (display, number, down ? 1 : 0, CurrentTime);
        XFlush (display);
    }
    void click (unsigned int number)
    {
        button (true, number);
        button (false, number);
    }

    void wheelDown() { click (5); }
    void typeLetterA()
    {
        const auto code = XKeysymToKeycode (display, XK_a);
        XTestFakeKeyEvent (display, code, 1, CurrentTime);
        XTestFakeKeyEvent (display, code, 0, CurrentTime);
        XFlush (display);
    }

    /** The viewable windows under top (top included) that the process names as its own. */
    std::vector<::Window> windowsOfProcessUnder (::Window top, pid_t pid)
    {
        std::vector<::Window> found;
        collect (top, pid, found);
        return found;
    }

    /** The windows of the process at the top of the display, each inside its window manager's
        frame where one runs. */
    std::vector<::Window> topLevelWindowsOf (pid_t pid)
    {
        std::vector<std::pair<::Window, pid_t>> named;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
        {
            for (unsigned int i = 0; i < count; ++i)
                collectNamedWindows (display, children[i], named);
            if (children != nullptr)
                XFree (children);
        }
        std::vector<::Window> found;
        for (auto& [window, owner] : named)
            if (owner == pid)
                found.push_back (window);
        return found;
    }

    /** The viewable windows under top (top excluded) that name a process, with that process. */
    std::vector<std::pair<::Window, pid_t>> namedWindowsUnder (::Window top)
    {
        std::vector<std::pair<::Window, pid_t>> found;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, top, &root, &parent, &children, &count))
        {
            for (unsigned int i = 0; i < count; ++i)
                collect (children[i], 0, found);
            if (children != nullptr)
                XFree (children);
        }
        return found;
    }

    /** Whether a window manager runs: one names its check window on the root, and that window
        exists. */
    bool windowManagerRuns()
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window check = 0;
        if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", 0), 0, 1, 0,
                                XA_WINDOW, &type, &format, &items, &after, &data) == 0
            && data != nullptr)
        {
            if (format == 32 && items == 1)
                check = static_cast<::Window> (*reinterpret_cast<unsigned long*> (data));
            XFree (data);
        }
        XWindowAttributes attributes {};
        return check != 0 && XGetWindowAttributes (display, check, &attributes) != 0;
    }

    /** The window that has the keyboard focus. */
    ::Window focus()
    {
        ::Window window = 0;
        int revert = 0;
        XGetInputFocus (display, &window, &revert);
        return window;
    }

    /** The window's title (_NET_WM_NAME), as the page in it has it. */
    juce::String titleOf (::Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        juce::String title;
        if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_NAME", 0), 0, 256, 0, AnyPropertyType,
                                &type, &format, &items, &after, &data) == 0 && data != nullptr)
        {
            if (format == 8)
                title = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
            XFree (data);
        }
        return title;
    }

    juce::Rectangle<int> sizeOf (::Window window)
    {
        XWindowAttributes attributes {};
        if (! XGetWindowAttributes (display, window, &attributes))
            return {};
        return { attributes.x, attributes.y, attributes.width, attributes.height };
    }

    /** What the screen shows in the area (screen pixels). */
    juce::Image grab (juce::Rectangle<int> area)
    {
        XSync (display, 0);
        auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        juce::Image result (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (image, x, y);
                result.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                       (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (image);
        return result;
    }

    ::Display* get() const noexcept { return display; }

private:
    void collect (::Window window, pid_t pid, std::vector<::Window>& found)
    {
        std::vector<std::pair<::Window, pid_t>> named;
        collect (window, pid, named);
        for (auto& entry : named)
            found.push_back (entry.first);
    }

    /** The viewable windows at or under window that name pid (any process for 0). */
    void collect (::Window window, pid_t pid, std::vector<std::pair<::Window, pid_t>>& found)
    {
        XWindowAttributes attributes {};
        if (! XGetWindowAttributes (display, window, &attributes) || attributes.map_state != IsViewable)
            return;
        if (const auto owner = processOfWindow (display, window); owner != 0 && (pid == 0 || owner == pid))
            found.emplace_back (window, owner);

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count))
        {
            for (unsigned int i = 0; i < count; ++i)
                collect (children[i], pid, found);
            if (children != nullptr)
                XFree (children);
        }
    }

    ::Display* display;
};

/**
    A connection and a thread of their own that take the root window's events of the given mask
    and hand each to a handler, on that thread; start runs there first, before any event.
*/
class RootEventThread
{
public:
    using Handler = std::function<void (::Display*, const XEvent&)>;

    RootEventThread (long mask, Handler handler, std::function<void (::Display*)> start = {})
        : display ((tolerateVanishedWindows(), XOpenDisplay (nullptr)))
    {
        if (display == nullptr)
            return;
        XSelectInput (display, DefaultRootWindow (display), mask);
        XSync (display, 0);
        if (start)
            start (display);
        thread = std::thread ([this, handler = std::move (handler)]
        {
            while (! stop)
            {
                while (XPending (display) > 0)
                {
                    XEvent event;
                    XNextEvent (display, &event);
                    handler (display, event);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    ~RootEventThread()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    ::Display* display;
    std::thread thread;
    std::atomic<bool> stop { false };
};

/**
    Watches the display, from its own connection and thread, for top-level windows being mapped:
    a window mapped while it is a child of the root, even for a moment, is one a user sees as a
    window of its own. Each is noted with the process it names (read when the event is read);
    under a window manager, the process of the window that the mapped frame holds.

    The events may be read late (the test's process stopped, as a loaded machine does it), when a
    framed window may already have left its frame: so the windows that the root sees moved into
    another window are remembered, and counted with that window when it is next mapped.
*/
class TopLevelMapWatcher
{
public:
    TopLevelMapWatcher()
        : watch (SubstructureNotifyMask, [this] (::Display* display, const XEvent& event)
          {
              const auto root = DefaultRootWindow (display);
              if (event.type == ReparentNotify && event.xreparent.event == root && event.xreparent.parent != root)
              {
                  movedInto[event.xreparent.parent].push_back (event.xreparent.window);
                  return;
              }
              if (event.type != MapNotify || event.xmap.event != root)
                  return;
              std::vector<std::pair<::Window, pid_t>> named;
              collectNamedWindows (display, event.xmap.window, named);
              if (const auto moved = movedInto.find (event.xmap.window); moved != movedInto.end())
              {
                  for (auto window : moved->second)
                      named.emplace_back (window, processOfWindow (display, window));
                  movedInto.erase (moved);
              }
              std::lock_guard<std::mutex> guard (lock);
              mapped.insert (processOfWindow (display, event.xmap.window));
              for (auto& entry : named)
                  mapped.insert (entry.second);
          })
    {
    }

    /** The processes named by the top-level windows mapped so far. */
    std::set<pid_t> processesMapped()
    {
        std::lock_guard<std::mutex> guard (lock);
        return mapped;
    }

private:
    std::mutex lock;
    std::set<pid_t> mapped;
    std::map<::Window, std::vector<::Window>> movedInto; // the watching thread's only
    RootEventThread watch; // last: its thread uses the members above
};

/**
    Watches the window manager's list of the windows it manages (_NET_CLIENT_LIST on the root),
    from its own connection and thread: the list is read again on every change to it, and each
    window in it is noted with the process it names and its class. A window that a user sees as
    a window of its own on a desktop is in this list. Without a window manager there is no list.
*/
class ClientListWatcher
{
public:
    struct Client
    {
        ::Window window = 0;
        pid_t pid = 0;
        juce::String className;
    };

    ClientListWatcher()
        : watch (PropertyChangeMask, [this] (::Display* display, const XEvent& event)
          {
              const auto listAtom = XInternAtom (display, "_NET_CLIENT_LIST", 0);
              if (event.type == PropertyNotify && event.xproperty.atom == listAtom)
              {
                  readList (display, listAtom);
                  ++changes;
              }
          },
          [this] (::Display* display) { readList (display, XInternAtom (display, "_NET_CLIENT_LIST", 0)); })
    {
    }

    /** Every window that has been in the list so far, as first seen there. A window id that
        comes back for another process (the server gives a gone client's ids to the next) counts
        again. */
    std::vector<Client> clientsListed()
    {
        std::lock_guard<std::mutex> guard (lock);
        return { listed.begin(), listed.end() };
    }

    std::set<pid_t> processesListed()
    {
        std::set<pid_t> pids;
        for (auto& client : clientsListed())
            pids.insert (client.pid);
        return pids;
    }

    /** How many times the list was read after a change. */
    int changesSeen() const noexcept { return changes; }

private:
    void readList (::Display* display, Atom listAtom)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<::Window> windows;
        if (XGetWindowProperty (display, DefaultRootWindow (display), listAtom, 0, 4096, 0, XA_WINDOW, &type, &format, &items,
                                &after, &data) == 0
            && data != nullptr)
        {
            if (format == 32)
                for (unsigned long i = 0; i < items; ++i)
                    windows.push_back (static_cast<::Window> (reinterpret_cast<unsigned long*> (data)[i]));
            XFree (data);
        }
        for (auto window : windows)
        {
            // Read at once: the window may leave the list (and the display) soon.
            const auto pid = processOfWindow (display, window);
            {
                std::lock_guard<std::mutex> guard (lock);
                if (seen.count ({ window, pid }) != 0)
                    continue;
            }
            Client client { window, pid, classOfWindow (display, window) };
            std::lock_guard<std::mutex> guard (lock);
            seen.insert ({ window, pid });
            listed.push_back (client);
        }
    }

    std::atomic<int> changes { 0 };
    std::mutex lock;
    std::set<std::pair<::Window, pid_t>> seen;
    std::vector<Client> listed;
    RootEventThread watch; // last: its thread uses the members above
};

/**
    A window of another program, as a DAW's own window is to the plug-in: a connection of its own,
    a top-level window at the given place, mapped, which can be given the keyboard focus. Given a
    parent, a window inside it instead, as a host's widget with a window of its own: it takes the
    clicks on it (its parent never sees them).
*/
class ForeignWindow
{
public:
    explicit ForeignWindow (juce::Rectangle<int> area, ::Window parent = 0) : display ((tolerateVanishedWindows(), XOpenDisplay (nullptr)))
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, parent != 0 ? parent : DefaultRootWindow (display), area.getX(), area.getY(),
                                      (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0, 0, 0x808080);
        XSelectInput (display, window, ButtonPressMask | ButtonReleaseMask);
        XStoreName (display, window, "another program");
        XWMHints hints {};
        hints.flags = InputHint;
        hints.input = 1; // it takes the keyboard focus when given
        XSetWMHints (display, window, &hints);
        XSizeHints placement {};
        placement.flags = USPosition | USSize;
        placement.x = area.getX();
        placement.y = area.getY();
        placement.width = area.getWidth();
        placement.height = area.getHeight();
        XSetWMNormalHints (display, window, &placement);
        XMapWindow (display, window);
        XSync (display, 0);
    }

    ~ForeignWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    ::Window id() const noexcept { return window; }

    bool isViewable()
    {
        XWindowAttributes attributes {};
        return display != nullptr && XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable;
    }

    /** Gives this window the keyboard focus, as a click on it would. */
    void takeFocus()
    {
        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XSync (display, 0);
    }

private:
    ::Display* display;
    ::Window window = 0;
};

} // namespace brevanto::test
