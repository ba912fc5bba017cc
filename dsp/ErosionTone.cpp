#include "dsp/ErosionTone.h"

#include <cmath>

namespace brevanto::erosion_tone
{
int highestHarmonic (float halfSampleRate, float frequency) noexcept
{
    // k × frequency grows with k, so once a harmonic is out the higher ones are too.
    int highest = 1;
    while (highest < highestPossibleHarmonic && halfSampleRate > (float) (highest + 1) * frequency)
        ++highest;
    return highest;
}

float referenceValue (double phase, float harmonicsWeight, int highest) noexcept
{
    const auto angle = phase * twoPi;
    auto t = (float) std::sin (angle);

    for (int k = 2; k <= highest; ++k)
        t = (float) ((double) t + std::sin (angle * k) / k * (double) harmonicsWeight);

    return t;
}

namespace
{
// sin and cos of 2π × phase for a phase in [0, 1), to about one double ulp, without a library call so that the loop
// over a run of phases vectorises. The quarter-turn reduction is exact: phase × 4 and the
// subtraction of its nearest integer lose nothing.
inline void sinCosOfTurns (double phase, double& sine, double& cosine) noexcept
{
    // Round to nearest by the 1.5 × 2^52 trick (exact for these magnitudes, and vectorisable
    // where std::floor is a library call). phase lies in [0, 1), so quarters in [0, 4).
    constexpr double roundingShift = 6755399441055744.0;
    const auto quarters = phase * 4.0;
    const auto nearest = (quarters + roundingShift) - roundingShift;
    const auto r = (quarters - nearest) * 1.5707963267948966; // |r| <= π/4
    const auto r2 = r * r;

    // Taylor series to r^17 and r^16: the first term left out is below 1e-17 for |r| <= π/4.
    const auto sr = r * (1.0 + r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0
                  + r2 * (-1.0 / 39916800.0 + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0
                  + r2 * (1.0 / 355687428096000.0)))))))));
    const auto cr = 1.0 + r2 * (-1.0 / 2.0 + r2 * (1.0 / 24.0 + r2 * (-1.0 / 720.0 + r2 * (1.0 / 40320.0
                  + r2 * (-1.0 / 3628800.0 + r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0
                  + r2 * (1.0 / 20922789888000.0))))))));

    // Rotate (sr, cr) by the quadrant n = nearest (0 to 4, where 4 is 0 again): with
    // a = cos (nπ/2) and b = sin (nπ/2), sine = a·sr + b·cr and cosine = a·cr − b·sr. a and b are
    // made from n with exact arithmetic rather than chosen by comparisons: the compiler turns such
    // choices into branches, and then the loop stays scalar.
    const auto a = std::abs (nearest - 2.0) - 1.0;                 // 1, 0, −1, 0, 1
    const auto b = 1.0 - std::abs (std::abs (nearest - 3.0) - 2.0); // 0, 1, 0, −1, 0
    sine = a * sr + b * cr;
    cosine = a * cr - b * sr;
}

// The loops, inlined into one plain build and, on x86-64 with GCC or Clang, one for AVX2.
__attribute__ ((always_inline)) inline void renderLoops (const double* phases, float* values, int numValues,
                                                         float harmonicsWeight, int highest) noexcept
{
    const auto weight = (double) harmonicsWeight;

    // sin (k + 1)a = 2 cos a · sin ka − sin (k − 1)a. Each partial sum is stored in single
    // precision after each term, as in the straightforward form, so only the double-precision
    // rounding of the sines differs. One loop per harmonic count keeps each loop branch-free.
    switch (highest)
    {
        case 1:
            for (int i = 0; i < numValues; ++i)
            {
                double s1, c1;
                sinCosOfTurns (phases[i], s1, c1);
                values[i] = (float) s1;
            }
            break;

        case 2:
            for (int i = 0; i < numValues; ++i)
            {
                double s1, c1;
                sinCosOfTurns (phases[i], s1, c1);
                const auto s2 = 2.0 * c1 * s1;
                auto t = (float) s1;
                t = (float) ((double) t + s2 / 2 * weight);
                values[i] = t;
            }
            break;

        case 3:
            for (int i = 0; i < numValues; ++i)
            {
                double s1, c1;
                sinCosOfTurns (phases[i], s1, c1);
                const auto twoCos = 2.0 * c1;
                const auto s2 = twoCos * s1;
                const auto s3 = twoCos * s2 - s1;
                auto t = (float) s1;
                t = (float) ((double) t + s2 / 2 * weight);
                t = (float) ((double) t + s3 / 3 * weight);
                values[i] = t;
            }
            break;

        case 4:
            for (int i = 0; i < numValues; ++i)
            {
                double s1, c1;
                sinCosOfTurns (phases[i], s1, c1);
                const auto twoCos = 2.0 * c1;
                const auto s2 = twoCos * s1;
                const auto s3 = twoCos * s2 - s1;
                const auto s4 = twoCos * s3 - s2;
                auto t = (float) s1;
                t = (float) ((double) t + s2 / 2 * weight);
                t = (float) ((double) t + s3 / 3 * weight);
                t = (float) ((double) t + s4 / 4 * weight);
                values[i] = t;
            }
            break;

        default:
            for (int i = 0; i < numValues; ++i)
            {
                double s1, c1;
                sinCosOfTurns (phases[i], s1, c1);
                const auto twoCos = 2.0 * c1;
                const auto s2 = twoCos * s1;
                const auto s3 = twoCos * s2 - s1;
                const auto s4 = twoCos * s3 - s2;
                const auto s5 = twoCos * s4 - s3;
                auto t = (float) s1;
                t = (float) ((double) t + s2 / 2 * weight);
                t = (float) ((double) t + s3 / 3 * weight);
                t = (float) ((double) t + s4 / 4 * weight);
                t = (float) ((double) t + s5 / 5 * weight);
                values[i] = t;
            }
            break;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Twice the lanes of SSE2 where the processor has AVX2. AVX2 alone brings no FMA and the sources
// are built without contraction, so both builds give the same numbers. Chosen by a test rather
// than by a load-time resolver, which sanitizer builds cannot run.
__attribute__ ((target ("avx2"))) void renderAvx2 (const double* phases, float* values, int numValues,
                                                   float harmonicsWeight, int highest) noexcept
{
    renderLoops (phases, values, numValues, harmonicsWeight, highest);
}

const bool processorHasAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#endif
} // namespace

void renderBaseline (const double* phases, float* values, int numValues, float harmonicsWeight,
                     int highest) noexcept
{
    renderLoops (phases, values, numValues, harmonicsWeight, highest);
}

void render (const double* phases, float* values, int numValues, float harmonicsWeight,
             int highest) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (processorHasAvx2)
        return renderAvx2 (phases, values, numValues, harmonicsWeight, highest);
#endif
    renderBaseline (phases, values, numValues, harmonicsWeight, highest);
}
} // namespace brevanto::erosion_tone
