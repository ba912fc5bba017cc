#include "engine/AudioPluginProcessor.h"
#include "platform/system/ProcessTimes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Keeps one core busy in user mode until destroyed.
class BusyThread
{
public:
    BusyThread()
        : thread ([this]
          {
              volatile double x = 1.0;

              while (! stop.load (std::memory_order_relaxed))
                  x = x * 1.0000001 + 1.0e-9;
          })
    {
    }

    ~BusyThread()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

TEST (ProcessTimes, UserTimeGrowsWithWorkOnAnyThread)
{
    const auto before = getProcessUserSeconds();
    ASSERT_GE (before, 0.0);

    {
        BusyThread busy;
        const auto start = getProcessUserSeconds();

        while (getProcessUserSeconds() - start < 0.05)
            std::this_thread::yield();
    }

    EXPECT_GE (getProcessUserSeconds(), before + 0.05);
}

TEST (CpuIdleWait, ReturnsOnceTheProcessIsQuiet)
{
    const CpuIdleWait settings { std::chrono::milliseconds (20), 3, 0.015, std::chrono::milliseconds (2000) };
    EXPECT_TRUE (waitForCpuIdle (settings));
}

TEST (CpuIdleWait, GivesUpAfterItsMaximumWhileTheProcessStaysBusy)
{
    // Two busy threads and intervals long enough that, on a machine whose every core is loaded,
    // the scheduler still runs one of them in each interval.
    BusyThread busy, alsoBusy;
    const CpuIdleWait settings { std::chrono::milliseconds (50), 3, 0.001, std::chrono::milliseconds (400) };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (waitForCpuIdle (settings));

    // Bounded: never past the maximum by more than a scheduling delay.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
}
} // namespace
