#pragma once

#include "dsp/ErosionNoise.h"
#include "dsp/ModulatedDelayLine.h"
#include "dsp/ProcessorBase.h"

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace brevanto
{
/*  The erosion effect: a short delay line whose delay time is modulated, sample by sample, by
    band-pass filtered noise and by a tone made of a sine and its harmonics 2 to 5. The output is
    the delayed signal alone; the dry signal returns only through the base's on/off crossfade.
    One or two channels, processed in place.

    Cost. A block is made in runs of a few dozen samples, in passes over small arrays on the
    stack: the tone in vectorised loops; the noise (generator and band-pass inlined, with the
    numbers of juce::Random and juce::dsp::IIR::Filter) in the same loop as the previous run's
    delay lines, whose work fills the waits of the filter recurrences; the delay times in a
    vectorised loop. The output is that of the per-sample form, the tone within a float ulp.

    Threads. The setters may be called from any thread while the audio thread processes: every
    parameter is an atomic, and processBuffer() reads each of them once per call. The band-pass
    coefficients live in one coefficient object that both filters share for their whole life;
    updateFilters() only bumps a request counter, and the audio thread redesigns the coefficients
    in place (no allocation) at the start of the next block when the counter moved, and copies
    them into the plain set the block loops read. So no
    reference-counted object is ever swapped under a running block, and a change takes effect at
    the next block. prepare(), reset() and setRandomSeed() belong to the audio side, like the
    base's prepare(). */
class ErosionProcessor : public ProcessorBase
{
public:
    ErosionProcessor();
    ~ErosionProcessor() override;

    using ProcessorBase::prepare;
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;

    void setNoiseFrequency (float hz);
    void setToneFrequency (float hz);
    void setNoiseShape (float shape);
    void setToneShape (float shape);
    void setNoiseAmount (float amount);
    void setToneAmount (float amount);
    void setUseStereoNoise (bool shouldUseStereoNoise);

    /** Asks for the noise band-pass to be redesigned from the sample rate, noiseFrequency and
        noiseQ; the audio side does it at the start of the next block. The filters' state stays. */
    void updateFilters();

    float getNoiseFrequency() const noexcept    { return noiseFrequency.load(); }
    float getNoiseQ() const noexcept            { return noiseQ.load(); }
    float getToneFrequency() const noexcept     { return toneFrequency.load(); }
    float getToneHarmonics() const noexcept     { return toneHarmonics.load(); }
    float getNoiseAmount() const noexcept       { return noiseAmount.load(); }
    float getToneAmount() const noexcept        { return toneAmount.load(); }
    bool getUseStereoNoise() const noexcept     { return useStereoNoise.load(); }
    double getTonePhase() const noexcept        { return tonePhase; }

    /** Makes the noise reproducible (renders that must repeat, such as tests and the demo).
        Audio side only. */
    void setRandomSeed (juce::int64 seed);

    static constexpr int maximumChannels = 2;

protected:
    void processBuffer (const float* const* input, float* const* output, int numSamples,
                        int numInputChannels, int numOutputChannels) override;

private:
    struct BlockSettings;

    void designFiltersIfRequested();
    void designFilters();

    template <int channels, bool stereoNoise>
    void processRuns (float* const* output, int numSamples, const BlockSettings& settings) noexcept;

    const float baseDelayMs = 5.0f;
    const float delayDepthMs = 3.0f;
    std::atomic<bool> useStereoNoise { false };
    std::atomic<float> noiseFrequency { 2323.0f };
    std::atomic<float> noiseQ { 10.15f };
    double tonePhase = 0.0;
    std::atomic<float> toneFrequency { 2323.0f };
    std::atomic<float> toneHarmonics;
    std::atomic<float> noiseAmount;
    std::atomic<float> toneAmount { 0.0f };

    ModulatedDelayLine delay { 384 };
    juce::Random random;
    // The noise band-pass per channel, in the arithmetic of juce::dsp::IIR::Filter<float>.
    std::array<erosion_noise::BiquadState, maximumChannels> noiseFilter;

    // The coefficient set both filters share, designed through JUCE's coefficient object (its
    // normalisation) and copied out for the block loops; only the audio side writes either.
    juce::dsp::IIR::Coefficients<float>::Ptr noiseCoefficients;
    erosion_noise::BiquadCoefficients noiseBandPass;
    std::atomic<std::uint32_t> filterDesignRequests { 0 };
    std::uint32_t filterDesignsDone = 0;
    int preparedChannels = 0;
};
} // namespace brevanto
