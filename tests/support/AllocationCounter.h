#pragma once

#include <cstddef>

namespace brevanto::test
{
// Counts heap allocations made by the calling thread while a ScopedAllocationCounter lives.
// The test programs replace the global operator new, so JUCE's and the standard library's
// allocations are counted too.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    std::size_t allocations() const;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace brevanto::test
