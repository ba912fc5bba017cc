#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace brevanto
{
/*  Base of the signal-processing effects: block processing with a ramped on/off ("Power")
    crossfade between the dry input and the processed signal.

    Threads. process(), prepare() and reset() belong to the audio side: the host never runs
    prepare() while a block is processed. setEnabled(), setEnabledImmediately(), setTempo() and
    setMaximumBlockSize() may be called from any thread at any time and only write atomics.
    setEnabled() posts the on/off state together with its gain target in one atomic word; the
    audio thread takes that word once at the start of each block (or in prepare()) and decides
    the whole block from it, so a switch never lands between adopting a ramp and choosing the
    branch, and the gain ramp is only ever touched by one thread.

    Allocation. The crossfade's scratch buffers (the prepared channel count, two when prepared
    without a spec, and the prepared block size) are made in prepare(). A block longer than
    prepared is crossfaded in slices of the prepared size with the very same gains sample for
    sample, so process() never allocates. Channels beyond the prepared count are left as they
    are. */
class ProcessorBase
{
public:
    ProcessorBase();
    virtual ~ProcessorBase();

    ProcessorBase (const ProcessorBase&) = delete;
    ProcessorBase& operator= (const ProcessorBase&) = delete;

    virtual void prepare (double newSampleRate, int newMaximumBlockSize);
    virtual void prepare (const juce::dsp::ProcessSpec& spec);
    virtual void setMaximumBlockSize (int newMaximumBlockSize);
    virtual void reset();
    virtual void process (const juce::dsp::ProcessContextReplacing<float>& context);
    virtual void setTempo (double bpm);
    virtual void setEnabledImmediately (bool shouldBeEnabled);
    virtual void setEnabled (bool shouldBeEnabled);

    /** The block entry that owners call. Works in place when input and output are the same. */
    void process (const float* const* input, float* const* output, int numSamples,
                  int numInputChannels, int numOutputChannels);

    bool isEnabled() const noexcept                 { return (switchState.load() & enabledBit) != 0; }
    double getSampleRate() const noexcept           { return sampleRate; }
    double getTempo() const noexcept                { return tempo.load(); }
    int getMaximumBlockSize() const noexcept        { return maximumBlockSize.load(); }

    /** The crossfade gain as the audio side last left it (1 processed, 0 dry). Audio side only. */
    float getCurrentGain() const noexcept           { return bypassGain.getCurrentValue(); }
    bool isRamping() const noexcept                 { return bypassGain.isSmoothing(); }

protected:
    /** A hook for subclasses whose parameters changed; nothing calls it yet. */
    virtual void parametersChanged();
    virtual void processContext (juce::dsp::ProcessContextReplacing<float> context);
    virtual void processBuffer (const float* const* input, float* const* output, int numSamples,
                                int numInputChannels, int numOutputChannels);
    virtual void processInPlace (float* const* channels, int numSamples,
                                 int numInputChannels, int numOutputChannels);
    virtual void processSample (float& sample, int channel);
    virtual void onBypassRampFinished();

    bool isPrepared = false;
    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
    std::atomic<int> maximumBlockSize { 64 };
    std::atomic<double> tempo { 120.0 };
    float rampTimeOn = 0.01f;
    float rampTimeOff = 0.01f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassGain { 1.0f };

private:
    // The switch word: the on/off state, and a gain target that the audio side has yet to adopt.
    static constexpr int enabledBit = 1, targetPendingBit = 2, targetOnBit = 4;

    // Takes the switch word once, adopting a posted gain target; returns whether it is on.
    bool takeSwitchState();

    template <typename ReadInput, typename WriteOutput, typename ProcessWet>
    void crossfadeBlock (bool isOn, int numSamples, int numChannels, ReadInput&& inputChannel,
                         WriteOutput&& outputChannel, ProcessWet&& processWet);

    std::atomic<int> switchState { enabledBit };

    // Crossfade scratch, sized in prepare() for this many channels.
    int scratchChannels = 2;
    juce::AudioBuffer<float> wetScratch, dryScratch;
};
} // namespace brevanto
