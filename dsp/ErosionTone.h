#pragma once

namespace brevanto::erosion_tone
{
// The tone of the erosion effect: a sine of the phase (in cycles) plus harmonics 2 to 5, each
// with amplitude weight / k and in phase with the fundamental, where weight = toneHarmonics / 100.

constexpr double twoPi = 6.283185307179586;
constexpr int highestPossibleHarmonic = 5;

/** The highest harmonic (1 to 5) that sounds: harmonic k only while halfSampleRate > k × frequency
    (a single-precision product). */
int highestHarmonic (float halfSampleRate, float frequency) noexcept;

/** The straightforward form: one double-precision sine per sounding harmonic, the sum stored in
    single precision after each term. */
float referenceValue (double phase, float harmonicsWeight, int highest) noexcept;

/** The tone for a run of phases: one sine and one cosine per sample, the harmonics by recurrence.
    Each value stays within one float ulp of referenceValue. */
void render (const double* phases, float* values, int numValues, float harmonicsWeight,
             int highest) noexcept;

/** render without the processor-specific build that render picks where it can: the same numbers. */
void renderBaseline (const double* phases, float* values, int numValues, float harmonicsWeight,
                     int highest) noexcept;
} // namespace brevanto::erosion_tone
