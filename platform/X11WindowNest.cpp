/*
 * Moves the top-level X windows of watched browser processes into a never-mapped nest window, and
 * later reparents them into holder windows under the editor's native window. Callers send requests
 * on their own thread over one shared xcb connection. A thread started in the constructor reads
 * events, finds each new window's process through its _NET_WM_PID property, and takes the window
 * if that process is watched. The mutex guards the watch, taken, unnamed and holder records that
 * both sides touch. Each request batch ends with flushAndWake, which writes a byte to a pipe so
 * the event thread's poll returns at once. Map reports reach onMapped through the message thread.
 */
#include "platform/X11WindowNest.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace brevanto::platform
{

std::shared_ptr<X11WindowNest> X11WindowNest::open()
{
    // Once every owner has let go, lock() yields null and the next call opens a fresh connection
    // and nest.
    static std::weak_ptr<X11WindowNest> current; // message thread only
    if (auto existing = current.lock())
        return existing;

    int screenNumber = 0;
    // A null display name means $DISPLAY; screenNumber receives the screen that the display string
    // names.
    auto* connection = xcb_connect (nullptr, &screenNumber);
    if (connection == nullptr || xcb_connection_has_error (connection) != 0)
    {
        // A connection in an error state must still be disconnected to free it.
        if (connection != nullptr)
            xcb_disconnect (connection);
        return nullptr;
    }

    auto iterator = xcb_setup_roots_iterator (xcb_get_setup (connection));
    // Steps the roots iterator to the named screen; a screen past the last one leaves rem at 0 and
    // the open fails.
    for (int i = 0; i < screenNumber && iterator.rem > 0; ++i)
        xcb_screen_next (&iterator);
    if (iterator.rem == 0)
    {
        xcb_disconnect (connection);
        return nullptr;
    }

    // The constructor is private, so make_shared cannot reach it; owning through shared_ptr is
    // also what lets weak_from_this work in handle().
    auto nest = std::shared_ptr<X11WindowNest> (new X11WindowNest (connection, iterator.data->root));
    current = nest;
    return nest;
}

X11WindowNest::X11WindowNest (xcb_connection_t* c, XWindowId rootWindow) : connection (c), root (rootWindow)
{
    const char* name = "_NET_WM_PID";
    // only_if_exists is 0, so the server creates the atom if it lacks it; this round trip blocks
    // until the reply arrives.
    if (auto* reply = xcb_intern_atom_reply (connection, xcb_intern_atom (connection, 0, (uint16_t) std::strlen (name), name), nullptr))
    {
        pidAtom = reply->atom;
        std::free (reply);
    }

    // Never mapped: what it holds is never viewable. Override-redirect, so that no window manager
    // ever takes it for a window of its own.
    nest = xcb_generate_id (connection);
    // The values follow the mask's bit order, override-redirect first. Substructure notify on the
    // nest reports the maps of the windows moved into it, which the MAP_NOTIFY case needs.
    const uint32_t values[] = { 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY };
    xcb_create_window (connection, XCB_COPY_FROM_PARENT, nest, root, -100, -100, 1, 1, 0,
                       XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                       XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // No watches exist yet, so this sets the root's event mask to 0.
    updateRootEvents();

    int ends[2];
    // Both ends are non-blocking: a full pipe makes write fail instead of blocking a caller, and
    // the drain loop stops when the pipe is empty. If pipe2 fails, both ends stay -1 and the
    // thread relies on its 100 ms poll timeout alone.
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    // Started last, after every field that run() reads has been set.
    thread = std::thread ([this] { run(); });
}

X11WindowNest::~X11WindowNest()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    // Wakes the poll so the thread sees stopping at once, not after its timeout; join then waits
    // for it before the connection goes.
    flushAndWake();
    if (thread.joinable())
        thread.join();
    // The connection's windows go with it, and so does whatever browser window is still inside.
    xcb_disconnect (connection);
    if (wakeRead >= 0)
        ::close (wakeRead);
    if (wakeWrite >= 0)
        ::close (wakeWrite);
}

void X11WindowNest::flushAndWake()
{
    // The flush comes first so the requests reach the server before the event thread wakes. Only
    // the pipe being readable matters, not the byte's value.
    xcb_flush (connection);
    if (wakeWrite >= 0)
    {
        const char byte = 1;
        // A failed write means the pipe is full, and then a wake is already pending.
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
    }
}

//==============================================================================
XWindowId X11WindowNest::createHolder (XWindowId parent)
{
    const auto holder = xcb_generate_id (connection);
    const uint32_t values[] = { XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY };
    // The checked form makes xcb_request_check wait for the server, so a parent that is not a
    // window shows up here as an error. The caller blocks for that round trip.
    const auto cookie = xcb_create_window_checked (connection, XCB_COPY_FROM_PARENT, holder, parent, 0, 0, 1, 1, 0,
                                                   XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                   XCB_CW_EVENT_MASK, values);
    if (auto* error = xcb_request_check (connection, cookie))
    {
        std::free (error);
        flushAndWake();
        return 0;
    }

    // Keyboard focus on click: a press anywhere in the holder stops here first, gives the focus
    // to the page's window and is then replayed to it.
    xcb_grab_button (connection, 0, holder, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC,
                     XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_ANY, XCB_MOD_MASK_ANY);
    {
        std::lock_guard<std::mutex> guard (lock);
        // Recorded with no window at 1x1 until placeHolder and adopt fill it in.
        holders[holder] = {};
    }
    flushAndWake();
    return holder;
}

void X11WindowNest::placeHolder (XWindowId holder, juce::Rectangle<int> area, bool visible)
{
    XWindowId window = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        auto found = holders.find (holder);
        if (found == holders.end())
            return;
        // fit() and the CONFIGURE_NOTIFY check compare against the stored size. Clamping keeps it
        // a legal X size: a 0x300 area is stored as 1x300.
        found->second.width = juce::jmax (1, area.getWidth());
        found->second.height = juce::jmax (1, area.getHeight());
        window = found->second.window;
    }

    const uint32_t values[] = { (uint32_t) area.getX(), (uint32_t) area.getY(),
                                (uint32_t) juce::jmax (1, area.getWidth()), (uint32_t) juce::jmax (1, area.getHeight()) };
    xcb_configure_window (connection, holder,
                          XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    // The window is read under the lock but used after it. If the window is destroyed in between,
    // the resulting X error arrives as response type 0, which handle() ignores.
    if (window != 0)
        fit (window, holder);

    // A window without area is not shown: X has no empty windows.
    if (visible && ! area.isEmpty())
        xcb_map_window (connection, holder);
    else
        xcb_unmap_window (connection, holder);
    flushAndWake();
}

void X11WindowNest::destroyHolder (XWindowId holder)
{
    XWindowId window = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        auto found = holders.find (holder);
        if (found == holders.end())
            return;
        window = found->second.window;
        holders.erase (found);
    }
    // Back into the nest rather than destroyed with the holder: the browser closes it itself.
    if (window != 0)
        xcb_reparent_window (connection, window, nest, 0, 0);
    // Queued after the reparent, so the window leaves the holder before the holder is destroyed.
    xcb_destroy_window (connection, holder);
    flushAndWake();
}

void X11WindowNest::adopt (XWindowId window, XWindowId holder)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        auto found = holders.find (holder);
        if (found == holders.end())
            return;
        // An unknown holder leaves the window where it is, in the nest.
        found->second.window = window;
    }
    // Reparent, fit, then map, in this order, so that the window first shows at the holder's full
    // size and position.
    xcb_reparent_window (connection, window, holder, 0, 0);
    fit (window, holder);
    xcb_map_window (connection, window);
    flushAndWake();
}

void X11WindowNest::fit (XWindowId window, XWindowId holder)
{
    // The values are x 0, y 0, width, height and border 0, in the mask's bit order; the size is
    // then filled in from the holder's record.
    uint32_t values[] = { 0, 0, 1, 1, 0 };
    {
        std::lock_guard<std::mutex> guard (lock);
        auto found = holders.find (holder);
        if (found == holders.end())
            return;
        values[2] = (uint32_t) found->second.width;
        values[3] = (uint32_t) found->second.height;
    }
    xcb_configure_window (connection, window,
                          XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT
                              | XCB_CONFIG_WINDOW_BORDER_WIDTH,
                          values);
}

//==============================================================================
void X11WindowNest::watchProcess (pid_t pid, std::function<void (XWindowId)> onMapped)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        // Replaces any earlier callback for the same pid and keeps its expected count.
        watches[pid].onMapped = std::move (onMapped);
    }
    // Selects substructure notify on the root now that something is watched.
    updateRootEvents();
    flushAndWake();
}

void X11WindowNest::forgetProcess (pid_t pid)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        watches.erase (pid);
    }
    updateRootEvents();
    flushAndWake();
}

void X11WindowNest::expectWindows (pid_t pid, int count)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        auto found = watches.find (pid);
        if (found == watches.end())
            return;
        // count may be negative, but the total never drops below 0: expected 1 plus -3 gives 0,
        // which can end the redirect.
        found->second.expected = juce::jmax (0, found->second.expected + count);
    }
    updateRootEvents();
    flushAndWake();
}

void X11WindowNest::updateRootEvents()
{
    // Both flags are computed under the lock, but the X requests go out after it is released,
    // because xcb_request_check waits for the server.
    bool wantRedirect = false, watching = false;
    {
        std::lock_guard<std::mutex> guard (lock);
        for (auto& [pid, watch] : watches)
        {
            watching = true;
            wantRedirect = wantRedirect || watch.expected > 0;
        }
        // Once a redirect has been refused, this nest never tries again.
        wantRedirect = wantRedirect && ! windowManagerRedirects;
    }

    const uint32_t notify = watching ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0;
    if (wantRedirect)
    {
        // Only one client may redirect the root's maps: refused, a window manager does.
        const uint32_t values[] = { notify | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT };
        // Checked, so that a refusal comes back as an error here instead of passing unseen.
        auto* error = xcb_request_check (connection, xcb_change_window_attributes_checked (connection, root, XCB_CW_EVENT_MASK, values));
        if (error == nullptr)
            return;
        std::free (error);
        std::lock_guard<std::mutex> guard (lock);
        windowManagerRedirects = true;
    }

    // Reached when no redirect is wanted or it was refused. It keeps only the notify bit, which
    // also drops a redirect set earlier.
    const uint32_t values[] = { notify };
    xcb_change_window_attributes (connection, root, XCB_CW_EVENT_MASK, values);
}

pid_t X11WindowNest::processOf (XWindowId window)
{
    // Asks for one 32-bit item and blocks for the reply. A window that is gone, lacks the property
    // or has it in another type yields pid 0.
    auto* reply = xcb_get_property_reply (connection, xcb_get_property (connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    if (reply != nullptr)
    {
        if (reply->format == 32 && xcb_get_property_value_length (reply) >= 4)
            pid = (pid_t) *static_cast<const uint32_t*> (xcb_get_property_value (reply));
        std::free (reply);
    }
    return pid;
}

void X11WindowNest::take (XWindowId window, pid_t pid)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        // A window may be seen on the create, property and map-request paths; it is taken only the
        // first time.
        if (taken.count (window) != 0)
            return;
        taken[window] = { pid, false };
        unnamed.erase (window);
    }
    // Inside the unmapped nest the window stays unviewable even once mapped, and the nest's
    // substructure notify reports that map.
    xcb_reparent_window (connection, window, nest, 0, 0);
}

//==============================================================================
void X11WindowNest::run()
{
    const int fd = xcb_get_file_descriptor (connection);
    for (;;)
    {
        // Every queued event is handled, in arrival order, before the stop check.
        while (auto* event = xcb_poll_for_event (connection))
        {
            handle (event);
            std::free (event);
        }
        // Handlers send requests (take, fit, allow_events) without flushing; this flush sends
        // them.
        xcb_flush (connection);

        {
            std::lock_guard<std::mutex> guard (lock);
            if (stopping)
                return;
        }
        // A broken connection ends the thread, and from then on no event is handled.
        if (xcb_connection_has_error (connection) != 0)
            return;

        pollfd fds[] = { { fd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
        // A reply read on another thread may queue events without waking the socket: look again soon.
        ::poll (fds, wakeRead >= 0 ? 2 : 1, 100);
        if (wakeRead >= 0 && (fds[1].revents & POLLIN) != 0)
        {
            char drain[64];
            // Reads until the pipe is empty, so several wakes fold into one pass of the loop.
            while (::read (wakeRead, drain, sizeof (drain)) > 0) {}
        }
    }
}

void X11WindowNest::handle (void* xcbEvent)
{
    auto* event = static_cast<xcb_generic_event_t*> (xcbEvent);

    const auto watched = [this] (pid_t pid)
    {
        std::lock_guard<std::mutex> guard (lock);
        return pid != 0 && watches.count (pid) != 0;
    };

    // The top bit marks events sent with SendEvent; masking it treats them like the server's own.
    switch (event->response_type & 0x7f)
    {
        case 0:
            return; // an error: a window that went away meanwhile, or a holder's parent that did

        case XCB_CREATE_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_create_notify_event_t*> (event);
            // Only root children are considered; override-redirect windows such as menus and
            // tooltips are left where they are.
            if (e->parent != root || e->override_redirect != 0)
                return;
            if (const auto pid = processOf (e->window); pid != 0)
            {
                if (watched (pid))
                    take (e->window, pid);
                return;
            }
            // Named later: look again when its properties change.
            {
                std::lock_guard<std::mutex> guard (lock);
                // With nothing watched, no one could want this window, so it is not tracked.
                if (watches.empty())
                    return;
                unnamed.insert (e->window);
            }
            const uint32_t values[] = { XCB_EVENT_MASK_PROPERTY_CHANGE };
            // Replaces only this client's own event mask on the window, so other clients'
            // selections are untouched.
            xcb_change_window_attributes (connection, e->window, XCB_CW_EVENT_MASK, values);
            return;
        }

        case XCB_PROPERTY_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_property_notify_event_t*> (event);
            if (e->atom != pidAtom)
                return;
            {
                std::lock_guard<std::mutex> guard (lock);
                // Only windows recorded at creation count. Erasing them means a later change of
                // the property is not handled again.
                if (unnamed.erase (e->window) == 0)
                    return;
            }
            const uint32_t none[] = { 0 };
            // Stops its property events whether or not its process turns out to be watched.
            xcb_change_window_attributes (connection, e->window, XCB_CW_EVENT_MASK, none);
            if (const auto pid = processOf (e->window); watched (pid))
                take (e->window, pid);
            return;
        }

        case XCB_MAP_REQUEST:
        {
            // Only while redirecting: every top-level map of the display passes here.
            auto* e = reinterpret_cast<xcb_map_request_event_t*> (event);
            // Every map request is granted after this check. A watched window has just been moved,
            // so it is mapped inside the nest and stays unviewable; any other window maps as if no
            // redirect were set.
            if (e->parent == root)
                if (const auto pid = processOf (e->window); watched (pid))
                    take (e->window, pid);
            xcb_map_window (connection, e->window);
            return;
        }

        case XCB_CONFIGURE_REQUEST:
        {
            auto* e = reinterpret_cast<xcb_configure_request_event_t*> (event);
            // While the root is redirected, the configure requests of top-level windows come here.
            // Passing them on unchanged stands in for a window manager, with the values pushed in
            // mask bit order as the protocol requires.
            std::vector<uint32_t> values;
            const auto mask = e->value_mask;
            if (mask & XCB_CONFIG_WINDOW_X)            values.push_back ((uint32_t) e->x);
            if (mask & XCB_CONFIG_WINDOW_Y)            values.push_back ((uint32_t) e->y);
            if (mask & XCB_CONFIG_WINDOW_WIDTH)        values.push_back (e->width);
            if (mask & XCB_CONFIG_WINDOW_HEIGHT)       values.push_back (e->height);
            if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values.push_back (e->border_width);
            if (mask & XCB_CONFIG_WINDOW_SIBLING)      values.push_back (e->sibling);
            if (mask & XCB_CONFIG_WINDOW_STACK_MODE)   values.push_back (e->stack_mode);
            xcb_configure_window (connection, e->window, mask, values.data());
            return;
        }

        case XCB_CIRCULATE_REQUEST:
        {
            auto* e = reinterpret_cast<xcb_circulate_request_event_t*> (event);
            const uint32_t values[] = { e->place == XCB_PLACE_ON_TOP ? (uint32_t) XCB_STACK_MODE_ABOVE : (uint32_t) XCB_STACK_MODE_BELOW };
            xcb_configure_window (connection, e->window, XCB_CONFIG_WINDOW_STACK_MODE, values);
            return;
        }

        case XCB_MAP_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*> (event);
            // Only maps inside the nest count; a map inside a holder has the holder as e->event.
            if (e->event != nest)
                return;
            pid_t pid = 0;
            {
                std::lock_guard<std::mutex> guard (lock);
                auto found = taken.find (e->window);
                // Each window is reported once, so a window unmapped and mapped again is not
                // reported a second time.
                if (found == taken.end() || found->second.reported)
                    return;
                found->second.reported = true;
                pid = found->second.pid;
                // Each reported window uses up one expected window; when the last one does,
                // updateRootEvents drops the redirect.
                if (auto watch = watches.find (pid); watch != watches.end() && watch->second.expected > 0)
                    --watch->second.expected;
            }
            updateRootEvents();
            // The weak pointer drops the report if the nest is gone. The callback is looked up
            // again on the message thread, so a process forgotten in between is not reported.
            juce::MessageManager::callAsync ([weak = weak_from_this(), pid, window = (XWindowId) e->window]
            {
                auto self = weak.lock();
                if (self == nullptr)
                    return;
                std::function<void (XWindowId)> callback;
                {
                    std::lock_guard<std::mutex> guard (self->lock);
                    if (auto watch = self->watches.find (pid); watch != self->watches.end())
                        callback = watch->second.onMapped;
                }
                if (callback)
                    callback (window);
            });
            return;
        }

        case XCB_CONFIGURE_NOTIFY:
        {
            // A browser window placing itself in its holder is put back to fill it.
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*> (event);
            bool misplaced = false;
            {
                std::lock_guard<std::mutex> guard (lock);
                auto found = holders.find (e->event);
                // A browser that resizes itself to 800x600 in a 640x480 holder is fitted back to
                // 640x480 at 0,0. The notify caused by that fit then matches, so the correction
                // does not repeat.
                misplaced = found != holders.end() && found->second.window == e->window
                         && (e->x != 0 || e->y != 0 || e->width != found->second.width || e->height != found->second.height);
            }
            if (misplaced)
                fit (e->window, e->event);
            return;
        }

        case XCB_DESTROY_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*> (event);
            std::lock_guard<std::mutex> guard (lock);
            // The destroyed window leaves every record, and a holder that held it is reset to
            // none, so later placeHolder calls do not fit it.
            taken.erase (e->window);
            unnamed.erase (e->window);
            for (auto& [holder, state] : holders)
                if (state.window == e->window)
                    state.window = 0;
            return;
        }

        case XCB_BUTTON_PRESS:
        {
            auto* e = reinterpret_cast<xcb_button_press_event_t*> (event);
            XWindowId window = 0;
            {
                std::lock_guard<std::mutex> guard (lock);
                if (auto found = holders.find (e->event); found != holders.end())
                    window = found->second.window;
            }
            if (window != 0)
                xcb_set_input_focus (connection, XCB_INPUT_FOCUS_PARENT, window, e->time);
            // The grab is synchronous, so the pointer stays frozen until this call. Replay sends
            // the press on to the window beneath, which is why it runs for every press, even when
            // the holder has no window.
            xcb_allow_events (connection, XCB_ALLOW_REPLAY_POINTER, e->time);
            return;
        }

        default:
            return;
    }
}

} // namespace brevanto::platform
