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
    setEnabled() posts the wanted gain target; the audio thread adopts it at the start of the next
    block (or in prepare()), so the gain ramp is only ever touched by one thread.

    Allocation. The crossfade's scratch buffers (two channels, the prepared block size) are made
    in prepare(). A block longer than prepared is crossfaded in slices of the prepared size with
    the very same gains sample for sample, so process() never allocates. */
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

    bool isEnabled() const noexcept                 { return enabled.load(); }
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
    std::atomic<bool> enabled { true };
    std::atomic<double> tempo { 120.0 };
    float rampTimeOn = 0.01f;
    float rampTimeOff = 0.01f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassGain { 1.0f };

private:
    static constexpr int noPendingTarget = -1;

    void applyPendingGainTarget();

    template <typename ReadInput, typename WriteOutput, typename ProcessWet>
    void crossfadeBlock (int numSamples, int numChannels, ReadInput&& inputChannel,
                         WriteOutput&& outputChannel, ProcessWet&& processWet);

    // Gain target posted by setEnabled (0 or 1), or noPendingTarget.
    std::atomic<int> pendingGainTarget { noPendingTarget };

    // Crossfade scratch, sized in prepare().
    juce::AudioBuffer<float> wetScratch, dryScratch;
};
} // namespace brevanto
