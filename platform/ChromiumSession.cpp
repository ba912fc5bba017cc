#include "platform/ChromiumSession.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevanto::platform
{

const char* const ChromiumSession::bindingName = "__brevantoWebViewPost";

// Gives the page the web view's message channel. The binding takes one string; a non-string
// message is sent as JSON with a marker so that the receiver can refuse it as WebView2 does.
static bool tracing()
{
    static const bool on = juce::SystemStats::getEnvironmentVariable ("BREVANTO_WEBVIEW_TRACE", {}).isNotEmpty();
    return on;
}

static const char* const webViewShim = R"JS(
(function () {
    const post = function (message) {
        const binding = globalThis.__brevantoWebViewPost;
        if (typeof binding !== 'function')
            throw new Error('The web view is not connected');
        binding(typeof message === 'string' ? 's' + message : 'j' + JSON.stringify(message));
    };
    globalThis.chrome = globalThis.chrome || {};
    Object.defineProperty(globalThis.chrome, 'webview', {
        value: Object.freeze({ postMessage: post }), configurable: false, writable: false
    });
})();
)JS";

juce::File findBrowserExecutable (const juce::String& browserFolder)
{
    auto executableIn = [] (const juce::File& folder)
    {
        for (auto* name : { "chromium", "chrome" })
        {
            auto file = folder.getChildFile (name);
            if (file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0)
                return file;
        }
        return juce::File();
    };

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File::isAbsolutePath (fromEnvironment) ? executableIn (juce::File (fromEnvironment)) : juce::File();

    if (browserFolder.isNotEmpty())
        return juce::File::isAbsolutePath (browserFolder) ? executableIn (juce::File (browserFolder)) : juce::File();

    for (auto* folder : { "/usr/bin", "/usr/lib/chromium" })
        if (auto file = executableIn (juce::File (folder)); file != juce::File())
            return file;

    return {};
}

std::shared_ptr<ChromiumSession> ChromiumSession::launch (const juce::File& executable, const juce::File& profileFolder)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    juce::StringArray arguments { executable.getFullPathName(),
                                  "--headless=new",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-extensions",
                                  "--disable-default-apps",
                                  "--mute-audio",
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profileFolder.getFullPathName(),
                                  "about:blank" };
    std::vector<std::string> storage;
    for (auto& a : arguments)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int ends[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;

    // BREVANTO_WEBVIEW_TRACE=1 keeps the browser's own output, for diagnosing a web view that stays blank.
    const bool trace = juce::SystemStats::getEnvironmentVariable ("BREVANTO_WEBVIEW_TRACE", {}).isNotEmpty();

    const auto parent = ::getpid();
    const auto child = ::fork();

    if (child < 0)
    {
        ::close (ends[0]);
        ::close (ends[1]);
        return nullptr;
    }

    if (child == 0)
    {
        // Its own process group, so that closing takes the browser's helpers too; and it dies
        // with the thread that started it, should the host go without closing the editor.
        ::setpgid (0, 0);
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit (1);

        const int high = ::fcntl (ends[1], F_DUPFD, 10);
        if (high < 0 || ::dup2 (high, 3) < 0 || ::dup2 (high, 4) < 0)
            ::_exit (126);

        const int devNull = ::open ("/dev/null", O_RDWR);
        if (devNull >= 0)
        {
            ::dup2 (devNull, 0);
            ::dup2 (devNull, 1);
            if (! trace)
                ::dup2 (devNull, 2);
        }

        ::syscall (SYS_close_range, 5u, ~0u, 0u);
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    ::setpgid (child, child);
    ::close (ends[1]);

    auto session = std::shared_ptr<ChromiumSession> (new ChromiumSession (child, ends[0]));
    session->reader = std::thread ([raw = session.get(), weak = std::weak_ptr<ChromiumSession> (session)]
    {
        juce::ignoreUnused (weak);
        raw->readLoop();
    });
    return session;
}

ChromiumSession::ChromiumSession (pid_t processId, int socketFd) : pid (processId), socket (socketFd) {}

ChromiumSession::~ChromiumSession()
{
    close();
}

void ChromiumSession::post (std::function<void (ChromiumSession&)> work)
{
    juce::MessageManager::callAsync ([weak = weak_from_this(), work = std::move (work)]
    {
        if (auto self = weak.lock(); self != nullptr && self->open)
            work (*self);
    });
}

void ChromiumSession::readLoop()
{
    juce::MemoryBlock pending;

    for (;;)
    {
        char buffer[65536];
        const auto got = ::recv (socket, buffer, sizeof (buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;

        pending.append (buffer, static_cast<size_t> (got));

        auto* data = static_cast<const char*> (pending.getData());
        size_t start = 0;
        for (size_t i = 0; i < pending.getSize(); ++i)
        {
            if (data[i] != '\0')
                continue;

            const auto text = juce::String::fromUTF8 (data + start, static_cast<int> (i - start));
            if (tracing())
                std::fprintf (stderr, "<- %s\n", text.substring (0, 300).toRawUTF8());
            auto message = juce::JSON::parse (text);
            start = i + 1;

            if (message.getProperty ("method", {}).toString() == "Page.screencastFrame")
                handleFrameOnReaderThread (message);
            else if (message.isObject())
                post ([message] (ChromiumSession& self) { self.handleOnMessageThread (message); });
        }

        if (start > 0)
            pending.removeSection (0, start);
    }

    post ([] (ChromiumSession& self)
    {
        if (self.onClosed)
            self.onClosed();
    });
}

void ChromiumSession::handleFrameOnReaderThread (const juce::var& message)
{
    const auto params = message.getProperty ("params", {});

    // Acknowledge first, so that the browser may prepare the next frame while this one decodes.
    auto ack = juce::DynamicObject::Ptr (new juce::DynamicObject());
    ack->setProperty ("sessionId", params.getProperty ("sessionId", {}));
    {
        auto envelope = juce::DynamicObject::Ptr (new juce::DynamicObject());
        envelope->setProperty ("id", nextId++);
        envelope->setProperty ("method", "Page.screencastFrameAck");
        envelope->setProperty ("params", juce::var (ack.get()));
        envelope->setProperty ("sessionId", message.getProperty ("sessionId", {}));
        const auto text = juce::JSON::toString (juce::var (envelope.get()), true).toStdString();
        std::lock_guard<std::mutex> lock (writeLock);
        ::send (socket, text.c_str(), text.size() + 1, MSG_NOSIGNAL);
    }

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, params.getProperty ("data", {}).toString()))
        return;

    auto frame = juce::ImageFileFormat::loadFrom (decoded.getData(), decoded.getDataSize());
    if (frame.isValid())
        post ([frame] (ChromiumSession& self)
        {
            if (self.onFrame)
                self.onFrame (frame);
        });
}

int ChromiumSession::write (const juce::String& method, juce::DynamicObject::Ptr params, bool toPage)
{
    const int id = nextId++;
    auto envelope = juce::DynamicObject::Ptr (new juce::DynamicObject());
    envelope->setProperty ("id", id);
    envelope->setProperty ("method", method);
    envelope->setProperty ("params", params != nullptr ? juce::var (params.get()) : juce::var (new juce::DynamicObject()));
    if (toPage && pageSession.isNotEmpty())
        envelope->setProperty ("sessionId", pageSession);

    const auto text = juce::JSON::toString (juce::var (envelope.get()), true).toStdString();
    if (tracing())
        std::fprintf (stderr, "-> %s\n", text.substr (0, 300).c_str());

    std::lock_guard<std::mutex> lock (writeLock);
    const char* p = text.c_str();
    size_t left = text.size() + 1; // with the NUL that ends a message
    while (left > 0)
    {
        const auto sent = ::send (socket, p, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return -1;
        p += sent;
        left -= static_cast<size_t> (sent);
    }
    return id;
}

void ChromiumSession::send (const juce::String& method, juce::DynamicObject::Ptr params, Reply reply)
{
    if (! open)
        return;

    const int id = write (method, params, true);
    if (id > 0 && reply)
        replies[id] = std::move (reply);
}

void ChromiumSession::handleOnMessageThread (const juce::var& message)
{
    if (message.hasProperty ("id"))
    {
        const auto found = replies.find (static_cast<int> (message["id"]));
        if (found == replies.end())
            return;
        auto reply = std::move (found->second);
        replies.erase (found);
        const bool failed = message.hasProperty ("error");
        reply (message.getProperty ("result", {}), ! failed);
        return;
    }

    const auto method = message.getProperty ("method", {}).toString();
    const auto params = message.getProperty ("params", {});

    if (method == "Runtime.bindingCalled" && params.getProperty ("name", {}).toString() == bindingName)
    {
        const auto payload = params.getProperty ("payload", {}).toString();
        if (onPageMessage)
            onPageMessage (payload.substring (1), payload.startsWithChar ('s'));
    }
}

static juce::DynamicObject::Ptr object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto result = juce::DynamicObject::Ptr (new juce::DynamicObject());
    for (auto& [name, value] : members)
        result->setProperty (name, value);
    return result;
}

void ChromiumSession::attach (int cssWidth, int cssHeight, double scale, std::function<void (bool)> onDone)
{
    auto self = shared_from_this();

    auto prepare = [this, cssWidth, cssHeight, scale, onDone]
    {
        send ("Page.enable");
        send ("Runtime.enable"); // the browser reports binding calls only to an enabled runtime
        send ("Runtime.addBinding", object ({ { "name", bindingName } }));
        addDocumentScript (webViewShim);
        setViewport (cssWidth, cssHeight, scale);
        send ("Page.startScreencast",
              object ({ { "format", "jpeg" }, { "quality", 85 }, { "maxWidth", 8192 }, { "maxHeight", 8192 }, { "everyNthFrame", 1 } }),
              [onDone] (const juce::var&, bool ok) { onDone (ok); });
    };

    auto attachTo = [this, prepare, onDone] (const juce::String& targetId)
    {
        send ("Target.attachToTarget", object ({ { "targetId", targetId }, { "flatten", true } }),
              [this, prepare, onDone] (const juce::var& result, bool ok)
              {
                  pageSession = result.getProperty ("sessionId", {}).toString();
                  if (! ok || pageSession.isEmpty())
                      return onDone (false);
                  prepare();
              });
    };

    send ("Target.getTargets", {}, [this, attachTo, onDone] (const juce::var& result, bool ok)
    {
        if (! ok)
            return onDone (false);

        if (auto* infos = result.getProperty ("targetInfos", {}).getArray())
            for (auto& info : *infos)
                if (info.getProperty ("type", {}).toString() == "page")
                    return attachTo (info.getProperty ("targetId", {}).toString());

        send ("Target.createTarget", object ({ { "url", "about:blank" } }), [attachTo, onDone] (const juce::var& created, bool createdOk)
        {
            if (! createdOk)
                return onDone (false);
            attachTo (created.getProperty ("targetId", {}).toString());
        });
    });
}

void ChromiumSession::navigate (const juce::String& url)
{
    send ("Page.navigate", object ({ { "url", url } }));
}

void ChromiumSession::addDocumentScript (const juce::String& source)
{
    send ("Page.addScriptToEvaluateOnNewDocument", object ({ { "source", source } }));
}

void ChromiumSession::evaluate (const juce::String& expression)
{
    send ("Runtime.evaluate", object ({ { "expression", expression } }));
}

void ChromiumSession::setViewport (int cssWidth, int cssHeight, double scale)
{
    // Zero would switch the override off; the page always has at least one pixel.
    send ("Emulation.setDeviceMetricsOverride",
          object ({ { "width", juce::jmax (1, cssWidth) }, { "height", juce::jmax (1, cssHeight) },
                    { "deviceScaleFactor", scale }, { "mobile", false } }));
}

void ChromiumSession::dispatchMouse (MouseAction action, juce::Point<float> position, bool leftButtonDown)
{
    const char* type = action == MouseAction::press ? "mousePressed"
                     : action == MouseAction::release ? "mouseReleased"
                                                      : "mouseMoved";
    const bool changesButton = action != MouseAction::move;
    send ("Input.dispatchMouseEvent",
          object ({ { "type", type }, { "x", position.x }, { "y", position.y },
                    { "button", (changesButton || leftButtonDown) ? "left" : "none" },
                    { "buttons", leftButtonDown ? 1 : 0 },
                    { "clickCount", changesButton ? 1 : 0 } }));
}

void ChromiumSession::close()
{
    if (! open.exchange (false))
        return;

    // Ask politely first: a browser that closes itself flushes its profile.
    write ("Page.stopScreencast", {}, true);
    write ("Browser.close", {}, false);

    siginfo_t info {};
    for (int waited = 0; waited < 2000; waited += 20)
    {
        info.si_pid = 0;
        if (::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        ::usleep (20 * 1000);
    }

    // The leader is not reaped yet, so the group id cannot have been reused: take every helper.
    ::kill (-pid, SIGKILL);
    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}

    ::shutdown (socket, SHUT_RDWR);
    if (reader.joinable())
        reader.join();
    ::close (socket);
    replies.clear();
}

} // namespace brevanto::platform
