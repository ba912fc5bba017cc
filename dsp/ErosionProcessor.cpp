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

// One snapshot of the parameters per block, and what follows from them.
struct ErosionProcessor::BlockSettings
{
    float noiseDepth;
    float toneDepth;
    float harmonicsWeight;
    int highestHarmonic;
    double phaseIncrement;
    // A depth of zero takes the (always finite) tone out of the delay time: skip computing it.
    bool toneAudible;
};

void ErosionProcessor::processBuffer (const float* const*, float* const* output, int numSamples,
                                      int, int numOutputChannels)
{
    if (numSamples <= 0)
        return;

    designFiltersIfRequested();

    const auto frequency = toneFrequency.load();
    const auto halfSampleRate = (float) (sampleRate * 0.5);
    const auto toneDepth = toneAmount.load();
    const BlockSettings settings { noiseAmount.load(),
                                   toneDepth,
                                   toneHarmonics.load() / 100.0f,
                                   erosion_tone::highestHarmonic (halfSampleRate, frequency),
                                   (double) frequency / sampleRate,
                                   toneDepth != 0.0f };

    // More channels than the effect was made for are left as they are. One loop per channel
    // count and noise mode, so that each keeps its state in registers and has no tests inside.
    const auto channels = std::min (numOutputChannels, preparedChannels);
    const bool stereoNoise = useStereoNoise.load();

    switch (channels)
    {
        case 0:  stereoNoise ? processRuns<0, true> (output, numSamples, settings)
                             : processRuns<0, false> (output, numSamples, settings); break;
        case 1:  stereoNoise ? processRuns<1, true> (output, numSamples, settings)
                             : processRuns<1, false> (output, numSamples, settings); break;
        default: stereoNoise ? processRuns<2, true> (output, numSamples, settings)
                             : processRuns<2, false> (output, numSamples, settings); break;
    }
}

template <int channels, bool stereoNoise>
void ErosionProcessor::processRuns (float* const* output, int numSamples, const BlockSettings& settings) noexcept
{
    using erosion_noise::processBiquad;
    static_assert (channels <= maximumChannels);

    // The state that runs through the block, in locals so that it stays in registers; written
    // back at the end. The generator's seed goes through the inlined copy and back.
    erosion_noise::RandomFloats randomFloats (random.getSeed());
    const auto bandPass = noiseBandPass;
    auto firstFilter = noiseFilter[0];
    auto secondFilter = noiseFilter[1];
    auto phase = tonePhase;
    const auto phaseIncrement = settings.phaseIncrement;
    const auto noiseDepth = settings.noiseDepth;
    const auto rate = sampleRate;

    ModulatedDelayLine::ChannelRun firstLine, secondLine;
    if constexpr (channels > 0)
        firstLine = delay.startChannelRun (0);
    if constexpr (channels > 1)
        secondLine = delay.startChannelRun (1);

    double phases[samplesPerRun];
    float tone[samplesPerRun];
    float noiseRuns[maximumChannels][samplesPerRun];
    float delayRuns[maximumChannels][samplesPerRun];
    float* const delays[] = { delayRuns[0], delayRuns[1] };

    // The delay lines for sample i of the run before, whose delays are settled.
    int previousStart = 0, previousLength = 0;
    auto runDelayLines = [&] (int i)
    {
        if constexpr (channels > 0)
        {
            auto& sample = output[0][previousStart + i];
            sample = firstLine.process (sample, delayRuns[0][i]);
        }
        if constexpr (channels > 1)
        {
            auto& sample = output[1][previousStart + i];
            sample = secondLine.process (sample, delayRuns[1][i]);
        }
    };

    for (int runStart = 0; runStart < numSamples; runStart += samplesPerRun)
    {
        const auto length = std::min (samplesPerRun, numSamples - runStart);

        // This run's phases and noise share one loop with the run before's delay lines: the
        // filter recurrences wait on their own latency most of the time, and the delay lines'
        // independent work fills it. The noise comes in the order of the per-sample form: the
        // shared draw through the first filter, then with stereo noise one draw per channel
        // through its own filter (the shared value is then unused, but the first filter has
        // taken it).
        for (int i = 0; i < length; ++i)
        {
            phases[i] = phase;
            phase += phaseIncrement;
            phase = phase >= 1.0 ? phase - 1.0 : phase;
            if (! (phase >= 0.0 && phase < 1.0)) // only past the parameter ranges
                phase = std::isfinite (phase) ? phase - std::floor (phase) : 0.0;

            const auto shared = processBiquad (bandPass, firstFilter, randomFloats.nextNoiseInput());
            if constexpr (! stereoNoise)
            {
                noiseRuns[0][i] = shared * noiseDepth;
            }
            else
            {
                if constexpr (channels > 0)
                    noiseRuns[0][i] = processBiquad (bandPass, firstFilter, randomFloats.nextNoiseInput()) * noiseDepth;
                if constexpr (channels > 1)
                    noiseRuns[1][i] = processBiquad (bandPass, secondFilter, randomFloats.nextNoiseInput()) * noiseDepth;
            }

            if (i < previousLength)
                runDelayLines (i);
        }

        for (int i = length; i < previousLength; ++i)
            runDelayLines (i);

        if (settings.toneAudible)
            erosion_tone::render (phases, tone, length, settings.harmonicsWeight, settings.highestHarmonic);
        else
            std::fill (tone, tone + length, 0.0f);

        for (int c = 0; c < channels; ++c)
        {
            const auto* channelNoise = noiseRuns[stereoNoise ? c : 0];
            auto* channelDelays = delayRuns[c];
            for (int i = 0; i < length; ++i)
            {
                const auto toneSignal = tone[i] * settings.toneDepth;
                const auto delayMs = (toneSignal + channelNoise[i]) * delayDepthMs + baseDelayMs;
                channelDelays[i] = (float) ((double) delayMs * rate / 1000.0);
            }
        }
        delay.settleDelays (delays, channels, length);

        previousStart = runStart;
        previousLength = length;
    }

    for (int i = 0; i < previousLength; ++i)
        runDelayLines (i);

    if constexpr (channels > 0)
        delay.finishChannelRun (0, firstLine);
    if constexpr (channels > 1)
        delay.finishChannelRun (1, secondLine);
    noiseFilter[0] = firstFilter;
    noiseFilter[1] = secondFilter;
    tonePhase = phase;
    random.setSeed (randomFloats.getSeed());
}
} // namespace brevanto
