/*
 * Runs each block of an effect with a ramped on/off crossfade. A block first takes the atomic
 * switch word once, which adopts any posted gain target into the linear bypass ramp. While the
 * ramp moves, the input is copied into wet and dry scratch, the subclass processes the wet copy in
 * place, and the output becomes dry × (1 − gain) plus wet × gain, using per-sample gains from
 * GainRamp. When the ramp is settled, an enabled processor runs its hook directly, and a disabled
 * one writes nothing. Scratch is sized in prepare, so a longer block is crossfaded in slices, with
 * the ramps carried from slice to slice.
 */
#include "dsp/ProcessorBase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevanto
{
namespace
{
// Start and end gains this close count as one constant gain (as JUCE's ramped buffer copies do).
bool gainsApproximatelyEqual (float a, float b) noexcept
{
    // Infinite or NaN gains count as equal only when they compare equal, so a NaN gain is never
    // treated as constant.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    // The absolute test covers gains near zero, where the relative bound shrinks. For example, 1.0
    // and 1.0 + 2^-23 differ by exactly epsilon × 1, so they count as one gain.
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// One ramped gain across a block: sample k gets start + k × increment, the increment accumulated
// in single precision. A block may be handled in slices; the gain carries over between them.
struct GainRamp
{
    // With start 0, end 1 and 4 samples, the increment is 0.25 and the gains are 0, 0.25, 0.5 and
    // 0.75; the end value would be reached one sample past the block.
    GainRamp (float start, float end, int numSamples) noexcept
        : gain (start),
          constant (gainsApproximatelyEqual (start, end)),
          increment (constant ? 0.0f : (end - start) / (float) numSamples)
    {
    }

    // destination = source × gain
    void copy (float* destination, const float* source, int numSamples) const noexcept
    {
        // A constant gain of exactly 1 or 0 copies or clears without multiplying.
        if (constant)
        {
            if (gain == 1.0f)
                std::copy (source, source + numSamples, destination);
            else if (gain == 0.0f)
                std::fill (destination, destination + numSamples, 0.0f);
            else
                for (int i = 0; i < numSamples; ++i)
                    destination[i] = source[i] * gain;
            return;
        }

        // Works on a copy of the gain, so copy and add for the same slice start from the same
        // value; only advance moves the ramp on.
        auto g = gain;
        for (int i = 0; i < numSamples; ++i)
        {
            destination[i] = g * source[i];
            g += increment;
        }
    }

    // destination += source × gain
    void add (float* destination, const float* source, int numSamples) const noexcept
    {
        // A constant gain of 0 adds nothing, which leaves the destination as copy wrote it.
        if (constant)
        {
            if (gain == 1.0f)
                for (int i = 0; i < numSamples; ++i)
                    destination[i] += source[i];
            else if (gain != 0.0f)
                for (int i = 0; i < numSamples; ++i)
                    destination[i] += source[i] * gain;
            return;
        }

        auto g = gain;
        for (int i = 0; i < numSamples; ++i)
        {
            destination[i] += g * source[i];
            g += increment;
        }
    }

    // Steps with the same single-precision additions as the loops above, rather than start + k ×
    // increment, so the next slice starts from exactly the value those loops reached.
    void advance (int numSamples) noexcept
    {
        if (! constant)
            for (int i = 0; i < numSamples; ++i)
                gain += increment;
    }

    float gain;
    bool constant;
    float increment;
};
} // namespace

ProcessorBase::ProcessorBase() = default;
ProcessorBase::~ProcessorBase() = default;

void ProcessorBase::prepare (double newSampleRate, int newMaximumBlockSize)
{
    // A switch posted before prepare counts as made before it, so prepare ends its ramp too.
    const auto isOn = takeSwitchState();

    isPrepared = true;
    maximumBlockSize = newMaximumBlockSize;
    sampleRate = newSampleRate;
    samplePeriod = 1.0 / sampleRate;
    // SmoothedValue::reset also sets the current gain to its target, which ends a ramp in
    // progress. At 48000 Hz and 0.01 s, a later ramp takes 480 steps.
    bypassGain.reset (sampleRate, (double) (isOn ? rampTimeOn : rampTimeOff));

    // At least one sample, so scratch exists even for a block size of zero; crossfadeBlock slices
    // by this capacity.
    const auto scratchSamples = std::max (1, newMaximumBlockSize);
    wetScratch.setSize (scratchChannels, scratchSamples, false, true, false);
    dryScratch.setSize (scratchChannels, scratchSamples, false, true, false);
}

void ProcessorBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Only this overload sets the scratch channel count; the other keeps the last one (two by
    // default).
    scratchChannels = (int) spec.numChannels;
    prepare (spec.sampleRate, (int) spec.maximumBlockSize);
}

void ProcessorBase::setMaximumBlockSize (int newMaximumBlockSize)
{
    // Only the stored figure changes; the scratch keeps its prepared size, so longer blocks are
    // sliced.
    maximumBlockSize = newMaximumBlockSize;
}

void ProcessorBase::reset() {}

void ProcessorBase::setTempo (double bpm)
{
    // A zero tempo is ignored and the previous one kept.
    if (bpm != 0.0)
        tempo = bpm;
}

void ProcessorBase::setEnabledImmediately (bool shouldBeEnabled)
{
    // The state alone: a gain target still waiting to be adopted stays as it is.
    auto state = switchState.load();
    // The loop changes only the enabled bit and retries if another thread changed the word in
    // between, so a pending target posted by setEnabled survives.
    while (! switchState.compare_exchange_weak (state, shouldBeEnabled ? (state | enabledBit)
                                                                       : (state & ~enabledBit)))
    {
    }
}

void ProcessorBase::setEnabled (bool shouldBeEnabled)
{
    // State and target in one store: a block sees both or neither.
    switchState = shouldBeEnabled ? (enabledBit | targetPendingBit | targetOnBit) : targetPendingBit;
}

bool ProcessorBase::takeSwitchState()
{
    // Reads the word and clears its target bits in one atomic step, so each posted target is
    // adopted once while the enabled bit stays.
    const auto state = switchState.fetch_and (enabledBit);

    if ((state & targetPendingBit) != 0)
    {
        const bool on = (state & targetOnBit) != 0;
        // With different times the ramp length must change. reset first jumps the gain to its old
        // target, so a running ramp ends before the new one starts.
        if (! (rampTimeOn == rampTimeOff))
            bypassGain.reset (sampleRate, (double) (on ? rampTimeOn : rampTimeOff));

        // Before prepare the ramp has no steps and the gain jumps to the target.
        bypassGain.setTargetValue (on ? 1.0f : 0.0f);
    }

    return (state & enabledBit) != 0;
}

void ProcessorBase::parametersChanged() {}
void ProcessorBase::processContext (juce::dsp::ProcessContextReplacing<float>) {}

void ProcessorBase::processBuffer (const float* const*, float* const* output, int numSamples,
                                   int numInputChannels, int numOutputChannels)
{
    // The default ignores input and works on output in place, so it relies on output already
    // holding the input, as the wet scratch does.
    processInPlace (output, numSamples, numInputChannels, numOutputChannels);
}

void ProcessorBase::processInPlace (float* const* channels, int numSamples, int, int numOutputChannels)
{
    for (int channel = 0; channel < numOutputChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            processSample (channels[channel][i], channel);
}

void ProcessorBase::processSample (float&, int) {}
void ProcessorBase::onBypassRampFinished() {}

//==============================================================================
// Audio thread from here on.

template <typename ReadInput, typename WriteOutput, typename ProcessWet>
void ProcessorBase::crossfadeBlock (bool isOn, int numSamples, int numChannels, ReadInput&& inputChannel,
                                    WriteOutput&& outputChannel, ProcessWet&& processWet)
{
    // Every block consumes numSamples + 1 steps: the first sample already carries one step.
    const auto startGain = bypassGain.getNextValue();
    // For an empty block, endGain stays startGain, yet one step is still consumed.
    auto endGain = startGain;
    for (int i = 0; i < numSamples; ++i)
        endGain = bypassGain.getNextValue();

    // Channels beyond the scratch count are not written at all.
    const auto channels = std::min (numChannels, wetScratch.getNumChannels());
    const auto sliceCapacity = wetScratch.getNumSamples();

    if (channels > 0 && numSamples > 0 && sliceCapacity > 0)
    {
        GainRamp dryGain (1.0f - startGain, 1.0f - endGain, numSamples);
        GainRamp wetGain (startGain, endGain, numSamples);
        auto* const* wet = wetScratch.getArrayOfWritePointers();
        auto* const* dry = dryScratch.getArrayOfWritePointers();

        // A block of 1000 samples with a capacity of 512 runs as slices of 512 and 488, with gains
        // continuous across them.
        for (int offset = 0; offset < numSamples; offset += sliceCapacity)
        {
            const auto sliceSamples = std::min (sliceCapacity, numSamples - offset);

            for (int c = 0; c < channels; ++c)
            {
                const float* in = inputChannel (c) + offset;
                // Both copies are taken before the output is written, so the dry signal survives
                // when input and output are the same buffer.
                std::copy (in, in + sliceSamples, wet[c]);
                std::copy (in, in + sliceSamples, dry[c]);
            }

            processWet (wet, channels, sliceSamples);

            for (int c = 0; c < channels; ++c)
            {
                float* out = outputChannel (c) + offset;
                // copy overwrites the output before add mixes in the wet signal, so nothing left
                // over in the output leaks in.
                dryGain.copy (out, dry[c], sliceSamples);
                wetGain.add (out, wet[c], sliceSamples);
            }

            dryGain.advance (sliceSamples);
            wetGain.advance (sliceSamples);
        }
    }

    // crossfadeBlock runs only while a ramp is moving, so this fires on the block where a ramp
    // towards off ends.
    if (! bypassGain.isSmoothing() && ! isOn)
        onBypassRampFinished();
}

void ProcessorBase::process (const float* const* input, float* const* output, int numSamples,
                             int numInputChannels, int numOutputChannels)
{
    const auto isOn = takeSwitchState();

    // While a ramp moves, both directions crossfade; once it settles, a disabled processor leaves
    // output untouched.
    if (bypassGain.isSmoothing())
    {
        crossfadeBlock (isOn, numSamples, numOutputChannels,
                        [input] (int c) { return input[c]; },
                        [output] (int c) { return output[c]; },
                        [this, numInputChannels] (float* const* wet, int channels, int n)
                        { processBuffer (wet, wet, n, numInputChannels, channels); });
    }
    else if (isOn)
    {
        processBuffer (input, output, numSamples, numInputChannels, numOutputChannels);
    }
}

void ProcessorBase::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    const auto isOn = takeSwitchState();

    if (bypassGain.isSmoothing())
    {
        const auto& inputBlock = context.getInputBlock();
        auto& outputBlock = context.getOutputBlock();

        crossfadeBlock (isOn, (int) outputBlock.getNumSamples(), (int) outputBlock.getNumChannels(),
                        [&inputBlock] (int c) { return inputBlock.getChannelPointer ((size_t) c); },
                        [&outputBlock] (int c) { return outputBlock.getChannelPointer ((size_t) c); },
                        [this] (float* const* wet, int channels, int n)
                        {
                            // Wraps the wet scratch as a block, so processContext runs on it in
                            // place.
                            juce::dsp::AudioBlock<float> block (wet, (size_t) channels, (size_t) n);
                            processContext (juce::dsp::ProcessContextReplacing<float> (block));
                        });
    }
    else if (isOn)
    {
        processContext (context);
    }
}
} // namespace brevanto
