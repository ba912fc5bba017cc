#pragma once

#include "engine/Processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// A transport position that the hosting processor keeps itself: tempo, time in samples and
// the playing flag, nothing more.
class MyAudioPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    bool canControlTransport() override;
    void transportPlay (bool shouldStartPlaying) override;
    void transportRecord (bool shouldStartRecording) override;
    void transportRewind() override;

    // Atomic: the audio thread advances them while other threads may read the position.
    std::atomic<juce::int64> timeInSamples { 0 };
    std::atomic<double> bpm { 120.0 };
    std::atomic<bool> isPlaying { false };
};

// How long a load waits for the process's CPU use to settle after applying a preset: until
// its user time has grown by at most `quietUserSeconds` in each of `quietIntervalsNeeded`
// consecutive intervals, but never longer than `maximumWait` (a busy host may never settle).
struct CpuIdleWait
{
    std::chrono::milliseconds interval { 1000 };
    int quietIntervalsNeeded = 3;
    double quietUserSeconds = 0.01;
    std::chrono::milliseconds maximumWait { 10000 };
};

// True once the CPU use has settled, false when the maximum wait ran out first.
bool waitForCpuIdle (const CpuIdleWait& settings = {});

// The working parts of the hosting processor: formats, the plug-ins found so far, the hosted
// instance and the settings it is created and prepared with.
//
// Threads: loads and prepares (any thread but the audio thread; a load that creates a VST3
// instance or sets its state belongs on the message thread) are serialised by instanceLock.
// The audio thread reaches the instance only through `live`, without a lock: an exchange first
// withdraws `live`, waits until the audio thread is outside process (at most one block), and
// only then changes or deletes the instance; a new instance is set up completely before it is
// published.
class PluginHost
{
public:
    explicit PluginHost (bool withDefaultFormats = true);
    ~PluginHost();

    PluginHost (const PluginHost&) = delete;
    PluginHost& operator= (const PluginHost&) = delete;

    void findAndLoadPlugin (const juce::String& nameToFind, juce::String presetPath);
    void loadPlugin (const juce::PluginDescription& description, const juce::String& presetPath);

    void prepare (double newSampleRate, int samplesPerBlock);

    // Audio thread.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midiMessages) noexcept;

    bool hasInstance() const noexcept { return live.load() != nullptr; }

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    MyAudioPlayHead playHead;
    int blockSize = 512;
    int sampleRate = 44100;

    CpuIdleWait cpuIdleWait;

    // The most MIDI events the hosted plug-in is given in one block, which the warm-up sends: a
    // chain can bring more (the MIDI player gives every event that falls into a block, however
    // many), but the framework's VST3 host passes a plug-in no more than 2,048 at once, as
    // Steinberg's rules ask, and leaves out the rest.
    static constexpr int mostEventsInOneBlock = 2048;

private:
    void withdrawInstance() noexcept;
    void setUpAndPublishInstance();
    void warmUp (juce::AudioPluginInstance& plugin);
    void processWithSpareChannels (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer,
                                   juce::MidiBuffer& midiMessages) noexcept;

    std::mutex instanceLock;
    bool prepared = false;

    std::atomic<juce::AudioPluginInstance*> live { nullptr };
    std::atomic<bool> audioInside { false };
    std::atomic<int> liveChannels { 0 };
    juce::AudioBuffer<float> spareChannels;
    juce::MidiBuffer noMidi;
};

// The chain processor that hosts another plug-in: the "scanAndLoadPlugin" action finds and
// loads one, and every block then goes through it.
class AudioPluginProcessor : public Processor
{
public:
    using Callback = std::function<void (bool, juce::String)>;

    explicit AudioPluginProcessor (juce::String uniqueID);
    AudioPluginProcessor (juce::String uniqueID, std::unique_ptr<PluginHost> hostToUse);

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void process (ProcessContext& context) override;
    void handleAction (juce::var actionParameters, Callback onComplete) override;

    const std::unique_ptr<PluginHost> host;
};
