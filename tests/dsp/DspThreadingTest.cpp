#include "dsp/ErosionProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
struct StereoBlock
{
    explicit StereoBlock (int numSamples) : left ((size_t) numSamples), right ((size_t) numSamples) {}

    void fill (float phase)
    {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.5f * std::sin (phase + 0.05f * (float) i);
    }

    void runThrough (brevanto::ErosionProcessor& erosion, int numSamples)
    {
        float* channels[] = { left.data(), right.data() };
        erosion.process (channels, channels, numSamples, 2, 2);
    }

    std::vector<float> left, right;
};
} // namespace

// Host and message threads change every parameter and the Power switch while blocks run.
// Under ThreadSanitizer this is the race test; in the normal build it checks the output stays sane.
TEST (DspThreading, SettersAndPowerFromOtherThreadsWhileProcessing)
{
    brevanto::ErosionProcessor erosion;
    erosion.prepare (juce::dsp::ProcessSpec { 48000.0, 256, 2 });

    std::atomic<bool> running { true };
    auto hammer = [&] (int seed)
    {
        juce::Random random (seed);
        while (running.load())
        {
            erosion.setNoiseFrequency (300.0f + random.nextFloat() * 17700.0f);
            erosion.setToneFrequency (300.0f + random.nextFloat() * 17700.0f);
            erosion.setNoiseShape (0.1f + random.nextFloat() * 2.4f);
            erosion.setToneShape (0.1f + random.nextFloat() * 2.4f);
            erosion.setNoiseAmount (random.nextFloat() * 200.0f);
            erosion.setToneAmount (random.nextFloat() * 200.0f);
            erosion.setUseStereoNoise (random.nextBool());
            erosion.setEnabled (random.nextInt (4) != 0);
            (void) erosion.getNoiseQ();
            (void) erosion.isEnabled();
            std::this_thread::yield();
        }
    };

    std::thread host (hammer, 1), message (hammer, 2);

    StereoBlock block (256);
    bool finite = true;
    for (int i = 0; i < 3000; ++i)
    {
        block.fill ((float) i);
        block.runThrough (erosion, 1 + i % 256);
        finite = finite && std::isfinite (block.left[0]) && std::isfinite (block.right[0]);
    }

    running = false;
    host.join();
    message.join();
    EXPECT_TRUE (finite);
}

// The audio thread never allocates: steady blocks, ramps both ways, blocks larger than prepared,
// and setters called on the audio thread itself (hosts deliver automation there).
TEST (DspThreading, ProcessingAllocatesNothing)
{
    brevanto::ErosionProcessor erosion;
    erosion.prepare (juce::dsp::ProcessSpec { 44100.0, 128, 2 });
    StereoBlock block (1000);
    block.fill (0.0f);
    block.runThrough (erosion, 128); // warm-up outside the count

    brevanto::test::ScopedAllocationCounter counter;

    for (int i = 0; i < 20; ++i)
        block.runThrough (erosion, 128);

    erosion.setNoiseFrequency (5000.0f);
    erosion.setNoiseShape (2.0f);
    erosion.setToneAmount (200.0f);
    erosion.setUseStereoNoise (true);
    erosion.setEnabled (false);
    for (int i = 0; i < 10; ++i)
        block.runThrough (erosion, 128);
    erosion.setEnabled (true);
    block.runThrough (erosion, 1000); // a ramp block larger than prepared
    block.runThrough (erosion, 0);
    for (int i = 0; i < 10; ++i)
        block.runThrough (erosion, 128);
    block.runThrough (erosion, 1000);

    EXPECT_EQ (counter.calls(), brevanto::test::HeapCalls {});
}
