/*
 * Watches and ends a child process by pidfd where the kernel offers one, else by pid through
 * waitid. Descendants read from /proc are kept as pidfds of their own, so end() can still kill
 * helpers that left the child's group. end() signals the group, the child and each noted
 * descendant once, waits for them within one deadline, then reaps. Once reaped, the exit status is
 * cached, since the kernel reports it only once.
 */
#include "platform/system/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#ifndef P_PIDFD
 // The waitid id type that names a process by pidfd, defined here when the C library headers
 // predate it.
 #define P_PIDFD 3
#endif

namespace brevanto::platform
{

namespace
{
int openPidfd (pid_t pid)
{
   #ifdef SYS_pidfd_open
    // -1 when the call fails or is unknown: a child then falls back to waiting by pid, and
    // noteDescendants skips that descendant.
    return static_cast<int> (::syscall (SYS_pidfd_open, pid, 0));
   #else
    juce::ignoreUnused (pid);
    return -1;
   #endif
}

bool sendSignal (int pidfd, pid_t pid, int signal)
{
   #ifdef SYS_pidfd_send_signal
    // A pidfd signals only the process it was opened for, even after its pid is reused; noted
    // descendants pass pid 0, so without pidfd signalling nothing is sent to them.
    if (pidfd >= 0)
        return ::syscall (SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
   #endif
    return pid > 0 && ::kill (pid, signal) == 0;
}
} // namespace

ChildProcess::ChildProcess (pid_t processId) : ChildProcess (processId, openPidfd (processId)) {}

ChildProcess::ChildProcess (pid_t processId, int fd) : pid (processId), pidfd (fd) {}

ChildProcess::~ChildProcess()
{
    if (pidfd >= 0)
        ::close (pidfd);
    for (auto fd : noted)
        ::close (fd);
}

namespace
{
/** Every descendant of the process, as /proc lists each thread's children. */
std::vector<pid_t> descendantsOf (pid_t pid)
{
    std::vector<pid_t> found, pending { pid };
    // Depth-first, each found id searched in turn, capped at 4096 ids so a tree that keeps forking
    // cannot hold the loop.
    while (! pending.empty() && found.size() < 4096)
    {
        const auto parent = pending.back();
        pending.pop_back();
        for (const auto& task : juce::File ("/proc/" + juce::String (parent) + "/task").findChildFiles (juce::File::findDirectories, false))
            for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", {}))
                if (const auto id = static_cast<pid_t> (child.getIntValue()); id > 0)
                {
                    found.push_back (id);
                    pending.push_back (id);
                }
    }
    return found;
}
} // namespace

void ChildProcess::noteDescendants()
{
    std::lock_guard<std::mutex> guard (lock);
    // After end() has signalled, or once the child is reaped and its pid may be reused, no more
    // descendants are noted.
    if (killed || reaped.ended())
        return;
    for (const auto id : descendantsOf (pid))
        if (const auto fd = openPidfd (id); fd >= 0)
            noted.push_back (fd);
}

bool ChildProcess::waitForEnd (int timeoutMs) const
{
    if (pidfd >= 0)
    {
        // Readable once the process has ended, whoever reaps it.
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));
        for (;;)
        {
            pollfd ended { pidfd, POLLIN, 0 };
            // Clamped at zero: with the deadline at 1000 and the clock at 1200 this gives 0, a
            // poll that does not wait, rather than a wrapped unsigned value.
            const auto left = static_cast<int> (deadline - juce::jmin (deadline, juce::Time::getMillisecondCounter()));
            const auto got = ::poll (&ended, 1, left);
            if (got > 0)
                return true;
            if (got == 0 || errno != EINTR)
                return false;
        }
    }

    // Kernels before 5.3 have no pidfd: look now and then, the status left in place.
    for (int waited = 0;; waited += 10)
    {
        siginfo_t info {};
        // WNOWAIT leaves the status for look() to read. ECHILD means it is no longer this
        // process's child, so it has ended. Checking every 10 ms, a 500 ms timeout makes 51
        // checks.
        const auto found = ::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((found == 0 && info.si_pid == pid) || (found < 0 && errno == ECHILD))
            return true;
        if (waited >= timeoutMs)
            return false;
        ::usleep (10 * 1000);
    }
}

ChildExit ChildProcess::look (bool reap)
{
    if (reaped.ended())
        return reaped;

    siginfo_t info {};
    const int flags = WEXITED | WNOHANG | (reap ? 0 : WNOWAIT);
    int found;
    do
        found = pidfd >= 0 ? ::waitid (static_cast<idtype_t> (P_PIDFD), static_cast<id_t> (pidfd), &info, flags)
                           : ::waitid (P_PID, static_cast<id_t> (pid), &info, flags);
    while (found < 0 && errno == EINTR);

    if (found < 0)
    {
        // Not a child of this process any more: it ended, and its status went to another reaper.
        reaped = { ChildExit::Kind::unknown, 0 };
        return reaped;
    }
    if (info.si_pid == 0)
        return {};

    const ChildExit exit { info.si_code == CLD_EXITED ? ChildExit::Kind::exited : ChildExit::Kind::signalled, info.si_status };
    if (reap)
    {
        reaped = exit;
        // reapedHere tells end() the pid is gone for good, so later calls return the cached status
        // without signalling.
        reapedHere = true;
    }
    return exit;
}

ChildExit ChildProcess::status()
{
    std::lock_guard<std::mutex> guard (lock);
    return look (false);
}

ChildExit ChildProcess::end (int timeoutMs)
{
    std::lock_guard<std::mutex> guard (lock);
    if (reapedHere)
        return reaped;

    // Until the child is reaped here its id, and so its group's, is still its own. Reaped
    // elsewhere, the group's id stays in use only while helpers in it live, which are what the
    // signal is for; ids are handed out in a cycle, so it is not another's within this moment.
    if (! std::exchange (killed, true))
    {
        const auto group = ::getpgid (pid);
        // The group is signalled while it still bears the child's id; ESRCH means the leader was
        // reaped elsewhere, yet helpers may still hold the group.
        if (group == pid || (group < 0 && errno == ESRCH))
            ::kill (-pid, SIGKILL);
        sendSignal (pidfd, pid, SIGKILL);
        for (auto fd : noted)
            sendSignal (fd, 0, SIGKILL);
    }

    // One deadline covers the child and every noted descendant, so end() waits about timeoutMs in
    // all.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));
    waitForEnd (timeoutMs);
    for (auto fd : noted)
    {
        pollfd ended { fd, POLLIN, 0 };
        ::poll (&ended, 1, static_cast<int> (deadline - juce::jmin (deadline, juce::Time::getMillisecondCounter())));
        ::close (fd);
    }
    noted.clear();
    // Reaps the child if it has ended, so no zombie stays; one still running past the deadline
    // stays unreaped.
    return look (true);
}

ChildExit ChildProcess::reapIfEnded()
{
    std::lock_guard<std::mutex> guard (lock);
    return look (true);
}

juce::String describeBrowserExit (const ChildExit& exit)
{
    switch (exit.kind)
    {
        case ChildExit::Kind::exited:    return "the browser exited with status " + juce::String (exit.value);
        case ChildExit::Kind::signalled: return "the browser was ended by signal " + juce::String (exit.value);
        case ChildExit::Kind::unknown:   return "the browser ended (its status went to another reaper of this process's children)";
        case ChildExit::Kind::running:   break;
    }
    return {};
}

juce::StringArray processStatFields (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (! stat.containsChar (')'))
        return {};
    // The command name in parentheses may hold spaces or ')', so fields are split only after the
    // last ')', starting at the state field.
    return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trimStart(), " ", "");
}

juce::String processStartTime (pid_t pid)
{
    // Index 19 here is stat's field 22, the start time in clock ticks since boot; empty when the
    // process is gone.
    return processStatFields (pid)[19];
}

} // namespace brevanto::platform
