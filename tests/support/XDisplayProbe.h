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
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace brevanto::test
{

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

class XDisplayProbe
{
public:
    XDisplayProbe() : display (XOpenDisplay (nullptr)) {}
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
    void button (bool down)
    {
        XTestFakeButtonEvent (display, 1, down ? 1 : 0, CurrentTime);
        XFlush (display);
    }

    void wheelDown()
    {
        XTestFakeButtonEvent (display, 5, 1, CurrentTime);
        XTestFakeButtonEvent (display, 5, 0, CurrentTime);
        XFlush (display);
    }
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

    /** The window that has the keyboard focus. */
    ::Window focus()
    {
        ::Window window = 0;
        int revert = 0;
        XGetInputFocus (display, &window, &revert);
        return window;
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
        XWindowAttributes attributes {};
        if (! XGetWindowAttributes (display, window, &attributes) || attributes.map_state != IsViewable)
            return;
        if (processOfWindow (display, window) == pid)
            found.push_back (window);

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
    Watches the display, from its own connection and thread, for top-level windows being mapped:
    a window mapped while it is a child of the root, even for a moment, is one a user sees as a
    window of its own. Each is noted with the process it names (read when it is mapped).
*/
class TopLevelMapWatcher
{
public:
    TopLevelMapWatcher() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSync (display, 0);
        thread = std::thread ([this] { run(); });
    }

    ~TopLevelMapWatcher()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** The processes named by the top-level windows mapped so far. */
    std::set<pid_t> processesMapped()
    {
        std::lock_guard<std::mutex> guard (lock);
        return mapped;
    }

private:
    void run()
    {
        while (! stop)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                if (event.type == MapNotify && event.xmap.event == DefaultRootWindow (display))
                {
                    const auto pid = processOfWindow (display, event.xmap.window);
                    std::lock_guard<std::mutex> guard (lock);
                    mapped.insert (pid);
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    ::Display* display;
    std::thread thread;
    std::atomic<bool> stop { false };
    std::mutex lock;
    std::set<pid_t> mapped;
};

} // namespace brevanto::test
