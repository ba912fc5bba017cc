#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>

namespace brevanto::erosion_noise
{
/*  juce::Random's generator and its nextFloat, written inline so that a block's draws cost a few
    instructions each instead of a call: the same numbers from the same seed. The owner keeps its
    juce::Random and hands the seed over for a block and back after it. */
class RandomFloats
{
public:
    explicit RandomFloats (juce::int64 seed) noexcept : state ((juce::uint64) seed) {}

    juce::int64 getSeed() const noexcept { return (juce::int64) state; }

    /** Uniform in [0, 1), as juce::Random::nextFloat. */
    float next() noexcept
    {
        state = (state * 0x5deece66dULL + 11) & 0xffffffffffffULL;
        // The 32 bits that nextInt returns, over 2^32: the division is exact, only the
        // conversion to float rounds, and it can round up to 1.
        const auto result = (float) (juce::uint32) (state >> 16) / 4294967296.0f;
        return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
    }

    /** The noise input: |r × 2 − 1|, so in [0, 1]. */
    float nextNoiseInput() noexcept
    {
        return std::abs (next() * 2.0f - 1.0f);
    }

private:
    juce::uint64 state;
};

/** The normalised coefficients of a second-order section (a0 = 1). */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    /** Takes a second-order JUCE coefficient set, which is already normalised. */
    static BiquadCoefficients from (const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
    {
        const auto* c = coefficients.getRawCoefficients();
        return { c[0], c[1], c[2], c[3], c[4] };
    }
};

/** The state of a second-order section in transposed direct form II. */
struct BiquadState
{
    float s1 = 0.0f, s2 = 0.0f;
};

/** One step with exactly the arithmetic (operations and their order) of
    juce::dsp::IIR::Filter<float>::processSample on a second-order set, but inlined: a block can
    keep the coefficients and the state in registers. */
inline float processBiquad (const BiquadCoefficients& c, BiquadState& state, float x) noexcept
{
    const auto y = (c.b0 * x) + state.s1;
    state.s1 = (c.b1 * x) - (c.a1 * y) + state.s2;
    state.s2 = (c.b2 * x) - (c.a2 * y);
    return y;
}
} // namespace brevanto::erosion_noise
