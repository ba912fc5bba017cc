#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace brevanto::test
{

/** How a host treats its children's ends, for as long as this lives: it waits for them itself
    (the default disposition), ignores SIGCHLD (the kernel reaps them), sets SA_NOCLDWAIT, or
    has a thread of its own that reaps every child. */
class HostWayWithChildren
{
public:
    enum Kind { waitsItself, ignoresSigchld, noChildWait, reapsInAThread };

    explicit HostWayWithChildren (Kind kind)
    {
        ::sigaction (SIGCHLD, nullptr, &previous);
        if (kind == reapsInAThread)
        {
            reaper = std::thread ([this]
            {
                while (! stop)
                    if (::waitpid (-1, nullptr, WNOHANG) <= 0)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
            });
            return;
        }
        struct sigaction way {};
        way.sa_handler = kind == ignoresSigchld ? SIG_IGN : SIG_DFL;
        way.sa_flags = kind == noChildWait ? SA_NOCLDWAIT : 0;
        ::sigaction (SIGCHLD, &way, nullptr);
    }

    ~HostWayWithChildren()
    {
        stop = true;
        if (reaper.joinable())
            reaper.join();
        ::sigaction (SIGCHLD, &previous, nullptr);
    }

    HostWayWithChildren (const HostWayWithChildren&) = delete;
    HostWayWithChildren& operator= (const HostWayWithChildren&) = delete;

private:
    struct sigaction previous {};
    std::atomic<bool> stop { false };
    std::thread reaper;
};

} // namespace brevanto::test
