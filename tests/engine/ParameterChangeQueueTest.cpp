#include "engine/ParameterChangeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using brevanto::ParameterChangeQueue;
constexpr int capacity = (int) ParameterChangeQueue::capacity;

// Pushes n changes numbered from `first` (the number is the value); returns how many were taken.
int pushNumbered (ParameterChangeQueue& queue, int first, int n)
{
    int taken = 0;
    for (int i = 0; i < n; ++i)
        taken += queue.push ({ 0, (float) (first + i) }) ? 1 : 0;
    return taken;
}

// Pops everything; returns the values in the order they came.
std::vector<int> popAll (ParameterChangeQueue& queue)
{
    std::vector<int> values;
    ParameterChangeQueue::Change change;
    while (queue.pop (change))
        values.push_back ((int) change.value);
    return values;
}

std::vector<int> numbered (int first, int n)
{
    std::vector<int> values;
    for (int i = 0; i < n; ++i)
        values.push_back (first + i);
    return values;
}

// Rounds of pushes and pops on one queue: how many each push round offers, how many it takes,
// and what the pops after it return.
struct QueueCase
{
    const char* name;
    std::vector<std::pair<int, int>> pushesOfferedTaken;  // per round
    std::vector<int> popsPerRound;                        // -1: pop everything
};

void PrintTo (const QueueCase& queueCase, std::ostream* os) { *os << queueCase.name; }

class ParameterChangeQueueCases : public ::testing::TestWithParam<QueueCase> {};

TEST_P (ParameterChangeQueueCases, KeepsOrderAndRefusesOnlyWhenFull)
{
    const auto& c = GetParam();
    auto queue = std::make_unique<ParameterChangeQueue>();
    std::deque<int> expected;  // what was taken and not yet popped, oldest first
    int nextPushed = 0;

    for (size_t round = 0; round < c.pushesOfferedTaken.size(); ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto [offered, taken] = c.pushesOfferedTaken[round];

        // Without pops in between, a full queue refuses the rest of the round.
        EXPECT_EQ (pushNumbered (*queue, nextPushed, offered), taken);
        for (int i = 0; i < taken; ++i)
            expected.push_back (nextPushed + i);
        nextPushed += offered;

        const auto pops = c.popsPerRound[round] < 0 ? (int) expected.size() : c.popsPerRound[round];
        ParameterChangeQueue::Change change;
        for (int i = 0; i < pops; ++i)
        {
            ASSERT_TRUE (queue->pop (change)) << "pop " << i;
            EXPECT_EQ ((int) change.value, expected.front());
            expected.pop_front();
        }

        if (expected.empty())
        {
            EXPECT_FALSE (queue->pop (change));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, ParameterChangeQueueCases, ::testing::Values (
    QueueCase { "Empty", { { 0, 0 } }, { -1 } },
    QueueCase { "One", { { 1, 1 } }, { -1 } },
    QueueCase { "Full", { { capacity, capacity } }, { -1 } },
    QueueCase { "OneBeyondFull", { { capacity + 1, capacity } }, { -1 } },
    // Half in, half out, then enough to wrap the ring several times over.
    QueueCase { "WrapAround", { { capacity / 2, capacity / 2 }, { capacity / 2, capacity / 2 },
                                { capacity / 2, capacity / 2 }, { capacity, 3 * capacity / 4 }, { 3, 3 } },
                              { capacity / 4, capacity / 2, capacity / 2, -1, -1 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ParameterChangeQueue, AFullQueueTakesAgainOnceAChangeIsPopped)
{
    auto queue = std::make_unique<ParameterChangeQueue>();
    ASSERT_EQ (pushNumbered (*queue, 0, capacity), capacity);
    EXPECT_FALSE (queue->push ({ 3, 99999.0f }));

    ParameterChangeQueue::Change change;
    ASSERT_TRUE (queue->pop (change));
    EXPECT_EQ (change.value, 0.0f);
    EXPECT_TRUE (queue->push ({ 5, (float) capacity }));

    const auto rest = popAll (*queue);
    EXPECT_EQ (rest, numbered (1, capacity));
    EXPECT_FALSE (queue->pop (change));
}

// Several producers and one consumer at once (a ThreadSanitizer build checks the sharing). A
// producer tries again while the queue is full: each producer's changes arrive in its own order,
// every one of them once.
TEST (ParameterChangeQueue, SeveralProducersAndOneConsumer)
{
    constexpr int producers = 4, changesEach = 5000;
    auto queue = std::make_unique<ParameterChangeQueue>();
    std::atomic<int> producersDone { 0 };

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back ([&, p]
        {
            for (int i = 0; i < changesEach; ++i)
                while (! queue->push ({ p, (float) i }))
                    std::this_thread::yield();
            ++producersDone;
        });
    }

    std::vector<int> lastSeen (producers, -1), received (producers, 0);
    bool inOrder = true;
    ParameterChangeQueue::Change change;

    const auto consume = [&]
    {
        while (queue->pop (change))
        {
            const auto p = (size_t) change.parameterIndex;
            inOrder = inOrder && (int) change.value > lastSeen[p];
            lastSeen[p] = (int) change.value;
            ++received[p];
        }
    };

    while (producersDone.load() < producers)
    {
        consume();
        std::this_thread::yield();
    }

    for (auto& t : threads)
        t.join();
    consume();

    EXPECT_TRUE (inOrder);
    EXPECT_EQ (received, std::vector<int> (producers, changesEach));
}
} // namespace
