/*
 * Tests the bypass crossfade of ProcessorBase through a subclass whose wet output is always 1, so
 * with dry input 0 each output sample equals the gain applied to it. Blocks are run in place
 * through process(), and the tests count ramp steps (440 at 44100 Hz, 479 at 48000 Hz), check
 * gains sample by sample, the end-of-ramp callback, re-prepare and reversal mid-ramp, channel
 * counts, and switching from a second thread.
 */
#include "dsp/ProcessorBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Processes to a constant 1, so with an input of 0 the output is the crossfade gain itself.
class GainProbe : public brevanto::ProcessorBase
{
public:
    // Counts processBuffer calls, so a test can show that the wet path was skipped once a
    // switch-off ramp has ended.
    int processCalls = 0;
    int rampFinishedCalls = 0;

protected:
    void processBuffer (const float* const*, float* const* output, int numSamples, int, int numOutputChannels) override
    {
        ++processCalls;
        for (int c = 0; c < numOutputChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                output[c][i] = 1.0f;
    }

    void onBypassRampFinished() override { ++rampFinishedCalls; }
};

// Two channels filled with one value, processed in place.
struct Block
{
    explicit Block (int numSamples, float value = 0.0f)
        : left ((size_t) numSamples, value), right ((size_t) numSamples, value) {}

    void runThrough (brevanto::ProcessorBase& processor)
    {
        float* channels[] = { left.data(), right.data() };
        // The same pointer array is passed as input and output, so the dry signal is overwritten
        // by the result.
        processor.process (channels, channels, (int) left.size(), 2, 2);
    }

    std::vector<float> left, right;
};

// Any number of channels filled with one value, processed in place.
struct MultiChannelBlock
{
    MultiChannelBlock (int numChannels, int numSamples, float value = 0.0f)
        : data ((size_t) numChannels, std::vector<float> ((size_t) numSamples, value)) {}

    void runThrough (brevanto::ProcessorBase& processor)
    {
        std::vector<float*> channels;
        for (auto& channel : data)
            channels.push_back (channel.data());
        // The sample count is taken from the first channel, so a block needs at least one channel.
        processor.process (channels.data(), channels.data(), (int) data[0].size(), (int) data.size(), (int) data.size());
    }

    std::vector<std::vector<float>> data;
};

// Neither 0 nor 1, so a sample still holding it shows that the block passed through with neither
// wet signal nor gain applied.
constexpr float untouched = 0.25f;
} // namespace

TEST (ProcessorBaseRamp, SwitchOffAt44100With64SampleBlocksEndsInTheSeventhBlock)
{
    GainProbe probe;
    probe.prepare (44100.0, 64);
    probe.setEnabled (false);

    // Each 64-sample block consumes 65 steps: six blocks reach 390 of the 440 steps, the seventh
    // would reach 455, so the ramp ends inside it.
    for (int block = 1; block <= 7; ++block)
    {
        Block b (64);
        b.runThrough (probe);
        EXPECT_EQ (probe.isRamping(), block < 7) << "block " << block;
        EXPECT_EQ (probe.rampFinishedCalls, block < 7 ? 0 : 1) << "block " << block;
    }
    EXPECT_EQ (probe.getCurrentGain(), 0.0f);

    const auto callsBefore = probe.processCalls;
    Block after (64, untouched);
    after.runThrough (probe);
    EXPECT_EQ (after.left[0], untouched);
    EXPECT_EQ (after.right[63], untouched);
    // Once the ramp is over, a disabled processor leaves the buffer as it was without calling
    // processBuffer.
    EXPECT_EQ (probe.processCalls, callsBefore);
    EXPECT_EQ (probe.rampFinishedCalls, 1);
}

TEST (ProcessorBaseRamp, RampLengthIsTruncatedFromTheSingleRampTime)
{
    struct Case { double sampleRate; int steps; };
    // steps - 2 samples consume steps - 1 steps, one short of the end; steps - 1 samples consume
    // exactly steps, e.g. 439 samples for the 440 steps at 44100 Hz.
    for (const auto [sampleRate, steps] : { Case { 44100.0, 440 }, Case { 48000.0, 479 } })
    {
        // A block of n samples consumes n + 1 steps.
        GainProbe shortOfEnd, atEnd;
        for (auto* probe : { &shortOfEnd, &atEnd })
        {
            probe->prepare (sampleRate, 1024);
            probe->setEnabled (false);
        }
        Block (steps - 2).runThrough (shortOfEnd);
        Block (steps - 1).runThrough (atEnd);

        EXPECT_TRUE (shortOfEnd.isRamping()) << sampleRate;
        EXPECT_EQ (shortOfEnd.rampFinishedCalls, 0) << sampleRate;
        EXPECT_FALSE (atEnd.isRamping()) << sampleRate;
        EXPECT_EQ (atEnd.rampFinishedCalls, 1) << sampleRate;
    }
}

TEST (ProcessorBaseRamp, GainsWithinARampBlock)
{
    GainProbe probe;
    probe.prepare (44100.0, 64);
    probe.setEnabled (false);

    Block first (64);
    first.runThrough (probe);

    // The first sample already carries one step; the block ends one step short of its end gain.
    const float g0 = 1.0f - 1.0f / 440.0f;
    // The first block consumes 65 steps, so its end gain is 1 - 65/440; its samples run from step
    // 1 to step 64, and the last, 1 - 64/440, lies one step above that end gain.
    const float g1 = 1.0f - 65.0f / 440.0f;
    EXPECT_NEAR (first.left[0], g0, 1e-6f);
    EXPECT_NEAR (first.left[63], g0 + 63.0f * (g1 - g0) / 64.0f, 1e-6f);
    EXPECT_GT (first.left[63], g1 + 0.5f / 440.0f);
    EXPECT_EQ (first.left, first.right);

    Block second (64);
    second.runThrough (probe);
    // The next block starts one step beyond the previous end gain, at step 66, so the gain moves
    // two steps across the boundary.
    EXPECT_NEAR (second.left[0], 1.0f - 66.0f / 440.0f, 1e-6f);
}

TEST (ProcessorBaseRamp, EmptyBlockConsumesOneStep)
{
    GainProbe probe;
    probe.prepare (44100.0, 64);
    probe.setEnabled (false);

    Block empty (0);
    empty.runThrough (probe);
    Block next (64);
    next.runThrough (probe);

    // The empty block consumed one step, so this block's first sample is at step 2.
    EXPECT_NEAR (next.left[0], 1.0f - 2.0f / 440.0f, 1e-6f);
}

TEST (ProcessorBaseRamp, SwitchingOffBeforePrepareStopsAtOnce)
{
    GainProbe probe;
    probe.setEnabled (false);

    Block b (32, untouched);
    b.runThrough (probe);

    EXPECT_EQ (b.left, std::vector<float> (32, untouched));
    EXPECT_EQ (probe.processCalls, 0);
    EXPECT_EQ (probe.rampFinishedCalls, 0);
    EXPECT_FALSE (probe.isEnabled());
}

TEST (ProcessorBaseRamp, SwitchingToTheCurrentStateChangesNothing)
{
    GainProbe probe;
    probe.prepare (48000.0, 64);
    probe.setEnabled (true);

    Block b (64);
    b.runThrough (probe);

    EXPECT_FALSE (probe.isRamping());
    EXPECT_EQ (b.left, std::vector<float> (64, 1.0f));
    EXPECT_EQ (probe.processCalls, 1);
}

TEST (ProcessorBaseRamp, PrepareDuringARampEndsItAtTheTarget)
{
    GainProbe probe;
    probe.prepare (44100.0, 64);
    probe.setEnabled (false);
    Block (64).runThrough (probe);
    Block (64).runThrough (probe);

    // Two blocks have consumed 130 of 440 steps; prepare then sets the gain straight to the target
    // 0 without calling onBypassRampFinished.
    probe.prepare (44100.0, 64);
    EXPECT_FALSE (probe.isRamping());
    EXPECT_EQ (probe.getCurrentGain(), 0.0f);

    Block b (64, untouched);
    b.runThrough (probe);
    EXPECT_EQ (b.left[10], untouched);
    EXPECT_EQ (probe.rampFinishedCalls, 0);
}

TEST (ProcessorBaseRamp, SwitchBackDuringARampTurnsAroundFromTheCurrentGain)
{
    GainProbe probe;
    probe.prepare (44100.0, 64);
    probe.setEnabled (false);
    Block (99).runThrough (probe); // 100 steps: gain 1 - 100/440

    probe.setEnabled (true);
    Block b (64);
    b.runThrough (probe);

    // A full ramp of 440 steps from the current gain up to 1.
    const float from = 1.0f - 100.0f / 440.0f;
    // The reversal ramp again has 440 steps, here spanning only the 100/440 left to reach 1, and
    // its first sample already carries one of them.
    EXPECT_NEAR (b.left[0], from + (1.0f - from) / 440.0f, 1e-6f);
    EXPECT_TRUE (probe.isRamping());
    EXPECT_EQ (probe.rampFinishedCalls, 0);
}

TEST (ProcessorBaseRamp, EveryPreparedChannelIsCrossfaded)
{
    struct Case { int preparedChannels; int blockChannels; };
    // In the last case 8 channels are prepared but the block carries only 5, and each of the 5
    // still gets the same crossfade.
    for (const auto [prepared, carried] : { Case { 3, 3 }, Case { 6, 6 }, Case { 8, 5 } })
    {
        GainProbe probe;
        probe.prepare (juce::dsp::ProcessSpec { 44100.0, 64, (juce::uint32) prepared });
        probe.setEnabled (false);

        MultiChannelBlock b (carried, 64);
        b.runThrough (probe);

        for (int c = 0; c < carried; ++c)
        {
            EXPECT_NEAR (b.data[(size_t) c][0], 1.0f - 1.0f / 440.0f, 1e-6f) << prepared << " channel " << c;
            EXPECT_EQ (b.data[(size_t) c], b.data[0]) << prepared << " channel " << c;
        }
    }
}

TEST (ProcessorBaseRamp, ChannelsBeyondThePreparedCountAreLeftAlone)
{
    GainProbe probe;
    probe.prepare (juce::dsp::ProcessSpec { 44100.0, 64, 2 });
    probe.setEnabled (false);

    MultiChannelBlock b (3, 64, untouched);
    b.runThrough (probe);

    // With dry 0.25 and wet 1 the output is g + (1 - g) * 0.25 for g = 1 - 1/440, which is 1 -
    // 1/440 + 0.25/440.
    EXPECT_NEAR (b.data[1][0], 1.0f - 1.0f / 440.0f + untouched / 440.0f, 1e-6f);
    EXPECT_EQ (b.data[2], std::vector<float> (64, untouched));
}

// Power switched from another thread while blocks run: every block must follow the ramp. The
// crossfade moves the gain one step per sample inside a block and two across a block boundary
// (a block starts one step beyond the end gain of the block before); a switch that a block sees
// only half of would make it jump straight to dry or to full wet.
TEST (ProcessorBaseThreading, PowerToggledFromAnotherThreadNeverJumps)
{
    constexpr int toggles = 20000;
    // Two steps is the largest move a ramp makes between consecutive samples; the 1e-5 margin
    // absorbs float rounding.
    constexpr float largestRampMove = 2.0f / 440.0f + 1.0e-5f;

    GainProbe probe;
    probe.prepare (44100.0, 4);

    std::atomic<bool> togglingDone { false };
    std::thread toggler ([&]
    {
        for (int i = 0; i < toggles; ++i)
        {
            probe.setEnabled (i % 2 == 1);
            // A spin count varying from 50 to 249 yields lands the switches at different points
            // within blocks.
            for (int spin = 0; spin < 50 + i % 200; ++spin)
                std::this_thread::yield();
        }
        togglingDone = true;
    });

    // Input 0 and a wet signal of 1: the output is the gain the block applied.
    float previous = 1.0f;
    float largestJump = 0.0f;
    long samplesChecked = 0;
    Block b (4);

    auto runBlock = [&]
    {
        std::fill (b.left.begin(), b.left.end(), 0.0f);
        std::fill (b.right.begin(), b.right.end(), 0.0f);
        b.runThrough (probe);
        for (auto sample : b.left)
        {
            largestJump = std::max (largestJump, std::abs (sample - previous));
            previous = sample;
            ++samplesChecked;
        }
    };

    while (! togglingDone.load())
        runBlock();

    toggler.join();
    // Each 4-sample block consumes 5 steps, so 200 blocks cover 1000 steps, more than any ramp
    // started by the last switch needs.
    for (int i = 0; i < 200; ++i)
        runBlock();

    EXPECT_LE (largestJump, largestRampMove) << "over " << samplesChecked << " samples";
}
