#include "platform/browser/DevToolsPipe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace brevanto::platform
{

std::atomic<int> DevToolsPipe::runningCount { 0 };

bool devToolsTracing()
{
    static const bool on = juce::SystemStats::getEnvironmentVariable ("BREVANTO_WEBVIEW_TRACE", {}).isNotEmpty();
    return on;
}

std::shared_ptr<DevToolsPipe> DevToolsPipe::launch (const juce::StringArray& arguments, const juce::StringPairArray& environment)
{
    if (arguments.isEmpty())
        return nullptr;

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> storage;
    for (auto& a : arguments)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    std::vector<std::string> variables;
    for (auto** v = environ; v != nullptr && *v != nullptr; ++v)
        if (! environment.containsKey (juce::String (*v).upToFirstOccurrenceOf ("=", false, false)))
            variables.emplace_back (*v);
    for (auto& name : environment.getAllKeys())
        variables.push_back ((name + "=" + environment[name]).toStdString());
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    int ends[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;

    int goPipe[2];
    if (::pipe2 (goPipe, O_CLOEXEC) != 0)
    {
        ::close (ends[0]);
        ::close (ends[1]);
        return nullptr;
    }

    const bool trace = devToolsTracing();
    const auto parent = ::getpid();
    const auto child = ::fork();

    if (child < 0)
    {
        for (int fd : { ends[0], ends[1], goPipe[0], goPipe[1] })
            ::close (fd);
        return nullptr;
    }

    if (child == 0)
    {
        // Its own process group, so that closing takes the browser's helpers too; and it dies
        // with the thread that started it, should the host go without closing the editor.
        ::setpgid (0, 0);
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        // Helpers that fork themselves away from the browser (its crash handler) stay its
        // descendants, where closing can find them, rather than becoming init's.
        ::prctl (PR_SET_CHILD_SUBREAPER, 1);
        if (::getppid() != parent)
            ::_exit (1);

        ::close (goPipe[1]);
        char started = 0;
        while (::read (goPipe[0], &started, 1) < 0 && errno == EINTR) {}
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
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    ::setpgid (child, child);
    ::close (ends[1]);
    ::close (goPipe[0]);
    return std::shared_ptr<DevToolsPipe> (new DevToolsPipe (child, ends[0], goPipe[1]));
}

DevToolsPipe::DevToolsPipe (pid_t processId, int socketFd, int goFd)
    : pid (processId), process (processId), socket (socketFd), go (goFd)
{
    ++runningCount;
}

DevToolsPipe::~DevToolsPipe()
{
    close();
}

void DevToolsPipe::run()
{
    if (go < 0)
        return;
    const char started = 1;
    while (::write (go, &started, 1) < 0 && errno == EINTR) {}
    ::close (std::exchange (go, -1));
    // The reader holds no reference: the pipe is closed, and the reader joined, by its owner.
    reader = std::thread ([this] { readLoop(); });
}

void DevToolsPipe::post (std::function<void (DevToolsPipe&)> work)
{
    juce::MessageManager::callAsync ([weak = weak_from_this(), work = std::move (work)]
    {
        if (auto self = weak.lock(); self != nullptr && self->open)
            work (*self);
    });
}

void DevToolsPipe::readLoop()
{
    juce::MemoryBlock pending;
    bool heardFrom = false;

    for (;;)
    {
        char buffer[65536];
        const auto got = ::recv (socket, buffer, sizeof (buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;

        pending.append (buffer, static_cast<size_t> (got));

        // Its helpers are up by the time it speaks: noted now, a crash handler that left the
        // browser's group is ended with it even when the browser dies first.
        if (! std::exchange (heardFrom, true))
            process.noteDescendants();

        auto* data = static_cast<const char*> (pending.getData());
        size_t start = 0;
        for (size_t i = 0; i < pending.getSize(); ++i)
        {
            if (data[i] != '\0')
                continue;

            const auto text = juce::String::fromUTF8 (data + start, static_cast<int> (i - start));
            if (devToolsTracing())
                std::fprintf (stderr, "<- %s\n", text.substring (0, 300).toRawUTF8());
            auto message = juce::JSON::parse (text);
            start = i + 1;

            if (! message.isObject() || (onReaderThread && onReaderThread (message)))
                continue;
            post ([message] (DevToolsPipe& self) { self.handleOnMessageThread (message); });
        }

        if (start > 0)
            pending.removeSection (0, start);
    }

    // Found out here, where waiting a little for the process holds up nobody; what is left of
    // it is ended and reaped at once, so that no dead browser stays a zombie while its owner
    // decides what to do. A pipe being closed is reaped by its closer.
    const auto why = open ? howItEnded() : juce::String ("the browser was closed");
    if (open)
        process.end (closeDeadlineMs);
    post ([why] (DevToolsPipe& self)
    {
        // The owner hears of it once; the replies that will never come are let go first, as what
        // they hold may hold the owner.
        self.open = false;
        const auto unanswered = std::move (self.replies);
        self.replies.clear();
        if (auto exited = std::exchange (self.onExit, nullptr))
            exited (why);
    });
}

juce::String DevToolsPipe::howItEnded()
{
    // Looked at without reaping: until it is reaped, the group id stays the leader's.
    if (process.waitForEnd (endAfterPipeMs))
        if (const auto why = describeBrowserExit (process.status()); why.isNotEmpty())
            return why;
    return unresponsive ? "the browser stopped reading its commands" : "the browser closed its DevTools pipe";
}

void DevToolsPipe::handleOnMessageThread (const juce::var& message)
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
    if (onEvent)
        onEvent (message);
}

void DevToolsPipe::send (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId, Reply reply)
{
    if (! open)
        return;
    const int id = write (method, params, sessionId);
    if (id > 0 && reply)
        replies[id] = std::move (reply);
}

int DevToolsPipe::write (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId)
{
    const int id = nextId++;
    auto envelope = juce::DynamicObject::Ptr (new juce::DynamicObject());
    envelope->setProperty ("id", id);
    envelope->setProperty ("method", method);
    envelope->setProperty ("params", params != nullptr ? juce::var (params.get()) : juce::var (new juce::DynamicObject()));
    if (sessionId.isNotEmpty())
        envelope->setProperty ("sessionId", sessionId);

    const auto text = juce::JSON::toString (juce::var (envelope.get()), true).toStdString();
    if (devToolsTracing())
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

void DevToolsPipe::giveUpOnUnresponsiveBrowser()
{
    // The reader then meets the end of the stream, ends what is left and tells the owner, as
    // for a crash.
    unresponsive = true;
    ::shutdown (socket, SHUT_RDWR);
}

void DevToolsPipe::close()
{
    if (socket < 0)
        return;
    open = false;

    if (go >= 0)
    {
        // Never let run: the child exits when its end of the pipe closes.
        ::close (std::exchange (go, -1));
    }

    // Ask politely first: a browser that closes itself flushes its profile. One that cannot be
    // asked is not waited for.
    process.noteDescendants(); // before they could leave with the browser
    const bool asked = reader.joinable() && write ("Browser.close", {}, {}) > 0;
    if (asked)
        process.waitForEnd (closeDeadlineMs);

    // Every helper goes with it.
    process.end (closeDeadlineMs);

    ::shutdown (socket, SHUT_RDWR);
    if (reader.joinable())
        reader.join();
    ::close (std::exchange (socket, -1));
    replies.clear();
    --runningCount;
}

} // namespace brevanto::platform
