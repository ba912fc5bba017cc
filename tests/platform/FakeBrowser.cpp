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

#include <juce_graphics/juce_graphics.h>

#include <poll.h>
#include <unistd.h>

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

struct Browser
{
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
        if (method == "Target.createTarget")
            result = object ({ { "targetId", "page-1" } });
        else if (method == "Target.attachToTarget")
            result = object ({ { "sessionId", "session-1" } });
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

int main()
{
    Browser browser;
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
