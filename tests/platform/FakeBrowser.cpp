// A stand-in for Chromium on the DevTools pipe (fd 3 in, fd 4 out, NUL-delimited JSON), for the
// timings a real browser shows only now and then. It behaves as headless Chromium does:
//  - a document takes a while to load after Page.navigate, then Page.loadEventFired is sent;
//  - a screenshot asked for before the document has loaded is never answered;
//  - the page paints before anything can watch it, so the screencast sends no frame at all.
// A view that shows this page must therefore ask for a picture once the page has loaded. The
// picture is a plain rgb(200,30,40) JPEG of the emulated size.

#include <juce_graphics/juce_graphics.h>

#include <poll.h>
#include <unistd.h>

#include <string>

namespace
{

constexpr int input = 3, output = 4;
constexpr int loadDelayMs = 500;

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

} // namespace

int main()
{
    int width = 800, height = 600;
    bool loaded = false;
    juce::uint32 loadDue = 0; // non-zero while a navigation is under way
    juce::var sessionOfLoad;
    std::string pending;

    for (;;)
    {
        pollfd fd { input, POLLIN, 0 };
        const int timeout = loadDue != 0 ? static_cast<int> (juce::jmax<juce::int64> (0, (juce::int64) loadDue - juce::Time::getMillisecondCounter())) : -1;
        if (::poll (&fd, 1, timeout) < 0)
            return 1;

        if (loadDue != 0 && juce::Time::getMillisecondCounter() >= loadDue)
        {
            loadDue = 0;
            loaded = true;
            write (object ({ { "method", "Page.loadEventFired" }, { "params", object ({ { "timestamp", 1.0 } }) }, { "sessionId", sessionOfLoad } }));
        }

        if ((fd.revents & (POLLIN | POLLHUP)) == 0)
            continue;

        char buffer[65536];
        const auto got = ::read (input, buffer, sizeof (buffer));
        if (got <= 0)
            return 0;
        pending.append (buffer, static_cast<size_t> (got));

        for (size_t end; (end = pending.find ('\0')) != std::string::npos; pending.erase (0, end + 1))
        {
            const auto message = juce::JSON::parse (juce::String::fromUTF8 (pending.data(), static_cast<int> (end)));
            const auto method = message.getProperty ("method", {}).toString();
            const auto params = message.getProperty ("params", {});
            const auto session = message.getProperty ("sessionId", {});
            auto result = object ({});

            if (method == "Browser.close")
                return 0;
            if (method == "Target.createTarget")
                result = object ({ { "targetId", "page-1" } });
            else if (method == "Target.attachToTarget")
                result = object ({ { "sessionId", "session-1" } });
            else if (method == "Emulation.setDeviceMetricsOverride")
            {
                width = params.getProperty ("width", width);
                height = params.getProperty ("height", height);
            }
            else if (method == "Page.navigate")
            {
                loaded = false;
                loadDue = juce::jmax (1u, juce::Time::getMillisecondCounter() + loadDelayMs);
                sessionOfLoad = session;
            }
            else if (method == "Page.captureScreenshot")
            {
                if (! loaded)
                    continue; // lost with the document it was asked of
                result = object ({ { "data", redPicture (width, height) } });
            }

            auto reply = object ({ { "id", message.getProperty ("id", 0) }, { "result", result } });
            if (! session.toString().isEmpty())
                reply.getDynamicObject()->setProperty ("sessionId", session);
            write (reply);
        }
    }
}
