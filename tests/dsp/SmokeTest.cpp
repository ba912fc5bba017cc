/*
 * Checks that a cleared two-channel buffer reads zero and that reading a sample allocates nothing.
 */
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include "support/AllocationCounter.h"

TEST (Smoke, BufferIsCleared)
{
    juce::AudioBuffer<float> b (2, 16);
    b.clear();
    brevanto::test::ScopedAllocationCounter counter;
    EXPECT_EQ (b.getSample (0, 0), 0.0f);
    EXPECT_EQ (counter.allocations(), 0u);
}
