#include "dsp/ModulatedDelayLine.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <limits>
#include <vector>

namespace
{
using JuceDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Delay times for channel c at sample i: modulated ones around 20 samples, with the edges that
// matter mixed in: whole and zero delays, delays past the end of the line, and negative or NaN
// ones that keep the delay before them (also across the channels).
float delayFor (int c, int i)
{
    switch ((i * 2 + c) % 23)
    {
        case 3:  return 0.0f;
        case 5:  return 7.0f;
        case 8:  return 1000.0f;
        case 11: return -1.0f;
        case 12: return nan;
        case 17: return 99.75f;
        default: return 20.0f + 15.0f * std::sin (0.01f * (float) i + (float) c);
    }
}

std::vector<float> inputFor (int c, int numSamples)
{
    std::vector<float> input ((size_t) numSamples);
    juce::Random random (c + 10);
    for (auto& x : input)
        x = random.nextFloat() - 0.5f;
    return input;
}
} // namespace

TEST (ModulatedDelayLine, GivesJuceDelayLineSamplesPerSampleAndInRuns)
{
    constexpr int maximumDelay = 100, numSamples = 3000, numChannels = 2;

    // The samples of JUCE's line, read and then written, each sample channel by channel.
    JuceDelayLine juceLine (maximumDelay);
    juceLine.prepare (juce::dsp::ProcessSpec { 48000.0, 512, numChannels });
    const std::vector<float> input[numChannels] = { inputFor (0, numSamples), inputFor (1, numSamples) };
    std::vector<float> expected[numChannels] = { input[0], input[1] };
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            auto& sample = expected[c][(size_t) i];
            const auto x = sample;
            sample = juceLine.popSample (c, delayFor (c, i), true);
            juceLine.pushSample (c, x);
        }

    brevanto::ModulatedDelayLine perSample (maximumDelay);
    perSample.prepare (numChannels);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            const auto sample = perSample.popSample (c, delayFor (c, i));
            perSample.pushSample (c, input[c][(size_t) i]);
            ASSERT_EQ (sample, expected[c][(size_t) i]) << "per sample: channel " << c << ", sample " << i;
        }
    EXPECT_EQ (perSample.getDelay(), juceLine.getDelay());

    // Runs of uneven lengths; once the delays are settled each channel runs on its own.
    brevanto::ModulatedDelayLine inRuns (maximumDelay);
    inRuns.prepare (numChannels);
    std::vector<float> output[numChannels] = { input[0], input[1] };
    for (int start = 0, length = 1; start < numSamples; start += length, length = length % 97 + 13)
    {
        const auto n = std::min (length, numSamples - start);
        std::vector<float> delays[numChannels];
        float* delayPointers[numChannels];
        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < n; ++i)
                delays[c].push_back (delayFor (c, start + i));
            delayPointers[c] = delays[c].data();
        }

        inRuns.settleDelays (delayPointers, numChannels, n);
        for (int c = numChannels - 1; c >= 0; --c) // the channels in either order
        {
            auto run = inRuns.startChannelRun (c);
            for (int i = 0; i < n; ++i)
            {
                auto& sample = output[c][(size_t) (start + i)];
                sample = run.process (sample, delays[c][(size_t) i]);
            }
            inRuns.finishChannelRun (c, run);
        }
    }

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (output[c][(size_t) i], expected[c][(size_t) i]) << "in runs: channel " << c << ", sample " << i;
    EXPECT_EQ (inRuns.getDelay(), juceLine.getDelay());
}
