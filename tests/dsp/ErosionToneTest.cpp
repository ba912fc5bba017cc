#include "dsp/ErosionTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tone = brevanto::erosion_tone;

TEST (ErosionTone, HarmonicsSoundOnlyBelowHalfTheSampleRate)
{
    struct Case { float frequency; int highest; };
    const Case cases[] = {
        { 2323.0f, 5 },  // 5 × 2323 = 11615 Hz
        { 4410.0f, 4 },  // 5 × 4410 lies exactly at 22050 Hz: out
        { 18000.0f, 1 }, // a pure sine
        { 11025.0f, 1 },
        { 7349.0f, 3 },
    };
    for (const auto [frequency, highest] : cases)
        EXPECT_EQ (tone::highestHarmonic (22050.0f, frequency), highest) << frequency;
}

TEST (ErosionTone, HarmonicsAreWeightedByOneOverTheirNumber)
{
    const double phase = 0.1234;
    const float weight = 0.5f;
    const double a = phase * tone::twoPi;
    const double expected = std::sin (a) + 0.5 * (std::sin (2 * a) / 2 + std::sin (3 * a) / 3 + std::sin (4 * a) / 4);

    EXPECT_NEAR (tone::referenceValue (phase, weight, 4), expected, 1e-6);
    EXPECT_EQ (tone::referenceValue (phase, 0.0f, 5), (float) std::sin (a));
    EXPECT_EQ (tone::referenceValue (phase, 1.0f, 1), (float) std::sin (a));
}

TEST (ErosionTone, BlockFormStaysWithinOneUlpOfThePlainFormOverTheWholeRange)
{
    // Phases summed as the effect sums them, for tones from 300 Hz to 18 kHz at the usual rates.
    const double sampleRates[] = { 44100.0, 48000.0, 96000.0 };
    const float weights[] = { 0.0f, 0.49999996f, 1.0f };
    constexpr int samplesPerTone = 2000;

    std::vector<double> phases (samplesPerTone);
    std::vector<float> values (samplesPerTone);
    long compared = 0, beyondOneUlp = 0;

    for (const auto sampleRate : sampleRates)
        for (float frequency = 300.0f; frequency <= 18000.0f; frequency *= 1.013f)
        {
            double phase = 0.0;
            for (auto& p : phases)
            {
                p = phase;
                phase += (double) frequency / sampleRate;
                if (phase >= 1.0)
                    phase -= 1.0;
            }

            const auto highest = tone::highestHarmonic ((float) (sampleRate * 0.5), frequency);
            for (const auto weight : weights)
            {
                tone::render (phases.data(), values.data(), samplesPerTone, weight, highest);
                for (int i = 0; i < samplesPerTone; ++i)
                {
                    const auto plain = tone::referenceValue (phases[(size_t) i], weight, highest);
                    const auto fast = values[(size_t) i];
                    const bool withinOneUlp = fast == plain || fast == std::nextafter (plain, 10.0f)
                                           || fast == std::nextafter (plain, -10.0f);
                    if (! withinOneUlp)
                    {
                        // Only where the terms cancel to almost nothing: there both forms carry
                        // the double-precision rounding of their angles and sines, at most a few 1e-15.
                        ++beyondOneUlp;
                        ASSERT_LT (std::abs (plain), 1e-6f);
                        ASSERT_LE (std::abs ((double) fast - (double) plain), 1e-14)
                            << "rate " << sampleRate << ", tone " << frequency << ", weight " << weight
                            << ", phase " << phases[(size_t) i] << ": " << fast << " against " << plain;
                    }
                    ++compared;
                }
            }
        }

    EXPECT_GT (compared, 1000000);
    EXPECT_LT (beyondOneUlp, compared / 10000) << beyondOneUlp << " of " << compared;
}

TEST (ErosionTone, ProcessorSpecificBuildGivesTheBaselineNumbers)
{
    // Where render picks a build for the processor (more lanes), the values stay the same to the
    // bit, for every harmonic count and for run lengths that leave loop tails.
    for (const auto numValues : { 1, 3, 7, 64, 1001 })
        for (int highest = 1; highest <= tone::highestPossibleHarmonic; ++highest)
        {
            std::vector<double> phases ((size_t) numValues);
            for (size_t i = 0; i < phases.size(); ++i)
                phases[i] = std::fmod (0.6180339887 * (double) i, 1.0);

            std::vector<float> picked ((size_t) numValues), baseline ((size_t) numValues);
            tone::render (phases.data(), picked.data(), numValues, 0.37f, highest);
            tone::renderBaseline (phases.data(), baseline.data(), numValues, 0.37f, highest);
            EXPECT_EQ (picked, baseline) << numValues << " values, harmonics up to " << highest;
        }
}
