#pragma once

#include <cstddef>
#include <ostream>

namespace brevanto::test
{
// What a counter saw. Read it once into one of these before checking it: a failed check's
// message is itself made on the heap.
struct HeapCalls
{
    std::size_t allocations = 0, releases = 0;

    bool operator== (const HeapCalls& other) const
    {
        return allocations == other.allocations && releases == other.releases;
    }
};

inline std::ostream& operator<< (std::ostream& os, const HeapCalls& calls)
{
    return os << calls.allocations << " allocations, " << calls.releases << " releases";
}

// Counts the heap calls that the calling thread makes while a ScopedAllocationCounter lives:
// allocations (malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign, valloc,
// pvalloc and every form of new) and releases (free of a pointer, realloc to nothing, and every
// form of delete). JUCE's containers allocate with malloc and realloc, so counting new alone
// would miss them.
//
// In a normal build the test support library puts its own malloc family, new and delete in
// front of glibc's (forwarding to it) in every program that links it; in a sanitizer build,
// where the sanitizer owns malloc and new, the sanitizer's allocator reports to hooks instead. The first counter of a
// program checks that malloc and free are seen, and fails the test when they are not.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    HeapCalls calls() const;

private:
    std::size_t allocationsAtStart, releasesAtStart;
    bool wasCounting;
};
} // namespace brevanto::test
