/*
 * Tests the allocation counter in four ways. A table of everyday heap users (JUCE containers, new
 * and delete, the C allocators) must each show at least one allocation and one release. A table of
 * single heap calls runs each call alone inside a count, with its setup and cleanup outside, and
 * expects exactly one call of the counted kind. Two more tests check that work within storage
 * reserved in advance counts nothing while freeing earlier memory counts one release, and that
 * another thread's calls are not counted. Each test reads calls() into a HeapCalls before checking
 * it.
 */
#include "support/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace
{
using brevanto::test::HeapCalls;
using brevanto::test::ScopedAllocationCounter;

// Keeps the compiler from dropping an allocation whose result is never used, or from knowing
// what a pointer holds (it turns a realloc of nothing into a malloc).
template <typename Pointer>
Pointer keep (Pointer pointer)
{
    // The empty asm takes the pointer in a register as both input and output and clobbers memory,
    // so the compiler must assume the value was read and may have changed. Without it an unused
    // malloc and free pair could be dropped, or realloc of a known null folded into malloc, and
    // the case would test the wrong function.
    asm volatile ("" : "+r" (pointer) : : "memory");
    return pointer;
}

// One entry of the first table; its name is also the gtest parameter name, through the naming
// lambda at the end of the instantiation.
struct HeapCase
{
    const char* name;
    std::function<void()> work;  // allocates and releases
};

// Lets gtest print the case by name instead of dumping the bytes of the std::function.
void PrintTo (const HeapCase& heapCase, std::ostream* os) { *os << heapCase.name; }

class AllocationCounterSees : public ::testing::TestWithParam<HeapCase> {};

TEST_P (AllocationCounterSees, EveryWayToTheHeap)
{
    const auto& heapCase = GetParam();
    ScopedAllocationCounter counter;
    heapCase.work();
    // Read once here, so the failure messages built by the checks below, which allocate while the
    // counter still lives, do not change what is checked.
    const auto calls = counter.calls();

    // Only more than zero is required, because how many calls a container makes depends on its
    // growth policy; the point is that the counter saw that path at all.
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
        // The block is freed when it goes out of scope at the end of the lambda, which gives the
        // release this case needs.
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
        // An alignment of 64 is above __STDCPP_DEFAULT_NEW_ALIGNMENT__ where that is 16, so new
        // and delete use their align_val_t forms here.
        delete keep (new Wide());
    } },
    HeapCase { "CAllocators", []
    {
        std::free (keep (std::calloc (10, 10)));
        std::free (keep (std::aligned_alloc (64, 128)));
        void* memory = nullptr;
        // ASSERT_EQ in this void lambda returns from the lambda on failure; 64 is a power of two
        // and a multiple of sizeof(void*), so the call is valid.
        ASSERT_EQ (posix_memalign (&memory, 64, 100), 0);
        std::free (keep (memory));
    } },
    HeapCase { "ReallocGrowing", []
    {
        auto* memory = keep (std::malloc (8));
        // The result replaces memory, so the free below releases whichever block realloc left,
        // moved or not.
        memory = keep (std::realloc (memory, 1 << 20));
        std::free (memory);
    } },
    HeapCase { "JuceString", [] { keep (juce::String ("a text longer than any small-string room").toRawUTF8()); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Each way to the heap on its own: one call inside the count, and whatever it needs to be
// well-formed (the memory it releases, the release of what it allocated) outside, so that a
// counter that missed this one function fails its case and no other case of this table (a
// counter blind to malloc or free fails every count anyway: it checks that it sees them).
enum class Counted { allocation, release };

struct SingleCall
{
    const char* name;
    Counted counted;
    std::function<void*()> before;         // outside the count: what the call works on
    std::function<void* (void*)> call;     // the one call; gives what is left to release
    std::function<void (void*)> after;     // outside the count
};

void PrintTo (const SingleCall& single, std::ostream* os) { *os << single.name; }

class AllocationCounterCounts : public ::testing::TestWithParam<SingleCall> {};

TEST_P (AllocationCounterCounts, EachHeapCallOnItsOwn)
{
    const auto& single = GetParam();
    // Runs before the counter exists, so the allocation a release case needs is not counted.
    auto* memory = single.before();
    HeapCalls calls;

    {
        ScopedAllocationCounter counter;
        // Release cases return nullptr here, so after() then frees nothing; allocation cases
        // return the block for after() to release.
        memory = single.call (memory);
        calls = counter.calls();
    }

    // The counter is already destroyed, so this cleanup is never counted.
    single.after (memory);

    // Only the counted kind is checked: a sanitizer's realloc moves the block, which is also a
    // release of the old one.
    if (single.counted == Counted::allocation)
        EXPECT_EQ (calls.allocations, 1u) << calls;
    else
        EXPECT_EQ (calls.releases, 1u) << calls;
}

struct alignas (64) Wide
{
    float lanes[16];
};

// Matches Wide's alignment, for the cases that call the aligned operator forms by name.
constexpr std::align_val_t wide { 64 };

// As before(), it means there is no memory to work on; as the result of call, it means there is
// nothing left to release.
void* nothing() { return nullptr; }
void releaseWithFree (void* memory) { std::free (memory); }
void* allocateWithMalloc() { return keep (std::malloc (40)); }

INSTANTIATE_TEST_SUITE_P (Counter, AllocationCounterCounts, ::testing::Values (
    SingleCall { "Malloc", Counted::allocation, nothing,
                 [] (void*) { return keep (std::malloc (40)); }, releaseWithFree },
    SingleCall { "Calloc", Counted::allocation, nothing,
                 [] (void*) { return keep (std::calloc (5, 8)); }, releaseWithFree },
    SingleCall { "ReallocGrowing", Counted::allocation, allocateWithMalloc,
                 [] (void* memory) { return keep (std::realloc (memory, 1 << 20)); }, releaseWithFree },
    SingleCall { "ReallocOfNothing", Counted::allocation, nothing,
                 [] (void*) { return keep (std::realloc (keep<void*> (nullptr), 40)); }, releaseWithFree },
    SingleCall { "ReallocToNothing", Counted::release, allocateWithMalloc,
                 [] (void* memory) { return keep (std::realloc (memory, 0)); }, releaseWithFree },
    SingleCall { "AlignedAlloc", Counted::allocation, nothing,
                 [] (void*) { return keep (std::aligned_alloc (64, 128)); }, releaseWithFree },
    SingleCall { "PosixMemalign", Counted::allocation, nothing, [] (void*)
    {
        void* memory = nullptr;
        return posix_memalign (&memory, 64, 100) == 0 ? keep (memory) : nullptr;
    }, releaseWithFree },
    SingleCall { "Memalign", Counted::allocation, nothing,
                 [] (void*) { return keep (memalign (64, 100)); }, releaseWithFree },
    SingleCall { "Valloc", Counted::allocation, nothing,
                 [] (void*) { return keep (valloc (100)); }, releaseWithFree },
    SingleCall { "Pvalloc", Counted::allocation, nothing,
                 [] (void*) { return keep (pvalloc (100)); }, releaseWithFree },
    SingleCall { "Free", Counted::release, allocateWithMalloc,
                 [] (void* memory) { std::free (memory); return nothing(); }, releaseWithFree },
    SingleCall { "New", Counted::allocation, nothing,
                 [] (void*) -> void* { return keep (new int (1)); },
                 [] (void* memory) { delete static_cast<int*> (memory); } },
    SingleCall { "NewArray", Counted::allocation, nothing,
                 [] (void*) -> void* { return keep (new char[40]); },
                 [] (void* memory) { delete[] static_cast<char*> (memory); } },
    SingleCall { "NewAligned", Counted::allocation, nothing,
                 [] (void*) -> void* { return keep (new Wide()); },
                 [] (void* memory) { delete static_cast<Wide*> (memory); } },
    SingleCall { "NewWithoutThrowing", Counted::allocation, nothing,
                 [] (void*) -> void* { return keep (new (std::nothrow) int (1)); },
                 [] (void* memory) { delete static_cast<int*> (memory); } },
    SingleCall { "Delete", Counted::release, [] () -> void* { return keep (new int (1)); },
                 [] (void* memory) { delete static_cast<int*> (memory); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteArray", Counted::release, [] () -> void* { return keep (new char[40]); },
                 [] (void* memory) { delete[] static_cast<char*> (memory); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteAligned", Counted::release, [] () -> void* { return keep (new Wide()); },
                 [] (void* memory) { delete static_cast<Wide*> (memory); return nothing(); }, releaseWithFree },
    // The forms that no expression of this compiler's calls here, called by name.
    SingleCall { "NewArrayAligned", Counted::allocation, nothing,
                 [] (void*) { return keep (::operator new[] (128, wide)); },
                 [] (void* memory) { ::operator delete[] (memory, wide); } },
    SingleCall { "NewArrayWithoutThrowing", Counted::allocation, nothing,
                 [] (void*) { return keep (::operator new[] (40, std::nothrow)); },
                 [] (void* memory) { ::operator delete[] (memory); } },
    SingleCall { "NewAlignedWithoutThrowing", Counted::allocation, nothing,
                 [] (void*) { return keep (::operator new (128, wide, std::nothrow)); },
                 [] (void* memory) { ::operator delete (memory, wide); } },
    SingleCall { "NewArrayAlignedWithoutThrowing", Counted::allocation, nothing,
                 [] (void*) { return keep (::operator new[] (128, wide, std::nothrow)); },
                 [] (void* memory) { ::operator delete[] (memory, wide); } },
    SingleCall { "DeleteUnsized", Counted::release, [] { return keep (::operator new (40)); },
                 [] (void* memory) { ::operator delete (memory); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteArraySized", Counted::release, [] { return keep (::operator new[] (40)); },
                 [] (void* memory) { ::operator delete[] (memory, 40); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteAlignedUnsized", Counted::release, [] { return keep (::operator new (128, wide)); },
                 [] (void* memory) { ::operator delete (memory, wide); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteArrayAligned", Counted::release, [] { return keep (::operator new[] (128, wide)); },
                 [] (void* memory) { ::operator delete[] (memory, wide); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteArraySizedAligned", Counted::release, [] { return keep (::operator new[] (128, wide)); },
                 [] (void* memory) { ::operator delete[] (memory, 128, wide); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteWithoutThrowing", Counted::release, [] { return keep (::operator new (40)); },
                 [] (void* memory) { ::operator delete (memory, std::nothrow); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteArrayWithoutThrowing", Counted::release, [] { return keep (::operator new[] (40)); },
                 [] (void* memory) { ::operator delete[] (memory, std::nothrow); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteAlignedWithoutThrowing", Counted::release, [] { return keep (::operator new (128, wide)); },
                 [] (void* memory) { ::operator delete (memory, wide, std::nothrow); return nothing(); }, releaseWithFree },
    SingleCall { "DeleteArrayAlignedWithoutThrowing", Counted::release, [] { return keep (::operator new[] (128, wide)); },
                 [] (void* memory) { ::operator delete[] (memory, wide, std::nothrow); return nothing(); }, releaseWithFree }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Work within room reserved beforehand, as the audio thread does it, counts nothing; freeing
// what was allocated before the count is a release all the same.
TEST (AllocationCounter, WorkWithinReservedRoomCountsNothingAndAFreeIsARelease)
{
    juce::MidiBuffer midi;
    juce::Array<int> values;
    // Storage is reserved before the counter starts, so the adds below fit without growing: 1000
    // ints are reserved for the 1000 adds.
    midi.ensureSize (4096);
    values.ensureStorageAllocated (1000);
    auto owned = std::make_unique<int> (1);

    {
        ScopedAllocationCounter counter;

        for (int i = 0; i < 100; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 1), i);

        for (int i = 0; i < 1000; ++i)
            values.add (i);

        // Both clears must also keep their storage for withinRoom to come out as zero.
        midi.clear();
        values.clearQuick();
        const auto withinRoom = counter.calls();

        // This int was allocated before the count started; its release still counts, giving 0
        // allocations and 1 release.
        owned.reset();
        const auto afterRelease = counter.calls();

        EXPECT_EQ (withinRoom, HeapCalls {});
        EXPECT_EQ (afterRelease, (HeapCalls { 0, 1 }));
    }
}

// Only the counting thread's calls count: another thread allocating meanwhile adds nothing.
TEST (AllocationCounter, CountsOnlyTheThreadThatCounts)
{
    // go makes the other thread start only once the counter is live; done makes the read wait
    // until all 1000 new and delete pairs have happened, so they fall inside the counting window.
    std::atomic<bool> go { false }, done { false };

    // The thread is started before the counter exists, since starting a thread may allocate on the
    // thread that starts it.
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

        // Waiting by yielding on an atomic makes no heap calls on this thread, so any count here
        // would have to come from the other thread.
        while (! done.load())
            std::this_thread::yield();

        calls = counter.calls();
    }

    // Joined only after the counter is gone, so nothing done to end the thread falls inside the
    // count.
    other.join();
    EXPECT_EQ (calls, HeapCalls {});
}
} // namespace
