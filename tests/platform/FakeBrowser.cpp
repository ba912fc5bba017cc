// A stand-in for Chromium on the DevTools pipe (fd 3 in, fd 4 out, NUL-delimited JSON), for the
// timings a real browser shows only now and then. It behaves as headless Chromium does:
//  - the new page's renderer takes a while to start; the commands it carries out (Page.enable,
//    the Runtime domain, document scripts) are answered, and take effect, only once it runs,
//    while the browser answers the rest (targets, navigation, screencast, emulation) at once;
//  - a document takes a while to load after Page.navigate, then Page.loadEventFired is sent; a
//    document whose navigation started before the binding and the document scripts were in
//    effect goes without them;
//  - a screenshot asked for before the document has loaded is never answered;
//  - the page paints before anything can watch it, so the screencast sends no frame at all.
// The loaded page calls the binding with "sready" when it has the binding and every document
// script; a picture of it is a plain rgb(200,30,40) JPEG of the emulated size.
//
// Started with --app= (embedded), it also plays the browser's windows on the X display it is given
// ($DISPLAY, the relay the web view made for it), made on the root as a browser makes them: its app
// window, titled as its first page, and a window for each popup that the first page opens, titled
// as the opener asked, each with _NET_WM_PID (for the tests' own probe), painted plain green. BREVANTO_FAKE_BROWSER_WINDOWS
// limits how many windows it makes in all, the app window first (the rest never show one). The
// page itself is not drawn. Asked to evaluate "fakeBrowserExit(N)", it exits at once with status N.

#include <juce_graphics/juce_graphics.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include <string>
#include <vector>

namespace
{

constexpr int input = 3, output = 4;
constexpr juce::uint32 rendererStartMs = 400, loadMs = 500;

void write (const juce::var& message)
{
    const auto text = juce::JSON::toString (message, true).toStdString();
    const char* p = text.c_str();
    size_t left = text.size() + 1;
    while (left > 0)
    {
        const auto sent = ::write (output, p, left);
        if (sent <= 0)
            std::_Exit (1);
        p += sent;
        left -= static_cast<size_t> (sent);
    }
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto result = new juce::DynamicObject();
    for (auto& [name, value] : members)
        result->setProperty (name, value);
    return juce::var (result);
}

juce::String redPicture (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    image.clear (image.getBounds(), juce::Colour (200, 30, 40));
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (image, jpeg);
    return juce::Base64::toBase64 (jpeg.getData(), jpeg.getDataSize());
}

bool isRendererCommand (const juce::String& method)
{
    return method == "Page.enable" || method.startsWith ("Runtime.") || method == "Page.addScriptToEvaluateOnNewDocument";
}

/** The browser's own windows on the X display, in embedded mode. */
struct Windows
{
    Windows()
    {
        connection = xcb_connect (nullptr, nullptr);
        if (xcb_connection_has_error (connection) != 0)
            std::_Exit (1); // as the browser does when it cannot open the display
        screen = xcb_setup_roots_iterator (xcb_get_setup (connection)).data;
    }

    ~Windows() { xcb_disconnect (connection); }

    xcb_window_t make (const juce::String& title)
    {
        const auto window = xcb_generate_id (connection);
        const uint32_t values[] = { 0x2e8b57 };
        xcb_create_window (connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 400, 300, 0,
                           XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const uint32_t pid = (uint32_t) ::getpid();
        xcb_change_property (connection, XCB_PROP_MODE_REPLACE, window, atom ("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        const auto utf8 = title.toStdString();
        xcb_change_property (connection, XCB_PROP_MODE_REPLACE, window, atom ("_NET_WM_NAME"), atom ("UTF8_STRING"), 8,
                             (uint32_t) utf8.size(), utf8.data());
        xcb_map_window (connection, window);
        xcb_flush (connection);
        return window;
    }

    void destroy (xcb_window_t window)
    {
        xcb_destroy_window (connection, window);
        xcb_flush (connection);
    }

    xcb_atom_t atom (const char* name)
    {
        xcb_atom_t result = XCB_NONE;
        if (auto* reply = xcb_intern_atom_reply (connection, xcb_intern_atom (connection, 0, (uint16_t) std::strlen (name), name), nullptr))
        {
            result = reply->atom;
            std::free (reply);
        }
        return result;
    }

    xcb_connection_t* connection;
    xcb_screen_t* screen;
};

const char* const firstTitle = "Brevanto web view";

struct Browser
{
    std::unique_ptr<Windows> windows; // embedded only
    int windowsLeft = -1;             // -1: no limit
    std::map<juce::String, juce::String> popupTitles;   // by target
    std::map<juce::String, xcb_window_t> popupWindows;  // by target

    void startEmbedded()
    {
        windows = std::make_unique<Windows>();
        if (const char* limit = std::getenv ("BREVANTO_FAKE_BROWSER_WINDOWS"))
            windowsLeft = std::atoi (limit);
        makeWindow ({}, firstTitle);
    }

    void makeWindow (const juce::String& target, const juce::String& title)
    {
        if (windowsLeft == 0)
            return;
        if (windowsLeft > 0)
            --windowsLeft;
        const auto window = windows->make (title);
        if (target.isNotEmpty())
            popupWindows[target] = window;
    }

    static juce::var targetInfo (const juce::String& id, const juce::String& opener, const juce::String& title)
    {
        auto info = object ({ { "targetId", id }, { "type", "page" }, { "title", title }, { "url", "about:blank" } });
        if (opener.isNotEmpty())
            info.getDynamicObject()->setProperty ("openerId", opener);
        return info;
    }

    /** The opener's script: window.open(...) and the title it gives the new page. */
    void openPopup (const juce::String& script)
    {
        const auto title = script.fromFirstOccurrenceOf ("w.document.title = ", false, false).upToFirstOccurrenceOf (";", false, false);
        const auto target = "page-" + juce::String ((int) popupTitles.size() + 2);
        popupTitles[target] = juce::JSON::fromString (title).toString();
        write (object ({ { "method", "Target.targetCreated" }, { "params", object ({ { "targetInfo", targetInfo (target, "first", {}) } }) } }));
        makeWindow (target, popupTitles[target]);
    }

    const juce::uint32 rendererReady = juce::Time::getMillisecondCounter() + rendererStartMs;
    std::vector<juce::var> waitingForRenderer;

    int width = 800, height = 600;
    juce::String binding;            // in effect
    int scriptsAsked = 0, scriptsInEffect = 0;

    juce::uint32 loadDue = 0;        // non-zero while a navigation is under way
    bool loaded = false, documentComplete = false;
    juce::var pageSession;

    int timeoutMs() const
    {
        juce::uint32 due = 0;
        if (! waitingForRenderer.empty())
            due = rendererReady;
        if (loadDue != 0)
            due = due == 0 ? loadDue : juce::jmin (due, loadDue);
        if (due == 0)
            return -1;
        return static_cast<int> (juce::jmax<juce::int64> (0, (juce::int64) due - juce::Time::getMillisecondCounter()));
    }

    void runDue()
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= rendererReady && ! waitingForRenderer.empty())
        {
            auto waiting = std::move (waitingForRenderer);
            waitingForRenderer.clear();
            for (auto& command : waiting)
                handle (command);
        }
        if (loadDue != 0 && now >= loadDue)
        {
            loadDue = 0;
            loaded = true;
            write (object ({ { "method", "Page.loadEventFired" }, { "params", object ({ { "timestamp", 1.0 } }) }, { "sessionId", pageSession } }));
            if (documentComplete)
                write (object ({ { "method", "Runtime.bindingCalled" },
                                 { "params", object ({ { "name", binding }, { "payload", "sready" }, { "executionContextId", 2 } }) },
                                 { "sessionId", pageSession } }));
        }
    }

    /** False when the browser is to exit. */
    bool receive (const juce::var& message)
    {
        if (message.getProperty ("method", {}).toString() == "Page.addScriptToEvaluateOnNewDocument")
            ++scriptsAsked;
        return handle (message);
    }

    bool handle (const juce::var& message)
    {
        const auto method = message.getProperty ("method", {}).toString();
        const auto params = message.getProperty ("params", {});
        const auto session = message.getProperty ("sessionId", {});
        auto result = object ({});

        if (isRendererCommand (method) && juce::Time::getMillisecondCounter() < rendererReady)
        {
            waitingForRenderer.push_back (message);
            return true;
        }

        if (method == "Browser.close")
            return false;
        // A browser that dies by itself while its page is shown.
        if (method == "Runtime.evaluate" && params.getProperty ("expression", {}).toString().startsWith ("fakeBrowserExit("))
            std::_Exit (params.getProperty ("expression", {}).toString().fromFirstOccurrenceOf ("(", false, false).getIntValue());
        if (method == "Target.createTarget")
            result = object ({ { "targetId", "page-1" } });
        else if (method == "Target.attachToTarget")
            result = object ({ { "sessionId", "session-" + params.getProperty ("targetId", {}).toString() } });
        else if (windows != nullptr && method == "Target.setDiscoverTargets")
            write (object ({ { "method", "Target.targetCreated" }, { "params", object ({ { "targetInfo", targetInfo ("first", {}, firstTitle) } }) } }));
        else if (windows != nullptr && method == "Target.getTargets")
        {
            juce::Array<juce::var> infos { targetInfo ("first", {}, firstTitle) };
            for (auto& [target, title] : popupTitles)
                infos.add (targetInfo (target, "first", title));
            result = object ({ { "targetInfos", infos } });
        }
        else if (windows != nullptr && method == "Target.closeTarget")
        {
            const auto target = params.getProperty ("targetId", {}).toString();
            if (auto found = popupWindows.find (target); found != popupWindows.end())
                windows->destroy (found->second);
            popupWindows.erase (target);
            popupTitles.erase (target);
        }
        else if (windows != nullptr && method == "Runtime.evaluate" && session.toString() == "session-first")
        {
            const auto expression = params.getProperty ("expression", {}).toString();
            if (expression.contains ("document.readyState"))
                result = object ({ { "result", object ({ { "type", "string" }, { "value", juce::String ("complete ") + firstTitle } }) } });
            else if (expression.contains ("window.open("))
                openPopup (expression);
        }
        else if (method == "Runtime.addBinding")
            binding = params.getProperty ("name", {}).toString();
        else if (method == "Page.addScriptToEvaluateOnNewDocument")
            result = object ({ { "identifier", juce::String (++scriptsInEffect) } });
        else if (method == "Emulation.setDeviceMetricsOverride")
        {
            width = params.getProperty ("width", width);
            height = params.getProperty ("height", height);
        }
        else if (method == "Page.navigate")
        {
            loaded = false;
            documentComplete = binding.isNotEmpty() && scriptsInEffect == scriptsAsked;
            loadDue = juce::jmax (1u, juce::Time::getMillisecondCounter() + loadMs);
            pageSession = session;
        }
        else if (method == "Page.captureScreenshot")
        {
            if (! loaded)
                return true; // lost with the document it was asked of
            result = object ({ { "data", redPicture (width, height) } });
        }

        auto reply = object ({ { "id", message.getProperty ("id", 0) }, { "result", result } });
        if (session.toString().isNotEmpty())
            reply.getDynamicObject()->setProperty ("sessionId", session);
        write (reply);
        return true;
    }
};

} // namespace

int main (int argc, char** argv)
{
    Browser browser;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--app=", 6) == 0)
            browser.startEmbedded();

    std::string pending;

    for (;;)
    {
        pollfd fd { input, POLLIN, 0 };
        if (::poll (&fd, 1, browser.timeoutMs()) < 0)
            return 1;

        browser.runDue();

        if ((fd.revents & (POLLIN | POLLHUP)) == 0)
            continue;

        char buffer[65536];
        const auto got = ::read (input, buffer, sizeof (buffer));
        if (got <= 0)
            return 0;
        pending.append (buffer, static_cast<size_t> (got));

        for (size_t end; (end = pending.find ('\0')) != std::string::npos; pending.erase (0, end + 1))
            if (! browser.receive (juce::JSON::parse (juce::String::fromUTF8 (pending.data(), static_cast<int> (end)))))
                return 0;
    }
}
