#include "dsp/ErosionProcessor.h"
#include "dsp/ErosionTone.h"

#include <algorithm>
#include <cmath>

namespace brevanto
{
namespace
{
// Shape 0.1 … 2.5 as 0 … 100 percent.
float shapeToPercent (float shape) noexcept
{
    return (shape - 0.1f) * 100.0f / 2.4f;
}

// The band-pass design needs 0 < frequency < half the sample rate and a positive Q; values
// outside (reachable only past the parameter ranges or at low sample rates) are pulled inside
// so the filter stays stable instead of running away to infinity.
constexpr float lowestDesignQ = 0.1f;
constexpr float lowestDesignFrequency = 10.0f;
constexpr float highestDesignFrequencyRatio = 0.49f;

// Tone values are made in short runs on the stack; the tone is the same whatever the run length.
constexpr int toneRunLength = 64;
} // namespace

ErosionProcessor::ErosionProcessor()
    : toneHarmonics (shapeToPercent (1.3f)),
      noiseAmount (50.0f / 1000.0f),
      // A pass-through of the second order, so that the band-pass designed later has the same
      // order and the filters never reallocate their state on the audio thread.
      noiseCoefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
{
    for (auto& filter : noiseFilter)
    {
        filter.coefficients = noiseCoefficients;
        filter.reset();
    }
}

ErosionProcessor::~ErosionProcessor() = default;

//==============================================================================
// Setters: any thread.

void ErosionProcessor::setNoiseFrequency (float hz)
{
    noiseFrequency = hz;
    updateFilters();
}

void ErosionProcessor::setToneFrequency (float hz)
{
    toneFrequency = hz;
}

void ErosionProcessor::setNoiseShape (float shape)
{
    const auto p = shapeToPercent (shape);
    noiseQ = 20.0f - p * 19.7f / 100.0f;
    updateFilters();
}

void ErosionProcessor::setToneShape (float shape)
{
    toneHarmonics = shapeToPercent (shape);
}

void ErosionProcessor::setNoiseAmount (float amount)
{
    noiseAmount = amount / 1000.0f;
}

void ErosionProcessor::setToneAmount (float amount)
{
    toneAmount = amount / 2000.0f;
}

void ErosionProcessor::setUseStereoNoise (bool shouldUseStereoNoise)
{
    useStereoNoise = shouldUseStereoNoise;
}

void ErosionProcessor::updateFilters()
{
    filterDesignRequests.fetch_add (1);
}

//==============================================================================
// Audio side.

void ErosionProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    ProcessorBase::prepare (spec);

    const auto maximumDelayMs = (double) (baseDelayMs + delayDepthMs);
    delay.setMaximumDelayInSamples ((int) std::ceil (maximumDelayMs * sampleRate / 1000.0));
    delay.prepare ((int) spec.numChannels);
    preparedChannels = std::min (delay.getNumChannels(), maximumChannels);

    updateFilters();
    designFiltersIfRequested();
}

void ErosionProcessor::reset()
{
    delay.reset();
    for (auto& filter : noiseFilter)
        filter.reset();
}

void ErosionProcessor::setRandomSeed (juce::int64 seed)
{
    random.setSeed (seed);
}

void ErosionProcessor::designFiltersIfRequested()
{
    const auto requests = filterDesignRequests.load();
    if (requests == filterDesignsDone)
        return;

    filterDesignsDone = requests;
    designFilters();
}

void ErosionProcessor::designFilters()
{
    const auto frequency = noiseFrequency.load();
    const auto q = noiseQ.load();
    if (! (std::isfinite (frequency) && std::isfinite (q)) || ! (sampleRate > 0.0))
        return; // keep the last good design

    const auto highest = highestDesignFrequencyRatio * (float) sampleRate;
    const auto designFrequency = std::clamp (frequency, std::min (lowestDesignFrequency, highest), highest);
    const auto designQ = std::max (q, lowestDesignQ);

    // Written in place: the object has room for these coefficients, so nothing is allocated.
    *noiseCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (sampleRate, designFrequency, designQ);
}

float ErosionProcessor::nextNoiseInput() noexcept
{
    return std::abs (random.nextFloat() * 2.0f - 1.0f);
}

void ErosionProcessor::processBuffer (const float* const*, float* const* output, int numSamples,
                                      int, int numOutputChannels)
{
    if (numSamples <= 0)
        return;

    designFiltersIfRequested();

    // One snapshot of the parameters per block.
    const bool stereoNoise = useStereoNoise.load();
    const auto noiseDepth = noiseAmount.load();
    const auto toneDepth = toneAmount.load();
    const auto frequency = toneFrequency.load();
    const auto harmonicsWeight = toneHarmonics.load() / 100.0f;

    const auto halfSampleRate = (float) (sampleRate * 0.5);
    const auto highestHarmonic = erosion_tone::highestHarmonic (halfSampleRate, frequency);
    const auto phaseIncrement = (double) frequency / sampleRate;
    // A depth of zero takes the (always finite) tone out of the delay time: skip computing it.
    const bool toneAudible = toneDepth != 0.0f;

    // More channels than the effect was made for are left as they are.
    const auto channels = std::min (numOutputChannels, preparedChannels);

    double phases[toneRunLength];
    float tone[toneRunLength];

    for (int runStart = 0; runStart < numSamples; runStart += toneRunLength)
    {
        const auto runLength = std::min (toneRunLength, numSamples - runStart);

        // The phase is summed sample by sample, exactly, before the tone is made from it.
        for (int i = 0; i < runLength; ++i)
        {
            phases[i] = tonePhase;
            tonePhase += phaseIncrement;
            if (tonePhase >= 1.0)
                tonePhase -= 1.0;
            if (! (tonePhase >= 0.0 && tonePhase < 1.0)) // only past the parameter ranges
                tonePhase = std::isfinite (tonePhase) ? tonePhase - std::floor (tonePhase) : 0.0;
        }

        if (toneAudible)
            erosion_tone::render (phases, tone, runLength, harmonicsWeight, highestHarmonic);
        else
            std::fill (tone, tone + runLength, 0.0f);

        for (int i = 0; i < runLength; ++i)
        {
            const auto sampleIndex = runStart + i;
            auto noise = noiseFilter[0].processSample (nextNoiseInput()) * noiseDepth;
            const auto toneSignal = tone[i] * toneDepth;

            for (int c = 0; c < channels; ++c)
            {
                auto& sample = output[c][sampleIndex];
                const auto x = sample;

                if (stereoNoise)
                    noise = noiseFilter[(size_t) c].processSample (nextNoiseInput()) * noiseDepth;

                const auto delayMs = (toneSignal + noise) * delayDepthMs + baseDelayMs;
                const auto delaySamples = (float) ((double) delayMs * sampleRate / 1000.0);

                sample = delay.popSample (c, delaySamples);
                delay.pushSample (c, x);
            }
        }
    }
}
} // namespace brevanto
