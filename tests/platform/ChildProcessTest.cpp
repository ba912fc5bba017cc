// A child's end as this process sees it, under each way a host may treat its children's ends,
// and the end of a child with its helpers, those that left its group too.

#include "platform/system/ChildProcess.h"

#include "support/HostWayWithChildren.h"
#include "support/LiveProcesses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using brevanto::platform::ChildExit;
using brevanto::platform::ChildProcess;
using HostWay = brevanto::test::HostWayWithChildren;

namespace
{

/** A child held until go() is called, when it exits with the status given. */
struct HeldChild
{
    explicit HeldChild (int status)
    {
        int ends[2];
        EXPECT_EQ (::pipe (ends), 0);
        pid = ::fork();
        if (pid == 0)
        {
            char byte;
            ::close (ends[1]);
            while (::read (ends[0], &byte, 1) < 0) {}
            ::_exit (status);
        }
        ::close (ends[0]);
        go = ends[1];
    }

    void release() { ::close (go); }

    pid_t pid;
    int go;
};

} // namespace

TEST (ChildProcess, SeesTheEndUnderEveryWayAHostTreatsItsChildrenAndSaysAStatusOnlyWhereItSawOne)
{
    enum class Status { itsOwn, unknown, either }; // either: whoever reaps first has it
    struct Case
    {
        const char* name;
        HostWay::Kind way;
        Status seen;
    };
    const Case cases[] = {
        { "the host waits for its children itself", HostWay::waitsItself, Status::itsOwn },
        { "SIGCHLD ignored", HostWay::ignoresSigchld, Status::unknown },
        { "a thread reaps every child", HostWay::reapsInAThread, Status::either },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostWay host (c.way);
        HeldChild child (3);
        ChildProcess watched (child.pid);

        EXPECT_FALSE (watched.waitForEnd (50));
        EXPECT_EQ (watched.status().kind, ChildExit::Kind::running);

        child.release();
        ASSERT_TRUE (watched.waitForEnd (10000));
        const auto seen = watched.status();
        ASSERT_TRUE (seen.ended());
        if (c.seen != Status::unknown && seen.kind == ChildExit::Kind::exited)
            EXPECT_EQ (seen.value, 3);
        else
            EXPECT_EQ (seen.kind, c.seen == Status::itsOwn ? ChildExit::Kind::exited : ChildExit::Kind::unknown);

        // Ending what has ended kills nothing more and says the same, or what reaping found.
        const auto ended = watched.end (1000);
        EXPECT_TRUE (ended.ended());
        EXPECT_EQ (watched.end (1000).kind, ended.kind);
        // A child the kernel reaps itself (SIGCHLD ignored) is seen to end a moment before its
        // entry in /proc goes; one that nobody reaped would stay for good.
        bool gone = false;
        for (int waited = 0; ! gone && waited < 5000; ++waited)
            if (! (gone = brevanto::test::processStatFields (child.pid).isEmpty()))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_TRUE (gone) << "neither running nor reaped";
    }
}

TEST (ChildProcess, EndingAChildTakesItsGroupAndTheHelpersNotedThatLeftIt)
{
    // The child leads a group, with a helper in it and one that made a session of its own (as a
    // crash handler that forks itself away does).
    const auto child = ::fork();
    if (child == 0)
    {
        ::setpgid (0, 0);
        if (::fork() == 0)
            for (;;)
                ::pause();
        if (::fork() == 0)
        {
            ::setsid();
            for (;;)
                ::pause();
        }
        for (;;)
            ::pause();
    }
    ::setpgid (child, child);
    ChildProcess watched (child);

    std::vector<int> helpers;
    for (int waited = 0; waited < 10000; waited += 10)
    {
        helpers.clear();
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
            if (const auto fields = brevanto::test::processStatFields (entry.getFileName().getIntValue());
                fields.size() > 1 && fields[1].getIntValue() == child)
                helpers.push_back (entry.getFileName().getIntValue());
        if (helpers.size() == 2 && brevanto::test::processStatFields (helpers[0])[3] != brevanto::test::processStatFields (helpers[1])[3])
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_EQ (helpers.size(), 2u) << "the helpers did not start";

    watched.noteDescendants();
    const auto ended = watched.end (5000);
    EXPECT_EQ (ended.kind, ChildExit::Kind::signalled);
    EXPECT_EQ (ended.value, SIGKILL);
    EXPECT_FALSE (brevanto::test::isLiveProcess (child));
    for (auto helper : helpers)
    {
        EXPECT_FALSE (brevanto::test::isLiveProcess (helper)) << "helper " << helper << " outlived the child";
        if (brevanto::test::isLiveProcess (helper))
            ::kill (helper, SIGKILL); // it would hold this program's output open for good
    }
}
