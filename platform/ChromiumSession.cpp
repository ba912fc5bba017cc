#include "platform/ChromiumSession.h"
#include "platform/BrowserSandbox.h"

#include "platform/BrowserWindowOpener.h"
#include "platform/DevToolsObject.h"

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

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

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

static juce::Image decodeFrame (const juce::String& base64)
{
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, base64))
        return {};
    return juce::ImageFileFormat::loadFrom (decoded.getData(), decoded.getDataSize());
}

//==============================================================================
/**
    One browser process for one profile folder, shared by the pages opened on it. A reader thread
    takes the browser's messages: screencast frames are acknowledged and decoded there, everything
    else goes to the message thread, where replies and page events are routed by id and session.
*/
class ChromiumBrowser : public std::enable_shared_from_this<ChromiumBrowser>
{
public:
    /** The live browser of this profile folder, else a new one; null when none can be started. */
    static std::shared_ptr<ChromiumBrowser> forProfile (const juce::File& executable, const juce::File& profileFolder,
                                                        std::shared_ptr<X11WindowNest> nest);

    ~ChromiumBrowser() { close(); }

    /** Any thread. The id of the command, or -1 when it could not be written. */
    int write (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId);

    /** Message thread: writes the command and keeps its reply handler. */
    void send (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId,
               ChromiumSession::Reply reply)
    {
        if (! open)
            return;
        const int id = write (method, params, sessionId);
        if (id > 0 && reply)
            replies[id] = std::move (reply);
    }

    void addMember (const std::shared_ptr<ChromiumSession>& session) { members.push_back (session); }

    void addPage (const juce::String& sessionId, const std::shared_ptr<ChromiumSession>& session)
    {
        pages[sessionId] = session;
        std::lock_guard<std::mutex> lock (routesLock);
        routes[sessionId] = session->route;
    }

    void removePage (const juce::String& sessionId)
    {
        pages.erase (sessionId);
        std::lock_guard<std::mutex> lock (routesLock);
        routes.erase (sessionId);
    }

    pid_t processId() const noexcept { return pid; }
    bool isOpen() const noexcept { return open && ! unresponsive; }

    bool isEmbedded() const noexcept { return opener != nullptr; }
    /** Embedded: a page in a window of its own (see BrowserWindowOpener). */
    void openWindow (int cssWidth, int cssHeight, BrowserWindowOpener::Opened opened)
    {
        opener->open (cssWidth, cssHeight, std::move (opened));
    }

    /** Stops the browser and waits for its processes. Safe to call twice. */
    void close();

    static std::atomic<int> running;

private:
    ChromiumBrowser (pid_t processId, int socketFd) : pid (processId), socket (socketFd) { ++running; }

    static std::shared_ptr<ChromiumBrowser> launch (const juce::File& executable, const juce::File& profileFolder,
                                                    std::shared_ptr<X11WindowNest> nest);

    void readLoop();
    void handleFrameOnReaderThread (const juce::var& message);
    void handleOnMessageThread (const juce::var& message);
    void post (std::function<void (ChromiumBrowser&)> work);
    void giveUpOnUnresponsiveBrowser(); // with writeLock held

    // Long enough for a browser busy starting a page; a write waits no longer for it to read.
    static constexpr juce::uint32 writeDeadlineMs = 5000;

    pid_t pid;
    int socket;
    std::thread reader;
    std::mutex writeLock;
    std::atomic<int> nextId { 1 };
    std::atomic<bool> open { true };
    std::atomic<bool> unresponsive { false };

    // Message thread only.
    std::map<int, ChromiumSession::Reply> replies;
    std::map<juce::String, std::weak_ptr<ChromiumSession>> pages;
    std::vector<std::weak_ptr<ChromiumSession>> members;
    std::unique_ptr<BrowserWindowOpener> opener; // embedded browsers only

    // Read by the reader thread for frames.
    std::mutex routesLock;
    std::map<juce::String, std::weak_ptr<ChromiumSession::Route>> routes;
};

std::atomic<int> ChromiumBrowser::running { 0 };

int runningBrowserCount() { return ChromiumBrowser::running; }

std::shared_ptr<ChromiumBrowser> ChromiumBrowser::forProfile (const juce::File& executable, const juce::File& profileFolder,
                                                              std::shared_ptr<X11WindowNest> nest)
{
    static std::map<juce::String, std::weak_ptr<ChromiumBrowser>> browsers; // message thread only

    const auto key = profileFolder.getFullPathName();
    if (auto existing = browsers[key].lock(); existing != nullptr && existing->isOpen())
        return existing;

    auto browser = launch (executable, profileFolder, std::move (nest));
    browsers[key] = browser;
    return browser;
}

std::shared_ptr<ChromiumBrowser> ChromiumBrowser::launch (const juce::File& executable, const juce::File& profileFolder,
                                                        std::shared_ptr<X11WindowNest> nest)
{
    // Headless for the screencast. Embedded, the browser draws in windows of its own, on the GPU
    // where there is one (Chromium falls back to software by itself where there is none).
    const bool embedded = nest != nullptr;
    juce::StringArray modeArguments;
    if (embedded)
        modeArguments = { "--ozone-platform=x11", "--disable-popup-blocking", "--app=" + BrowserWindowOpener::firstPageURL() };
    else
        modeArguments = { "--headless=new", "--disable-gpu" };

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    juce::StringArray arguments { executable.getFullPathName(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-extensions",
                                  "--disable-default-apps",
                                  "--mute-audio",
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profileFolder.getFullPathName() };
    arguments.addArray (modeArguments);
    if (! embedded)
        arguments.add ("about:blank");
    if (browserNeedsNoSandbox (sandboxFactsFor (executable)))
        arguments.insert (1, "--no-sandbox");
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

    // The child waits for a byte on this pipe before it starts the browser: by then this side
    // watches the display for the browser's windows.
    int go[2];
    if (::pipe2 (go, O_CLOEXEC) != 0)
    {
        ::close (ends[0]);
        ::close (ends[1]);
        return nullptr;
    }

    // BREVANTO_WEBVIEW_TRACE=1 keeps the browser's own output, for diagnosing a web view that stays blank.
    const bool trace = tracing();

    const auto parent = ::getpid();
    const auto child = ::fork();

    if (child < 0)
    {
        ::close (ends[0]);
        ::close (ends[1]);
        ::close (go[0]);
        ::close (go[1]);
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

        ::close (go[1]);
        char started = 0;
        while (::read (go[0], &started, 1) < 0 && errno == EINTR) {}
        if (started != 1)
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
    ::close (go[0]);

    auto browser = std::shared_ptr<ChromiumBrowser> (new ChromiumBrowser (child, ends[0]));
    if (embedded)
        browser->opener = std::make_unique<BrowserWindowOpener> (
            std::move (nest), child,
            [weak = std::weak_ptr<ChromiumBrowser> (browser)] (const juce::String& method, juce::DynamicObject::Ptr params,
                                                              const juce::String& sessionId, ChromiumSession::Reply reply)
            {
                if (auto self = weak.lock())
                    self->send (method, params, sessionId, std::move (reply));
            });

    const char started = 1;
    while (::write (go[1], &started, 1) < 0 && errno == EINTR) {}
    ::close (go[1]);
    // The reader holds no reference: the browser is ended, and the reader joined, by its owners.
    browser->reader = std::thread ([raw = browser.get()] { raw->readLoop(); });
    if (browser->opener != nullptr)
        browser->opener->start();
    return browser;
}

void ChromiumBrowser::post (std::function<void (ChromiumBrowser&)> work)
{
    juce::MessageManager::callAsync ([weak = weak_from_this(), work = std::move (work)]
    {
        if (auto self = weak.lock(); self != nullptr && self->open)
            work (*self);
    });
}

void ChromiumBrowser::readLoop()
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
                post ([message] (ChromiumBrowser& self) { self.handleOnMessageThread (message); });
        }

        if (start > 0)
            pending.removeSection (0, start);
    }

    post ([] (ChromiumBrowser& self)
    {
        // Every page of this browser is gone with it. Its owners hear of it once; then their
        // handler and the replies that will never come are let go, as what they hold (a
        // controller still being set up) may hold the page, and the page this browser.
        self.open = false;
        const auto unanswered = std::move (self.replies);
        self.replies.clear();
        for (auto& weak : self.members)
            if (auto member = weak.lock(); member != nullptr && member->isOpen())
                if (auto closed = std::exchange (member->onClosed, nullptr))
                    closed();
    });
}

void ChromiumBrowser::handleFrameOnReaderThread (const juce::var& message)
{
    const auto params = message.getProperty ("params", {});
    const auto sessionId = message.getProperty ("sessionId", {}).toString();

    // Acknowledge first, so that the browser may prepare the next frame while this one decodes.
    auto ack = juce::DynamicObject::Ptr (new juce::DynamicObject());
    ack->setProperty ("sessionId", params.getProperty ("sessionId", {}));
    write ("Page.screencastFrameAck", ack, sessionId);

    std::shared_ptr<ChromiumSession::Route> route;
    {
        std::lock_guard<std::mutex> lock (routesLock);
        if (auto found = routes.find (sessionId); found != routes.end())
            route = found->second.lock();
    }
    if (route == nullptr)
        return;

    // A frame that nobody sees is not decoded; its owner still hears of it (as an invalid
    // image), so that it can ask for frames again once its view is back on screen. The test and
    // the keeping are one step under the route's lock, so that a view coming back on screen
    // either finds this frame kept or has made this thread decode it.
    bool wanted;
    {
        std::lock_guard<std::mutex> lock (route->lock);
        wanted = route->framesWanted;
        if (! wanted)
            route->skippedFrame = params.getProperty ("data", {}).toString();
    }

    juce::Image frame;
    if (wanted)
    {
        frame = decodeFrame (params.getProperty ("data", {}).toString());
        if (! frame.isValid())
            return;
    }

    post ([frame, sessionId] (ChromiumBrowser& self)
        {
            if (auto found = self.pages.find (sessionId); found != self.pages.end())
                if (auto page = found->second.lock(); page != nullptr && page->isOpen())
                    page->deliverFrame (frame);
        });
}

int ChromiumBrowser::write (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId)
{
    const int id = nextId++;
    auto envelope = juce::DynamicObject::Ptr (new juce::DynamicObject());
    envelope->setProperty ("id", id);
    envelope->setProperty ("method", method);
    envelope->setProperty ("params", params != nullptr ? juce::var (params.get()) : juce::var (new juce::DynamicObject()));
    if (sessionId.isNotEmpty())
        envelope->setProperty ("sessionId", sessionId);

    const auto text = juce::JSON::toString (juce::var (envelope.get()), true).toStdString();
    if (tracing())
        std::fprintf (stderr, "-> %s\n", text.substr (0, 300).c_str());

    // A browser that stops reading would hold the writer (the message thread, even when it
    // closes the browser) for good: past the deadline the browser counts as dead.
    std::lock_guard<std::mutex> lock (writeLock);
    if (unresponsive)
        return -1;
    const auto deadline = juce::Time::getMillisecondCounter() + writeDeadlineMs;
    const char* p = text.c_str();
    size_t left = text.size() + 1; // with the NUL that ends a message
    while (left > 0)
    {
        const auto sent = ::send (socket, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
            {
                giveUpOnUnresponsiveBrowser();
                return -1;
            }
            pollfd writable { socket, POLLOUT, 0 };
            ::poll (&writable, 1, static_cast<int> (deadline - now));
            continue;
        }
        if (sent <= 0)
            return -1;
        p += sent;
        left -= static_cast<size_t> (sent);
    }
    return id;
}

void ChromiumBrowser::giveUpOnUnresponsiveBrowser()
{
    // The reader then meets the end of the stream and tells the pages, as for a crash. The
    // leader is not reaped before close, so its group id is still its own.
    unresponsive = true;
    ::shutdown (socket, SHUT_RDWR);
    ::kill (-pid, SIGKILL);
}

void ChromiumBrowser::handleOnMessageThread (const juce::var& message)
{
    if (message.hasProperty ("id"))
    {
        const auto found = replies.find (static_cast<int> (message["id"]));
        if (found == replies.end())
            return;
        auto reply = std::move (found->second);
        replies.erase (found);
        reply (message.getProperty ("result", {}), ! message.hasProperty ("error"));
        return;
    }

    // Events of a page carry its session; the browser's own matter only to an embedded one.
    if (! message.hasProperty ("sessionId"))
    {
        if (opener != nullptr)
            opener->handleBrowserEvent (message.getProperty ("method", {}).toString(), message.getProperty ("params", {}));
        return;
    }
    const auto found = pages.find (message.getProperty ("sessionId", {}).toString());
    if (found == pages.end())
        return;
    if (auto page = found->second.lock(); page != nullptr && page->isOpen())
        page->handleEvent (message.getProperty ("method", {}).toString(), message.getProperty ("params", {}));
}

void ChromiumBrowser::close()
{
    if (reader.joinable() == false && ! open)
        return;
    open = false;

    // Ask politely first: a browser that closes itself flushes its profile. One that cannot be
    // asked is not waited for.
    const bool asked = write ("Browser.close", {}, {}) > 0;

    siginfo_t info {};
    for (int waited = 0; asked && waited < 2000; waited += 20)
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
    opener.reset();
    --running;
}

//==============================================================================
std::shared_ptr<ChromiumSession> ChromiumSession::launch (const juce::File& executable, const juce::File& profileFolder,
                                                          std::shared_ptr<X11WindowNest> nest)
{
    auto browser = ChromiumBrowser::forProfile (executable, profileFolder, std::move (nest));
    if (browser == nullptr)
        return nullptr;

    auto session = std::shared_ptr<ChromiumSession> (new ChromiumSession (browser));
    browser->addMember (session);
    return session;
}

ChromiumSession::ChromiumSession (std::shared_ptr<ChromiumBrowser> b) : browser (std::move (b)) {}

ChromiumSession::~ChromiumSession()
{
    close();
}

pid_t ChromiumSession::processId() const noexcept
{
    return browser != nullptr ? browser->processId() : 0;
}

void ChromiumSession::setFramesWanted (bool wanted)
{
    juce::String skipped;
    {
        std::lock_guard<std::mutex> lock (route->lock);
        const bool wasWanted = std::exchange (route->framesWanted, wanted);
        if (! wanted || wasWanted)
            return;
        std::swap (skipped, route->skippedFrame);
    }
    if (skipped.isNotEmpty() && open)
        if (auto frame = decodeFrame (skipped); frame.isValid())
            deliverFrame (frame);
}

void ChromiumSession::send (const juce::String& method, juce::DynamicObject::Ptr params, Reply reply)
{
    if (! open || browser == nullptr)
        return;

    // A reply reaches only a page that is still open.
    Reply guarded;
    if (reply)
        guarded = [weak = weak_from_this(), reply = std::move (reply)] (const juce::var& result, bool ok)
        {
            if (auto self = weak.lock(); self != nullptr && self->open)
                reply (result, ok);
        };
    browser->send (method, params, pageSession, std::move (guarded));
}

void ChromiumSession::handleEvent (const juce::String& method, const juce::var& params)
{
    if (method == "Runtime.bindingCalled" && params.getProperty ("name", {}).toString() == bindingName)
    {
        const auto payload = params.getProperty ("payload", {}).toString();
        if (onPageMessage)
            onPageMessage (payload.substring (1), payload.startsWithChar ('s'));
    }
    else if (method == "Page.loadEventFired" && screencasting)
    {
        // A picture asked for while the page was navigating is never answered, and a page that
        // painted before the screencast (re)started sends no frame until it changes: ask for
        // one once the new document has loaded.
        captureCurrentFrame();
    }
}

void ChromiumSession::attach (int cssWidth, int cssHeight, double scale, std::function<void (bool)> onDone)
{
    // The closures below run only while this session is open (see send), so they may use this.
    auto prepare = [this, cssWidth, cssHeight, scale, onDone]
    {
        sendDocumentSetup ("Page.enable");
        sendDocumentSetup ("Runtime.enable"); // the browser reports binding calls only to an enabled runtime
        sendDocumentSetup ("Runtime.addBinding", object ({ { "name", bindingName } }));
        addDocumentScript (webViewShim);
        // A view not placed yet (no size) keeps the browser's own size until it is: a page
        // emulated at one pixel may never draw again.
        if (window != 0)
            return onDone (true); // the page draws in its own window
        if (cssWidth > 1 && cssHeight > 1)
            setViewport (cssWidth, cssHeight, scale);
        send ("Page.startScreencast", screencastParameters(), [this, onDone] (const juce::var&, bool ok)
        {
            screencasting = ok;
            if (ok)
                captureCurrentFrame();
            onDone (ok);
        });
    };

    auto attachTo = [this, prepare, onDone] (const juce::String& target)
    {
        targetId = target;
        send ("Target.attachToTarget", object ({ { "targetId", target }, { "flatten", true } }),
              [this, prepare, onDone] (const juce::var& result, bool ok)
              {
                  pageSession = result.getProperty ("sessionId", {}).toString();
                  if (! ok || pageSession.isEmpty())
                      return onDone (false);
                  browser->addPage (pageSession, shared_from_this());
                  prepare();
              });
    };

    if (browser->isEmbedded())
    {
        browser->openWindow (cssWidth, cssHeight,
                             [weak = weak_from_this(), attachTo, onDone] (const juce::String& target, XWindowId pageWindow,
                                                                          const juce::String& failure)
                             {
                                 auto self = weak.lock();
                                 if (self == nullptr || ! self->open)
                                     return;
                                 if (target.isEmpty())
                                 {
                                     self->windowFailure = failure;
                                     return onDone (false);
                                 }
                                 self->window = pageWindow;
                                 attachTo (target);
                             });
        return;
    }

    // Every session makes a page of its own, in a window of its own (a background tab would get
    // no frames); the page the browser opened with is left alone.
    send ("Target.createTarget", object ({ { "url", "about:blank" }, { "newWindow", true } }),
          [attachTo, onDone] (const juce::var& created, bool ok)
          {
              const auto target = created.getProperty ("targetId", {}).toString();
              if (! ok || target.isEmpty())
                  return onDone (false);
              attachTo (target);
          });
}

juce::DynamicObject::Ptr ChromiumSession::screencastParameters()
{
    return object ({ { "format", "jpeg" }, { "quality", screencastQuality }, { "maxWidth", 8192 }, { "maxHeight", 8192 }, { "everyNthFrame", screencastEveryNthFrame } });
}

void ChromiumSession::navigate (const juce::String& url)
{
    // The browser starts a navigation at once, while commands that its page's renderer carries
    // out may still wait for that renderer: a document loaded before they are answered would
    // miss them. The latest navigation asked for meanwhile is the one made.
    if (documentSetupPending > 0)
    {
        deferredNavigation = url;
        return;
    }
    send ("Page.navigate", object ({ { "url", url } }));
}

void ChromiumSession::addDocumentScript (const juce::String& source)
{
    sendDocumentSetup ("Page.addScriptToEvaluateOnNewDocument", object ({ { "source", source } }));
}

void ChromiumSession::sendDocumentSetup (const juce::String& method, juce::DynamicObject::Ptr params)
{
    ++documentSetupPending;
    send (method, params, [this] (const juce::var&, bool)
    {
        if (--documentSetupPending == 0 && deferredNavigation.isNotEmpty())
            navigate (std::exchange (deferredNavigation, {}));
    });
}

void ChromiumSession::evaluate (const juce::String& expression)
{
    send ("Runtime.evaluate", object ({ { "expression", expression } }));
}

void ChromiumSession::setViewport (int cssWidth, int cssHeight, double scale)
{
    if (window != 0)
        return; // the page's own window has the editor's size

    // Zero would switch the override off; the page always has at least one pixel.
    send ("Emulation.setDeviceMetricsOverride",
          object ({ { "width", juce::jmax (1, cssWidth) }, { "height", juce::jmax (1, cssHeight) },
                    { "deviceScaleFactor", scale }, { "mobile", false } }));

    // A screencast started at another size may send nothing more after the change: start it anew.
    if (screencasting)
    {
        send ("Page.stopScreencast");
        send ("Page.startScreencast", screencastParameters(), [this] (const juce::var&, bool ok)
        {
            if (ok)
                captureCurrentFrame();
        });
    }
}

void ChromiumSession::captureCurrentFrame()
{
    // A screencast sends frames when the page changes: a still page drawn before it started would
    // stay unseen. One picture of what the page shows now, unless a newer frame came meanwhile.
    const auto framesBefore = framesDelivered;
    send ("Page.captureScreenshot", object ({ { "format", "jpeg" }, { "quality", screencastQuality } }),
          [this, framesBefore] (const juce::var& result, bool ok)
          {
              if (! ok || framesDelivered != framesBefore)
                  return;
              if (auto frame = decodeFrame (result.getProperty ("data", {}).toString()); frame.isValid())
                  deliverFrame (frame);
          });
}

void ChromiumSession::deliverFrame (const juce::Image& frame)
{
    // Only a frame that was decoded makes an older picture still on its way stale.
    if (frame.isValid())
        ++framesDelivered;
    if (onFrame)
        onFrame (frame);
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

    if (browser == nullptr)
        return;

    if (pageSession.isNotEmpty())
    {
        browser->write ("Page.stopScreencast", {}, pageSession);
        browser->removePage (pageSession);
    }
    if (targetId.isNotEmpty())
    {
        browser->write ("Target.closeTarget", object ({ { "targetId", targetId } }), {});
    }

    // The last page takes the browser with it.
    auto last = std::move (browser);
    last.reset();
}

} // namespace brevanto::platform
