#include "platform/x11/X11WindowNest.h"

#include "platform/x11/X11Relay.h"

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
    static std::weak_ptr<X11WindowNest> current; // message thread only
    if (auto existing = current.lock())
        return existing;

    int screenNumber = 0;
    auto* connection = xcb_connect (nullptr, &screenNumber);
    if (connection == nullptr || xcb_connection_has_error (connection) != 0)
    {
        if (connection != nullptr)
            xcb_disconnect (connection);
        return nullptr;
    }

    auto iterator = xcb_setup_roots_iterator (xcb_get_setup (connection));
    for (int i = 0; i < screenNumber && iterator.rem > 0; ++i)
        xcb_screen_next (&iterator);
    if (iterator.rem == 0)
    {
        xcb_disconnect (connection);
        return nullptr;
    }

    // xcb_connect (nullptr) opened $DISPLAY: the relays speak to the same server.
    const char* display = std::getenv ("DISPLAY");
    auto nest = std::shared_ptr<X11WindowNest> (new X11WindowNest (connection, iterator.data->root, display != nullptr ? display : ""));
    current = nest;
    return nest;
}

static std::uint32_t internAtom (xcb_connection_t* connection, const char* name)
{
    std::uint32_t atom = 0;
    if (auto* reply = xcb_intern_atom_reply (connection, xcb_intern_atom (connection, 0, (uint16_t) std::strlen (name), name), nullptr))
    {
        atom = reply->atom;
        std::free (reply);
    }
    return atom;
}

X11WindowNest::X11WindowNest (xcb_connection_t* c, XWindowId rootWindow, std::string displayName)
    : connection (c), display (std::move (displayName)), root (rootWindow)
{
    nameAtom = internAtom (connection, "_NET_WM_NAME");
    utf8Atom = internAtom (connection, "UTF8_STRING");

    // Never mapped: what it holds is never viewable. Override-redirect, so that no window manager
    // ever takes it for a window of its own. Its substructure tells of the browsers' windows made
    // in it: their maps, and their end.
    nest = xcb_generate_id (connection);
    const uint32_t values[] = { 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY };
    xcb_create_window (connection, XCB_COPY_FROM_PARENT, nest, root, -100, -100, 1, 1, 0,
                       XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                       XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    // Made before any relay can name it as a parent.
    xcb_flush (connection);

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    thread = std::thread ([this] { run(); });
}

X11WindowNest::~X11WindowNest()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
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
    xcb_flush (connection);
    if (wakeWrite >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
    }
}

//==============================================================================
XWindowId X11WindowNest::createHolder (XWindowId parent)
{
    const auto holder = xcb_generate_id (connection);
    const uint32_t values[] = { XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY };
    const auto cookie = xcb_create_window_checked (connection, XCB_COPY_FROM_PARENT, holder, parent, 0, 0, 1, 1, 0,
                                                   XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                   XCB_CW_EVENT_MASK, values);
    if (auto* error = xcb_request_check (connection, cookie))
    {
        std::free (error);
        flushAndWake();
        return 0;
    }

    // Keyboard focus on a primary click: the press stops here first, gives the focus to the page's
    // window and is then replayed to it. The wheel and the other buttons pass untouched, so that
    // scrolling over the editor never takes the focus from another program.
    xcb_grab_button (connection, 0, holder, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC,
                     XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_1, XCB_MOD_MASK_ANY);
    {
        std::lock_guard<std::mutex> guard (lock);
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
        found->second.width = juce::jmax (1, area.getWidth());
        found->second.height = juce::jmax (1, area.getHeight());
        window = found->second.window;
    }

    const uint32_t values[] = { (uint32_t) area.getX(), (uint32_t) area.getY(),
                                (uint32_t) juce::jmax (1, area.getWidth()), (uint32_t) juce::jmax (1, area.getHeight()) };
    xcb_configure_window (connection, holder,
                          XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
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
        found->second.window = window;
    }
    xcb_reparent_window (connection, window, holder, 0, 0);
    fit (window, holder);
    xcb_map_window (connection, window);
    flushAndWake();
}

void X11WindowNest::fit (XWindowId window, XWindowId holder)
{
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
std::unique_ptr<X11WindowNest::BrowserDisplay> X11WindowNest::openBrowserDisplay (WindowSeen onSeen, juce::String& why)
{
    int browser = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        browser = ++lastBrowser;
        browsers[browser] = std::move (onSeen);
    }
    auto result = std::unique_ptr<BrowserDisplay> (new BrowserDisplay (shared_from_this(), browser));

    // Told on the relay's thread before the server makes the window: it is the browser's from
    // its first event on.
    std::string problem;
    result->relay = X11Relay::start (display, root, nest, [this, browser] (std::uint32_t window)
    {
        std::lock_guard<std::mutex> guard (lock);
        auto& entry = taken[window];
        entry = { browser, false, entry.made + 1 };
    }, problem);
    if (result->relay == nullptr)
    {
        why = problem;
        return nullptr;
    }
    return result;
}

bool X11WindowNest::canRelay (juce::String& why) const
{
    std::string problem;
    if (X11Relay::canRelay (display, problem))
        return true;
    why = problem;
    return false;
}

X11WindowNest::BrowserDisplay::~BrowserDisplay()
{
    // The relay first: it reports no window after this.
    relay.reset();
    nest->forgetBrowser (browser);
}

const std::string& X11WindowNest::BrowserDisplay::name() const
{
    return relay->displayName();
}

void X11WindowNest::forgetBrowser (int browser)
{
    std::lock_guard<std::mutex> guard (lock);
    browsers.erase (browser);
    for (auto i = taken.begin(); i != taken.end();)
        i = i->second.browser == browser ? taken.erase (i) : std::next (i);
}

juce::String X11WindowNest::titleOf (XWindowId window)
{
    juce::String title;
    for (auto [atom, type] : { std::pair { nameAtom, utf8Atom }, std::pair { (std::uint32_t) XCB_ATOM_WM_NAME, (std::uint32_t) XCB_ATOM_STRING } })
    {
        auto* reply = xcb_get_property_reply (connection, xcb_get_property (connection, 0, window, atom, type, 0, 256), nullptr);
        if (reply == nullptr)
            continue;
        if (reply->format == 8 && xcb_get_property_value_length (reply) > 0)
            title = juce::String::fromUTF8 (static_cast<const char*> (xcb_get_property_value (reply)), xcb_get_property_value_length (reply));
        std::free (reply);
        if (title.isNotEmpty())
            break;
    }
    return title;
}

namespace
{
// Where a host's toolkit puts the keys when a window manager hands its window the focus
// (WM_TAKE_FOCUS): its key proxy, an input-only window of 1 x 1 at (-1, -1), or where it has none
// its window itself, which holds the page's.
bool isHandOffWindow (xcb_connection_t* connection, XWindowId window, XWindowId page)
{
    auto* attributes = xcb_get_window_attributes_reply (connection, xcb_get_window_attributes (connection, window), nullptr);
    auto* geometry = xcb_get_geometry_reply (connection, xcb_get_geometry (connection, window), nullptr);
    const bool keyProxy = attributes != nullptr && geometry != nullptr && attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY
                          && geometry->x == -1 && geometry->y == -1 && geometry->width == 1 && geometry->height == 1;
    std::free (attributes);
    std::free (geometry);
    if (keyProxy)
        return true;

    for (int depth = 0; depth < 64 && page != 0; ++depth)
    {
        auto* tree = xcb_query_tree_reply (connection, xcb_query_tree (connection, page), nullptr);
        if (tree == nullptr)
            return false;
        page = tree->parent == tree->root ? 0 : tree->parent;
        std::free (tree);
        if (page == window)
            return true;
    }
    return false;
}
} // namespace

XWindowId X11WindowNest::topLevelOf (XWindowId window)
{
    // The ancestor that is a child of the root: a window manager's frame, or the window itself.
    for (int depth = 0; depth < 64; ++depth)
    {
        auto* tree = xcb_query_tree_reply (connection, xcb_query_tree (connection, window), nullptr);
        if (tree == nullptr)
            return 0;
        const auto parent = tree->parent;
        std::free (tree);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return 0;
}

void X11WindowNest::report (XWindowId window)
{
    int browser = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        auto found = taken.find (window);
        if (found == taken.end() || ! found->second.mapped)
            return;
        browser = found->second.browser;
    }
    juce::MessageManager::callAsync ([weak = weak_from_this(), browser, window, title = titleOf (window)]
    {
        auto self = weak.lock();
        if (self == nullptr)
            return;
        WindowSeen callback;
        {
            std::lock_guard<std::mutex> guard (self->lock);
            if (auto found = self->browsers.find (browser); found != self->browsers.end())
                callback = found->second;
        }
        if (callback)
            callback (window, title);
    });
}

//==============================================================================
void X11WindowNest::run()
{
    const int fd = xcb_get_file_descriptor (connection);
    for (;;)
    {
        while (auto* event = xcb_poll_for_event (connection))
        {
            handle (event);
            std::free (event);
        }
        xcb_flush (connection);

        {
            std::lock_guard<std::mutex> guard (lock);
            if (stopping)
                return;
        }
        if (xcb_connection_has_error (connection) != 0)
            return;

        pollfd fds[] = { { fd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
        // A reply read on another thread may queue events without waking the socket: look again soon.
        ::poll (fds, wakeRead >= 0 ? 2 : 1, 100);
        if (wakeRead >= 0 && (fds[1].revents & POLLIN) != 0)
        {
            char drain[64];
            while (::read (wakeRead, drain, sizeof (drain)) > 0) {}
        }
    }
}

void X11WindowNest::handle (void* xcbEvent)
{
    auto* event = static_cast<xcb_generic_event_t*> (xcbEvent);
    viewabilityEvent (event);

    switch (event->response_type & 0x7f)
    {
        case 0:
            return; // an error: a window that went away meanwhile, or a holder's parent that did

        case XCB_CREATE_NOTIFY:
        {
            // A browser's window, made in the nest by its relay: its title tells which page it
            // shows. Read when it is mapped, after this, so that no change falls between.
            auto* e = reinterpret_cast<xcb_create_notify_event_t*> (event);
            if (e->parent != nest)
                return;
            {
                std::lock_guard<std::mutex> guard (lock);
                if (taken.count (e->window) == 0)
                    return;
            }
            const uint32_t values[] = { XCB_EVENT_MASK_PROPERTY_CHANGE };
            xcb_change_window_attributes (connection, e->window, XCB_CW_EVENT_MASK, values);
            return;
        }

        case XCB_PROPERTY_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_property_notify_event_t*> (event);
            if (e->atom == nameAtom || e->atom == XCB_ATOM_WM_NAME)
                report (e->window);
            return;
        }

        case XCB_MAP_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*> (event);
            if (e->event != nest)
                return;
            {
                std::lock_guard<std::mutex> guard (lock);
                auto found = taken.find (e->window);
                if (found == taken.end() || found->second.mapped)
                    return;
                found->second.mapped = true;
            }
            report (e->window);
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
            if (auto found = taken.find (e->window); found != taken.end() && --found->second.made <= 0)
                taken.erase (found);
            for (auto& [holder, state] : holders)
                if (state.window == e->window)
                    state.window = 0;
            return;
        }

        case XCB_BUTTON_PRESS:
        {
            // Only the primary button is grabbed (see createHolder). The focus is set at the
            // server's present time, not the click's, so that a focus change asked for with the
            // click's time (a window manager answering the same click) counts as older.
            auto* e = reinterpret_cast<xcb_button_press_event_t*> (event);
            XWindowId window = 0;
            {
                std::lock_guard<std::mutex> guard (lock);
                if (auto found = holders.find (e->event); found != holders.end())
                    window = found->second.window;
            }
            xcb_allow_events (connection, XCB_ALLOW_REPLAY_POINTER, e->time);
            if (window == 0)
                return;
            xcb_set_input_focus (connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);

            // A window manager that focuses the host's window on that click makes the host's
            // toolkit move the focus to a window of its own (see isHandOffWindow), a moment later
            // and at a time of its choosing. Shortly after the click, focus that goes there is
            // given back to the page; focus that goes to any other window, a widget of the host
            // that the user clicked or another program, is not.
            focusClaim = { window, topLevelOf (e->event), juce::Time::getMillisecondCounter() + focusClaimMs };
            const uint32_t values[] = { XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE };
            xcb_change_window_attributes (connection, window, XCB_CW_EVENT_MASK, values);
            return;
        }

        case XCB_FOCUS_OUT:
        {
            auto* e = reinterpret_cast<xcb_focus_out_event_t*> (event);
            if (e->event != focusClaim.window || e->detail == XCB_NOTIFY_DETAIL_INFERIOR
                || juce::Time::getMillisecondCounter() > focusClaim.until)
                return;
            XWindowId focus = 0;
            if (auto* reply = xcb_get_input_focus_reply (connection, xcb_get_input_focus (connection), nullptr))
            {
                focus = reply->focus;
                std::free (reply);
            }
            if (focus > XCB_INPUT_FOCUS_POINTER_ROOT && focus != focusClaim.window && topLevelOf (focus) == focusClaim.topLevel
                && isHandOffWindow (connection, focus, focusClaim.window))
                xcb_set_input_focus (connection, XCB_INPUT_FOCUS_PARENT, focusClaim.window, XCB_CURRENT_TIME);
            return;
        }

        default:
            return;
    }
}

//==============================================================================
int X11WindowNest::watchViewability (XWindowId window, std::function<void (bool)> onChange)
{
    int watch = 0;
    {
        std::lock_guard<std::mutex> guard (viewabilityLock);
        watch = ++lastViewabilityWatch;
        viewabilityWatches[watch] = { window, std::move (onChange), {}, -1 };
    }
    checkViewability (watch);
    flushAndWake();
    return watch;
}

void X11WindowNest::forgetViewability (int watch)
{
    // The windows keep the events selected on them: another watch may share them.
    std::lock_guard<std::mutex> guard (viewabilityLock);
    viewabilityWatches.erase (watch);
}

void X11WindowNest::viewabilityEvent (const void* xcbEvent)
{
    auto* event = static_cast<const xcb_generic_event_t*> (xcbEvent);
    XWindowId window = 0;
    switch (event->response_type & 0x7f)
    {
        case XCB_MAP_NOTIFY:      window = reinterpret_cast<const xcb_map_notify_event_t*> (event)->window; break;
        case XCB_UNMAP_NOTIFY:    window = reinterpret_cast<const xcb_unmap_notify_event_t*> (event)->window; break;
        case XCB_REPARENT_NOTIFY: window = reinterpret_cast<const xcb_reparent_notify_event_t*> (event)->window; break;
        case XCB_DESTROY_NOTIFY:  window = reinterpret_cast<const xcb_destroy_notify_event_t*> (event)->window; break;
        default:                  return;
    }

    std::vector<int> affected;
    {
        std::lock_guard<std::mutex> guard (viewabilityLock);
        for (auto& [watch, state] : viewabilityWatches)
            if (state.chain.count (window) != 0)
                affected.push_back (watch);
    }
    for (auto watch : affected)
        checkViewability (watch);
}

void X11WindowNest::checkViewability (int watch)
{
    // One check at a time, so that the reports leave in the order the states were read.
    std::lock_guard<std::mutex> guard (viewabilityLock);
    auto found = viewabilityWatches.find (watch);
    if (found == viewabilityWatches.end())
        return;
    auto& state = found->second;

    // The windows above may have changed (a window manager framing the host's window): each is
    // heard from before the state is read, so that no change falls between. Property changes
    // stay selected as well, for a top-level window that the process watch is still naming.
    std::set<XWindowId> chain;
    for (auto window = state.window; window != 0 && window != root;)
    {
        chain.insert (window);
        if (state.chain.count (window) == 0)
        {
            const uint32_t values[] = { XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE };
            xcb_change_window_attributes (connection, window, XCB_CW_EVENT_MASK, values);
        }
        auto* tree = xcb_query_tree_reply (connection, xcb_query_tree (connection, window), nullptr);
        window = tree != nullptr ? tree->parent : 0;
        std::free (tree);
    }
    state.chain = std::move (chain);

    auto* attributes = xcb_get_window_attributes_reply (connection, xcb_get_window_attributes (connection, state.window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free (attributes);
    if (std::exchange (state.reported, viewable ? 1 : 0) == (viewable ? 1 : 0))
        return;

    juce::MessageManager::callAsync ([weak = weak_from_this(), watch, viewable]
    {
        auto self = weak.lock();
        if (self == nullptr)
            return;
        std::function<void (bool)> onChange;
        {
            std::lock_guard<std::mutex> selfGuard (self->viewabilityLock);
            if (auto current = self->viewabilityWatches.find (watch); current != self->viewabilityWatches.end())
                onChange = current->second.onChange;
        }
        if (onChange)
            onChange (viewable);
    });
}

void X11WindowNest::setMinimised (XWindowId window, bool minimised)
{
    const auto stateAtom = internAtom (connection, "_NET_WM_STATE"), hiddenAtom = internAtom (connection, "_NET_WM_STATE_HIDDEN");
    if (stateAtom == 0 || hiddenAtom == 0)
        return;

    // The window's other states stay as they are.
    std::vector<uint32_t> states;
    if (auto* reply = xcb_get_property_reply (connection, xcb_get_property (connection, 0, window, stateAtom, XCB_ATOM_ATOM, 0, 64), nullptr))
    {
        const auto* values = static_cast<const uint32_t*> (xcb_get_property_value (reply));
        if (reply->format == 32)
            for (int i = 0; i < xcb_get_property_value_length (reply) / 4; ++i)
                if (values[i] != hiddenAtom)
                    states.push_back (values[i]);
        std::free (reply);
    }
    if (minimised)
        states.push_back (hiddenAtom);
    xcb_change_property (connection, XCB_PROP_MODE_REPLACE, window, stateAtom, XCB_ATOM_ATOM, 32, (uint32_t) states.size(), states.data());
    flushAndWake();
}

} // namespace brevanto::platform
