/*
 * Checks the noise helpers against JUCE to the bit. RandomFloats must draw the same floats as
 * juce::Random and end on the same seed, including draws whose top bits would round to 1.
 * processBiquad, fed coefficients converted by BiquadCoefficients::from, must give what
 * juce::dsp::IIR::Filter gives for the same band-pass and the same input.
 */
#include "dsp/ErosionNoise.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <limits>

namespace noise = brevanto::erosion_noise;

namespace
{
constexpr juce::uint64 multiplier = 0x5deece66dULL;
constexpr juce::uint64 mask = 0xffffffffffffULL;

// The seed whose next draw has the given generator state: multiplier is odd, so it has an
// inverse modulo 2^48 (Newton's iteration doubles the correct low bits each time).
juce::int64 seedBefore (juce::uint64 state)
{
    // Newton's step starts from the multiplier itself, which is already correct to 3 low bits
    // because an odd number squared is 1 modulo 8; six doublings give 3 × 2^6 = 192 bits, past the
    // 64 the arithmetic keeps.
    juce::uint64 inverse = multiplier;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - multiplier * inverse;
    // Subtracting 11 and multiplying by the inverse undoes state = seed × multiplier + 11 modulo
    // 2^48; the mask keeps the result non-negative as a signed seed.
    return (juce::int64) (((state - 11) * inverse) & mask);
}
} // namespace

TEST (ErosionNoise, DrawsTheSequenceOfJuceRandom)
{
    // The extremes of the signed range, plus a seed the default constructor picks, which changes
    // from run to run.
    const juce::int64 seeds[] = { 0, 1, 1234, -5, std::numeric_limits<juce::int64>::max(),
                                  std::numeric_limits<juce::int64>::min(), juce::Random().getSeed() };
    for (const auto seed : seeds)
    {
        juce::Random expected (seed);
        noise::RandomFloats actual (seed);
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ (actual.next(), expected.nextFloat()) << "seed " << seed << ", draw " << i;
        EXPECT_EQ (actual.getSeed(), expected.getSeed());
    }
}

TEST (ErosionNoise, DrawsThatRoundUpToOneStayBelowIt)
{
    // The 32 bits at their top values convert to 2^32 in single precision: 1 before the check.
    for (const juce::uint64 top : { 0xffffffffULL, 0xffffff80ULL, 0xffffff7fULL, 0x0ULL })
    {
        const auto seed = seedBefore (top << 16);
        juce::Random expected (seed);
        noise::RandomFloats actual (seed);
        const auto value = actual.next();
        EXPECT_EQ (value, expected.nextFloat()) << top;
        EXPECT_LT (value, 1.0f);
    }
}

TEST (ErosionNoise, BandPassStepsMatchJuceFilterExactly)
{
    struct Case { double sampleRate; float frequency; float q; };
    const Case cases[] = {
        { 44100.0, 2323.0f, 10.150001f }, // the defaults
        { 48000.0, 300.0f, 20.0f },
        { 96000.0, 18000.0f, 0.29999924f },
        { 32000.0, 15000.0f, 0.3f },
    };

    for (const auto& test : cases)
    {
        auto coefficients = juce::dsp::IIR::Coefficients<float>::makeBandPass (test.sampleRate, test.frequency, test.q);
        juce::dsp::IIR::Filter<float> expected (coefficients);
        const auto bandPass = noise::BiquadCoefficients::from (*coefficients);
        noise::BiquadState state;
        noise::RandomFloats input (77);

        for (int i = 0; i < 20000; ++i)
        {
            const auto x = input.nextNoiseInput();
            ASSERT_EQ (noise::processBiquad (bandPass, state, x), expected.processSample (x))
                << test.sampleRate << " Hz, " << test.frequency << " Hz, Q " << test.q << ", sample " << i;
        }
    }
}
