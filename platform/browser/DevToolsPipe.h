#pragma once

#include "platform/system/ChildProcess.h"

#include <juce_events/juce_events.h>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace brevanto::platform
{

/**
    A browser process and its DevTools pipe (--remote-debugging-pipe: the process reads commands
    on fd 3 and writes on fd 4, each message NUL-terminated JSON). It knows commands, replies and
    events; what the browser is for is its owner's business.

    A reader thread takes the browser's messages. The owner may take some of them there (for work
    that should not wait for the message thread); everything else, and the end of the stream,
    arrives on the message thread in the order the browser sent it.
*/
class DevToolsPipe : public std::enable_shared_from_this<DevToolsPipe>
{
public:
    using Reply = std::function<void (const juce::var& result, bool succeeded)>;

    /** Starts the program (arguments[0] is its path) in a process group of its own, held before
        it runs until run() is called, so that its owner can watch for it first. The environment
        is this process's with the given variables set. Null when it cannot be started. Call on
        the message thread. */
    static std::shared_ptr<DevToolsPipe> launch (const juce::StringArray& arguments,
                                                 const juce::StringPairArray& environment = {});

    ~DevToolsPipe();

    /** Reader thread: a message it returns true for goes no further. Set before run(). */
    std::function<bool (const juce::var& message)> onReaderThread;
    /** Message thread: every message that is not a reply. */
    std::function<void (const juce::var& message)> onEvent;
    /** Message thread, once: the browser went away (why says how); its processes are ended and
        reaped by then. Unanswered replies are dropped before it is called. */
    std::function<void (const juce::String& why)> onExit;

    /** Lets the program run and starts reading. */
    void run();

    /** Any thread. The command's id, or -1 when it could not be written. */
    int write (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId);

    /** Message thread: writes the command and keeps its reply handler until the reply comes. */
    void send (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId, Reply reply);

    /** Asks the browser to close, then ends its process group and reaps it, waiting no longer
        than the browser takes to go (at most closeDeadlineMs for a browser that stays). Safe to
        call twice. */
    void close();

    pid_t processId() const noexcept { return pid; }
    bool isOpen() const noexcept { return open && ! unresponsive; }

    /** Browser processes started and not yet closed, in this program. */
    static int running() noexcept { return runningCount; }

private:
    DevToolsPipe (pid_t processId, int socketFd, int goFd);

    // How long a browser asked to close may take to go before it is killed.
    static constexpr int closeDeadlineMs = 2000;
    // How long a browser whose pipe closed may take to end by itself, its status to be seen.
    static constexpr int endAfterPipeMs = 500;

    void readLoop();
    void post (std::function<void (DevToolsPipe&)> work);
    void handleOnMessageThread (const juce::var& message);
    void giveUpOnUnresponsiveBrowser(); // with writeLock held
    juce::String howItEnded();

    // Long enough for a browser busy starting a page; a write waits no longer for it to read.
    static constexpr juce::uint32 writeDeadlineMs = 5000;

    static std::atomic<int> runningCount;

    pid_t pid;
    ChildProcess process;            // watched from before it runs: it cannot have been reaped
    int socket;
    int go;                          // the child waits for a byte on it before it runs the program
    std::thread reader;
    std::mutex writeLock;
    std::atomic<int> nextId { 1 };
    std::atomic<bool> open { true };
    std::atomic<bool> unresponsive { false };
    std::map<int, Reply> replies;    // message thread
};

/** Whether the DevTools traces are on (BREVANTO_WEBVIEW_TRACE): the browser's own output is kept
    and every message is printed, for diagnosing a web view that stays blank. */
bool devToolsTracing();

} // namespace brevanto::platform
