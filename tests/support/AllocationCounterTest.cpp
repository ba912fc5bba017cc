#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using brevanto::test::HeapCalls;
using brevanto::test::ScopedAllocationCounter;

// Keeps the compiler from dropping an allocation whose result is never used.
template <typename Pointer>
Pointer keep (Pointer pointer)
{
    asm volatile ("" : : "g" (pointer) : "memory");
    return pointer;
}

struct HeapCase
{
    const char* name;
    std::function<void()> work;  // allocates and releases
};

void PrintTo (const HeapCase& heapCase, std::ostream* os) { *os << heapCase.name; }

class AllocationCounterSees : public ::testing::TestWithParam<HeapCase> {};

TEST_P (AllocationCounterSees, EveryWayToTheHeap)
{
    const auto& heapCase = GetParam();
    ScopedAllocationCounter counter;
    heapCase.work();
    const auto calls = counter.calls();

    EXPECT_GT (calls.allocations, 0u) << calls;
    EXPECT_GT (calls.releases, 0u) << calls;
}

INSTANTIATE_TEST_SUITE_P (Counter, AllocationCounterSees, ::testing::Values (
    HeapCase { "MidiBufferAddingAThousandEvents", []
    {
        juce::MidiBuffer midi;
        for (int i = 0; i < 1000; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 1), i);
        keep (midi.data.begin());
    } },
    HeapCase { "JuceArrayGrowing", []
    {
        juce::Array<int> values;
        for (int i = 0; i < 1000; ++i)
            values.add (i);
        keep (values.begin());
    } },
    HeapCase { "HeapBlock", []
    {
        juce::HeapBlock<float> block ((size_t) 4096, true);
        keep (block.get());
    } },
    HeapCase { "AudioBuffer", []
    {
        juce::AudioBuffer<float> audio (2, 512);
        keep (audio.getWritePointer (0));
    } },
    HeapCase { "NewAndDelete", [] { delete keep (new std::vector<int> (100)); } },
    HeapCase { "AlignedNew", []
    {
        struct alignas (64) Wide { float lanes[16]; };
        delete keep (new Wide());
    } },
    HeapCase { "CAllocators", []
    {
        std::free (keep (std::calloc (10, 10)));
        std::free (keep (std::aligned_alloc (64, 128)));
        void* memory = nullptr;
        ASSERT_EQ (posix_memalign (&memory, 64, 100), 0);
        std::free (keep (memory));
    } },
    HeapCase { "ReallocGrowing", []
    {
        auto* memory = keep (std::malloc (8));
        memory = keep (std::realloc (memory, 1 << 20));
        std::free (memory);
    } },
    HeapCase { "JuceString", [] { keep (juce::String ("a text longer than any small-string room").toRawUTF8()); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Work within room reserved beforehand, as the audio thread does it, counts nothing; freeing
// what was allocated before the count is a release all the same.
TEST (AllocationCounter, WorkWithinReservedRoomCountsNothingAndAFreeIsARelease)
{
    juce::MidiBuffer midi;
    juce::Array<int> values;
    midi.ensureSize (4096);
    values.ensureStorageAllocated (1000);
    auto owned = std::make_unique<int> (1);

    {
        ScopedAllocationCounter counter;

        for (int i = 0; i < 100; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 1), i);

        for (int i = 0; i < 1000; ++i)
            values.add (i);

        midi.clear();
        values.clearQuick();
        const auto withinRoom = counter.calls();

        owned.reset();
        const auto afterRelease = counter.calls();

        EXPECT_EQ (withinRoom, HeapCalls {});
        EXPECT_EQ (afterRelease, (HeapCalls { 0, 1 }));
    }
}

// Only the counting thread's calls count: another thread allocating meanwhile adds nothing.
TEST (AllocationCounter, CountsOnlyTheThreadThatCounts)
{
    std::atomic<bool> go { false }, done { false };

    std::thread other ([&]
    {
        while (! go.load())
            std::this_thread::yield();

        for (int i = 0; i < 1000; ++i)
            delete keep (new int (i));

        done = true;
    });

    HeapCalls calls;

    {
        ScopedAllocationCounter counter;
        go = true;

        while (! done.load())
            std::this_thread::yield();

        calls = counter.calls();
    }

    other.join();
    EXPECT_EQ (calls, HeapCalls {});
}
} // namespace
