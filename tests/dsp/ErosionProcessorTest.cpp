/*
 * Tests ErosionProcessor by feeding it random mono or stereo signals in blocks, in place, and
 * comparing the result with PlainErosion, a per-sample form built from JUCE's delay line,
 * band-pass filter and sines. Both sides are seeded alike and given the same mapped parameter
 * values, so the comparisons can be exact or within an ulp. Other cases check the setters'
 * single-precision mapping, the bare 5 ms delay, ramps over blocks longer than prepared, channels
 * beyond the prepared count, unprepared use and out-of-range parameters.
 */
#include "dsp/ErosionProcessor.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// One generator fills the channels in order, so the same seed always gives the same signal, with
// samples in [-1, 1).
Channels randomSignal (int numChannels, int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    Channels signal ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
    for (auto& channel : signal)
        for (auto& sample : channel)
            sample = random.nextFloat() * 2.0f - 1.0f;
    return signal;
}

// Each block passes pointers offset by start as both input and output, so processing is in place
// and can begin mid-signal; the last block is shorter, e.g. 1000 samples in blocks of 128 end with
// one of 104.
void processInBlocks (brevanto::ErosionProcessor& erosion, Channels& signal, int blockSize, int firstSample, int endSample)
{
    for (int start = firstSample; start < endSample; start += blockSize)
    {
        const auto n = std::min (blockSize, endSample - start);
        std::vector<float*> channels;
        for (auto& channel : signal)
            channels.push_back (channel.data() + start);
        erosion.process (channels.data(), channels.data(), n, (int) channels.size(), (int) channels.size());
    }
}

void prepare (brevanto::ErosionProcessor& erosion, double sampleRate, int blockSize, int numChannels = 2)
{
    erosion.prepare (juce::dsp::ProcessSpec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
}

// The effect written the plain way, one sample at a time, with JUCE's delay line and a freshly
// made band-pass, up to five library sines per sample: the oracle for the real processor.
struct PlainErosion
{
    // The line holds up to 8 ms, the 5 ms centre plus the 3 ms swing; at 48 kHz that is 384
    // samples.
    PlainErosion (double rate, juce::int64 seed) : sampleRate (rate), random (seed)
    {
        delay.setMaximumDelayInSamples ((int) std::ceil ((double) (5.0f + 3.0f) * sampleRate / 1000.0));
        delay.prepare (juce::dsp::ProcessSpec { sampleRate, 512, 2 });
        setNoise (2323.0f, 10.15f);
    }

    // Both filters share one coefficient object, and swapping it keeps each filter's state, as the
    // processor's filters keep theirs across a change.
    void setNoise (float frequency, float q)
    {
        auto coefficients = juce::dsp::IIR::Coefficients<float>::makeBandPass (sampleRate, frequency, q);
        filter[0].coefficients = coefficients;
        filter[1].coefficients = coefficients;
    }

    // A magnitude in [0, 1] from the generator seeded like the processor's.
    float draw() { return std::abs (random.nextFloat() * 2.0f - 1.0f); }

    // Per sample: one noise draw through filter 0, then the tone, then each channel reads the line
    // and writes its input. With stereo noise each channel replaces the noise with its own filter
    // and a fresh draw, so a stereo sample takes three draws and filter 0 runs twice; the
    // processor must keep this order to stay in step with the generator.
    void process (Channels& signal, int start, int end)
    {
        const auto hMax = (float) (sampleRate * 0.5);
        for (int i = start; i < end; ++i)
        {
            auto noise = filter[0].processSample (draw()) * noiseAmount;

            const auto angle = tonePhase * 6.283185307179586;
            auto t = (float) std::sin (angle);
            // Harmonic k sounds only while k times the tone lies strictly below half the rate:
            // 4410 Hz at 44.1 kHz keeps 2 to 4, as 5 × 4410 = 22050 is not below.
            for (int k = 2; k <= 5; ++k)
                if (hMax > (float) k * toneFrequency)
                    t = (float) (t + std::sin (angle * k) / k * (toneHarmonics / 100.0f));
            tonePhase += (double) toneFrequency / sampleRate;
            if (tonePhase >= 1.0)
                tonePhase -= 1.0;
            const auto toneSignal = t * toneAmount;

            for (size_t c = 0; c < signal.size(); ++c)
            {
                const auto x = signal[c][(size_t) i];
                if (stereoNoise)
                    noise = filter[c].processSample (draw()) * noiseAmount;
                // With no tone or noise the delay is 5 ms, which is 240 samples at 48 kHz or 220.5
                // at 44.1 kHz; a combined value of ±1 moves it by 3 ms.
                const auto ms = (toneSignal + noise) * 3.0f + 5.0f;
                signal[c][(size_t) i] = delay.popSample ((int) c, (float) ((double) ms * sampleRate / 1000.0), true);
                delay.pushSample ((int) c, x);
            }
        }
    }

    double sampleRate;
    juce::Random random;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delay;
    juce::dsp::IIR::Filter<float> filter[2];
    double tonePhase = 0.0;
    // The tests overwrite the amounts with what the setters map to, e.g. 0.2 for setNoiseAmount
    // (200) and 0.1 for setToneAmount (200); 49.999996 is what getToneHarmonics returns for shape
    // 1.3.
    float toneFrequency = 2323.0f, toneHarmonics = 49.999996f, noiseAmount = 0.05f, toneAmount = 0.0f;
    bool stereoNoise = false;
};
} // namespace

TEST (ErosionSetters, MapParameterValuesInSinglePrecision)
{
    brevanto::ErosionProcessor erosion;

    erosion.setNoiseShape (1.3f);
    erosion.setToneShape (1.3f);
    // Q runs down a line from 20 at shape 0.1 to about 0.3 at 2.5, and harmonics rise from 0;
    // exact equality pins the float rounding, e.g. 10.150001 rather than 10.15 at shape 1.3.
    EXPECT_EQ (erosion.getNoiseQ(), 10.150001f);
    EXPECT_EQ (erosion.getToneHarmonics(), 49.999996f);

    erosion.setNoiseShape (2.5f);
    EXPECT_EQ (erosion.getNoiseQ(), 0.29999924f);
    erosion.setNoiseShape (0.1f);
    erosion.setToneShape (0.1f);
    EXPECT_EQ (erosion.getNoiseQ(), 20.0f);
    EXPECT_EQ (erosion.getToneHarmonics(), 0.0f);

    erosion.setNoiseAmount (200.0f);
    erosion.setToneAmount (200.0f);
    // Amounts divide by 1000 for noise and by 2000 for tone: 200 gives 0.2 and 0.1.
    EXPECT_EQ (erosion.getNoiseAmount(), 0.2f);
    EXPECT_EQ (erosion.getToneAmount(), 0.1f);

    // No clamping: out-of-range values pass as they are.
    erosion.setNoiseAmount (-50.0f);
    EXPECT_EQ (erosion.getNoiseAmount(), -0.05f);
}

TEST (ErosionDelay, WithoutModulationTheOutputIsTheInputFiveMillisecondsLater)
{
    struct Case { double sampleRate; int whole; bool half; };
    // At 48 kHz 5 ms is exactly 240 samples; at 44.1 kHz it is 220.5, so each output lies halfway
    // between two inputs.
    for (const auto [sampleRate, whole, half] : { Case { 48000.0, 240, false }, Case { 44100.0, 220, true } })
    {
        brevanto::ErosionProcessor erosion;
        erosion.setNoiseAmount (0.0f);
        erosion.setToneAmount (0.0f);
        prepare (erosion, sampleRate, 128);

        const auto input = randomSignal (2, 2000, 7);
        auto output = input;
        processInBlocks (erosion, output, 128, 0, 2000);

        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < 2000; ++i)
            {
                // Indices before the start read 0, since the line starts empty.
                const auto at = [&] (int index) { return index >= 0 ? input[c][(size_t) index] : 0.0f; };
                const auto v1 = at (i - whole), v2 = at (i - whole - 1);
                // Written as v1 + 0.5 × (v2 − v1), the form linear interpolation takes, so the
                // rounding matches bit for bit.
                const auto expected = half ? v1 + 0.5f * (v2 - v1) : v1;
                ASSERT_EQ (output[c][(size_t) i], expected) << sampleRate << " Hz, channel " << c << ", sample " << i;
            }
    }
}

TEST (ErosionEffect, MatchesThePlainPerSampleForm)
{
    struct Case { double sampleRate; float toneFrequency; bool stereoNoise; int numChannels; int blockSize; };
    const Case cases[] = {
        { 44100.0, 2323.0f, false, 2, 64 },   // all four harmonics
        { 44100.0, 4410.0f, true, 2, 512 },   // harmonics 2 to 4
        { 44100.0, 18000.0f, true, 1, 100 },  // a pure sine; mono: one line, one filter drawn twice
        { 48000.0, 300.0f, false, 1, 33 },
        { 96000.0, 9000.0f, true, 2, 1024 },
    };

    for (const auto& test : cases)
    {
        // Both sides use the same seed, so their noise draws line up.
        constexpr juce::int64 seed = 1234;
        brevanto::ErosionProcessor erosion;
        erosion.setRandomSeed (seed);
        erosion.setNoiseAmount (200.0f);
        erosion.setToneAmount (200.0f);
        erosion.setToneFrequency (test.toneFrequency);
        erosion.setUseStereoNoise (test.stereoNoise);
        prepare (erosion, test.sampleRate, test.blockSize);

        PlainErosion plain (test.sampleRate, seed);
        plain.noiseAmount = 0.2f;
        plain.toneAmount = 0.1f;
        plain.toneFrequency = test.toneFrequency;
        plain.stereoNoise = test.stereoNoise;

        constexpr int length = 6000;
        auto actual = randomSignal (test.numChannels, length, 99);
        auto expected = actual;

        // The split at 3000 need not fall on a block boundary: with blocks of 64, the first half
        // ends with a block of 56.
        processInBlocks (erosion, actual, test.blockSize, 0, length / 2);
        plain.process (expected, 0, length / 2);

        // Changes take effect at the next block; the filters keep their state.
        erosion.setNoiseFrequency (5000.0f);
        erosion.setNoiseShape (2.0f);
        erosion.setToneShape (2.5f);
        erosion.setUseStereoNoise (! test.stereoNoise);
        // The plain form takes the processor's own Q and weight, so both sides use the same float
        // values.
        plain.setNoise (5000.0f, erosion.getNoiseQ());
        plain.toneHarmonics = erosion.getToneHarmonics();
        plain.stereoNoise = ! test.stereoNoise;

        processInBlocks (erosion, actual, test.blockSize, length / 2, length);
        plain.process (expected, length / 2, length);

        for (size_t c = 0; c < actual.size(); ++c)
            for (size_t i = 0; i < (size_t) length; ++i)
                // The tone may differ from the plain form by one float ulp.
                ASSERT_NEAR (actual[c][i], expected[c][i], 1e-5f)
                    << test.sampleRate << " Hz, tone " << test.toneFrequency << ", channel " << c << ", sample " << i;
    }
}

TEST (ErosionEffect, WithoutTheToneEqualsThePlainFormSampleForSample)
{
    // The noise and the delay lines keep the plain form's arithmetic: only the tone may differ
    // (by an ulp), so without it the output is the same to the bit, in every channel and noise
    // mode and whatever the block size.
    struct Case { int numChannels; bool stereoNoise; int blockSize; };
    const Case cases[] = {
        { 2, false, 512 }, { 2, true, 64 }, { 2, true, 1000 }, { 1, false, 7 }, { 1, true, 130 },
    };

    for (const auto& test : cases)
    {
        constexpr juce::int64 seed = 42;
        brevanto::ErosionProcessor erosion;
        erosion.setRandomSeed (seed);
        erosion.setNoiseAmount (200.0f);
        // A tone amount of 0 removes the only part allowed to differ, so ASSERT_EQ can demand
        // identical bits.
        erosion.setToneAmount (0.0f);
        erosion.setUseStereoNoise (test.stereoNoise);
        prepare (erosion, 48000.0, test.blockSize, test.numChannels);

        PlainErosion plain (48000.0, seed);
        plain.noiseAmount = 0.2f;
        plain.stereoNoise = test.stereoNoise;

        constexpr int length = 5000;
        auto actual = randomSignal (test.numChannels, length, 5);
        auto expected = actual;
        processInBlocks (erosion, actual, test.blockSize, 0, length);
        plain.process (expected, 0, length);

        for (size_t c = 0; c < actual.size(); ++c)
            for (size_t i = 0; i < (size_t) length; ++i)
                ASSERT_EQ (actual[c][i], expected[c][i])
                    << test.numChannels << " channels, stereo noise " << test.stereoNoise
                    << ", blocks of " << test.blockSize << ", channel " << c << ", sample " << i;
    }
}

TEST (ErosionEffect, RampOverBlocksLargerThanPreparedMatchesAPreparedRun)
{
    // A block longer than prepared is crossfaded in slices: same output sample for sample.
    Channels results[2];
    // The runs differ only in prepared block size: with 64, the 1000-, 250- and 1750-sample blocks
    // all exceed it; with 4096, none do.
    const int preparedSizes[] = { 64, 4096 };

    for (int run = 0; run < 2; ++run)
    {
        brevanto::ErosionProcessor erosion;
        erosion.setRandomSeed (5);
        erosion.setToneAmount (150.0f);
        prepare (erosion, 48000.0, preparedSizes[run]);

        results[run] = randomSignal (2, 3000, 3);
        processInBlocks (erosion, results[run], 1000, 0, 1000);
        erosion.setEnabled (false);
        processInBlocks (erosion, results[run], 250, 1000, 1250);  // a ramp block
        erosion.setEnabled (true);
        processInBlocks (erosion, results[run], 1750, 1250, 3000); // reverses it
    }

    EXPECT_EQ (results[0], results[1]);
}

TEST (ErosionEffect, ExtraChannelsAndUnpreparedUseAreLeftAlone)
{
    brevanto::ErosionProcessor unprepared;
    auto signal = randomSignal (2, 64, 1);
    const auto before = signal;
    // Unprepared, process must leave the samples untouched.
    processInBlocks (unprepared, signal, 64, 0, 64);
    EXPECT_EQ (signal, before);

    brevanto::ErosionProcessor erosion;
    prepare (erosion, 48000.0, 64, 2);
    auto four = randomSignal (4, 64, 2);
    const auto fourBefore = four;
    processInBlocks (erosion, four, 64, 0, 64);
    // Channels 2 and 3 lie beyond the two prepared ones and pass unchanged.
    EXPECT_EQ (four[2], fourBefore[2]);
    EXPECT_EQ (four[3], fourBefore[3]);
    EXPECT_EQ (four[0][0], 0.0f); // the delay line starts empty
}

TEST (ErosionEffect, ParametersPastTheirRangesKeepTheOutputFinite)
{
    // Every setting here is out of range: a negative Q, a noise centre above the 16 kHz half rate,
    // and a NaN tone frequency.
    brevanto::ErosionProcessor erosion;
    erosion.setNoiseShape (3.0f);       // Q below zero
    erosion.setNoiseFrequency (30000.0f);
    erosion.setNoiseAmount (200.0f);
    erosion.setToneFrequency (std::numeric_limits<float>::quiet_NaN());
    erosion.setToneAmount (200.0f);
    prepare (erosion, 32000.0, 256);

    auto signal = randomSignal (2, 32000, 4);
    processInBlocks (erosion, signal, 256, 0, 16000);
    erosion.setToneFrequency (100.0f); // the tone recovers from the NaN
    processInBlocks (erosion, signal, 256, 16000, 32000);

    for (const auto& channel : signal)
        for (auto sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
    // The tone phase must be back in [0, 1) once the frequency is valid again.
    EXPECT_GE (erosion.getTonePhase(), 0.0);
    EXPECT_LT (erosion.getTonePhase(), 1.0);
}
