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

// A block is made in short runs on the stack; the output is the same whatever the run length.
constexpr int samplesPerRun = 64;
} // namespace

ErosionProcessor::ErosionProcessor()
    : toneHarmonics (shapeToPercent (1.3f)),
      noiseAmount (50.0f / 1000.0f),
      // A pass-through of the second order, so that the band-pass designed later has the same
      // order and the filters never reallocate their state on the audio thread.
      noiseCoefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
{
    noiseBandPass = erosion_noise::BiquadCoefficients::from (*noiseCoefficients);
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
        filter = {};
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
    noiseBandPass = erosion_noise::BiquadCoefficients::from (*noiseCoefficients);
}

void ErosionProcessor::renderNoise (float* const* noise, int numSamples, int channels, bool stereoNoise,
                                    float noiseDepth, erosion_noise::RandomFloats& randomFloats) noexcept
{
    using erosion_noise::processBiquad;

    // Coefficients and states in locals for the run, so they stay in registers.
    const auto coefficients = noiseBandPass;
    auto first = noiseFilter[0];
    auto second = noiseFilter[1];

    // The draws and filter steps come in the order of the per-sample form: the shared draw
    // through the first filter, then with stereo noise one draw per channel through its own.
    if (! stereoNoise || channels == 0)
    {
        for (int i = 0; i < numSamples; ++i)
            noise[0][i] = processBiquad (coefficients, first, randomFloats.nextNoiseInput()) * noiseDepth;
    }
    else if (channels == 1)
    {
        // The shared value is replaced by channel 0's, but the first filter still takes both.
        for (int i = 0; i < numSamples; ++i)
        {
            processBiquad (coefficients, first, randomFloats.nextNoiseInput());
            noise[0][i] = processBiquad (coefficients, first, randomFloats.nextNoiseInput()) * noiseDepth;
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            processBiquad (coefficients, first, randomFloats.nextNoiseInput());
            const auto input0 = randomFloats.nextNoiseInput();
            const auto input1 = randomFloats.nextNoiseInput();
            noise[0][i] = processBiquad (coefficients, first, input0) * noiseDepth;
            noise[1][i] = processBiquad (coefficients, second, input1) * noiseDepth;
        }
    }

    noiseFilter[0] = first;
    noiseFilter[1] = second;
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
    const auto rate = sampleRate;
    // A depth of zero takes the (always finite) tone out of the delay time: skip computing it.
    const bool toneAudible = toneDepth != 0.0f;

    // More channels than the effect was made for are left as they are.
    const auto channels = std::min (numOutputChannels, preparedChannels);
    const bool ownNoisePerChannel = stereoNoise && channels > 1;

    // The generator's seed goes through the inlined copy for the block and back.
    erosion_noise::RandomFloats randomFloats (random.getSeed());

    // Each run is made in passes over small arrays: phases, tone (vectorised), noise (the filter
    // recurrences), delay times (vectorised), then the delay lines channel by channel.
    double phases[samplesPerRun];
    float tone[samplesPerRun];
    float noiseRuns[maximumChannels][samplesPerRun];
    float delayRuns[maximumChannels][samplesPerRun];
    float* const noise[] = { noiseRuns[0], noiseRuns[1] };
    float* const delays[] = { delayRuns[0], delayRuns[1] };

    for (int runStart = 0; runStart < numSamples; runStart += samplesPerRun)
    {
        const auto runLength = std::min (samplesPerRun, numSamples - runStart);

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

        renderNoise (noise, runLength, channels, stereoNoise, noiseDepth, randomFloats);

        for (int c = 0; c < channels; ++c)
        {
            const auto* channelNoise = noise[ownNoisePerChannel ? c : 0];
            auto* channelDelays = delays[c];
            for (int i = 0; i < runLength; ++i)
            {
                const auto toneSignal = tone[i] * toneDepth;
                const auto delayMs = (toneSignal + channelNoise[i]) * delayDepthMs + baseDelayMs;
                channelDelays[i] = (float) ((double) delayMs * rate / 1000.0);
            }
        }

        float* runChannels[maximumChannels] = {};
        for (int c = 0; c < channels; ++c)
            runChannels[c] = output[c] + runStart;
        delay.processRun (runChannels, delays, channels, runLength);
    }

    random.setSeed (randomFloats.getSeed());
}
} // namespace brevanto
