#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <mutex>
#include <utility>
#include <vector>

namespace brevanto::platform
{

/** How a child process ended, as far as this process could see. */
struct ChildExit
{
    enum class Kind
    {
        running,   // not ended yet
        exited,    // value: its exit status
        signalled, // value: the signal that ended it
        unknown    // ended, but its status went elsewhere (a host that reaps its own children, or ignores SIGCHLD)
    };

    Kind kind = Kind::running;
    int value = 0;

    bool ended() const noexcept { return kind != Kind::running; }
};

/**
    A child process of this one, watched through a pidfd, so that its end is seen under any
    SIGCHLD disposition: ignored, SA_NOCLDWAIT, or a host whose own thread reaps every child with
    waitpid(-1). Its status is read without reaping while it can be; once someone else has taken
    it, the child has still ended, its status is just unknown.

    Make it while the child cannot have ended yet (held before it runs), or from the pidfd that
    clone gave: a pid alone may name another process once its child has been reaped.
    Any thread.
*/
class ChildProcess
{
public:
    /** Watches the child with that id (its pidfd opened here). */
    explicit ChildProcess (pid_t pid);
    /** Watches the child through a pidfd that clone gave; takes the pidfd over (-1: none). */
    ChildProcess (pid_t pid, int pidfd);
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    pid_t processId() const noexcept { return pid; }

    /** Waits until the child has ended, at most that long; whether it has. */
    bool waitForEnd (int timeoutMs) const;

    /** How it ended, not reaping it; running while it runs. */
    ChildExit status();

    /** Notes the child's descendants as they are now, so that end() takes them too: a helper
        that left the child's group (a crash handler that forked itself away) is no longer its
        descendant once the child has gone. */
    void noteDescendants();

    /** Kills the child's process group (the child leads it) and the descendants noted with
        SIGKILL unless it was reaped here already, waits at most that long for them to go, and
        reaps the child. What it saw is kept: later calls return the same. */
    ChildExit end (int timeoutMs);

    /** Reaps the child if it has ended (not killing anything); how it ended. */
    ChildExit reapIfEnded();

private:
    ChildExit look (bool reap); // with lock held

    const pid_t pid;
    int pidfd = -1;
    std::mutex lock;
    ChildExit reaped;           // guarded by lock: set once this process reaped it, or saw it gone
    bool reapedHere = false;    // guarded by lock: its id may since have been given to another process
    bool killed = false;        // guarded by lock
    std::vector<int> noted;     // guarded by lock: pidfds of the descendants noted
};

/** A text that says how a browser process ended, for the log. */
juce::String describeBrowserExit (const ChildExit& exit);

/** What /proc/<pid>/stat holds after the command's closing parenthesis: state, parent, ...,
    user time (12th), system time (13th), ..., start time (20th); empty for a process that is
    not there. The last ") " counts: a process name may hold one. */
juce::StringArray processStatFields (pid_t pid);

/** When the process started, in clock ticks since boot: with the process id, it names a process
    that ran at some time, even after the id has been given to another. Empty when not running. */
juce::String processStartTime (pid_t pid);

} // namespace brevanto::platform
