#pragma once

#include "engine/AudioEngine.h"
#include "engine/ParameterChangeQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Carries host parameter changes into the engine and on to the page without doing JSON or
// locking work on the thread that reports them, which for host automation is the audio thread.
//
// hostParameterChanged() (any thread, real-time safe): the value goes straight to the owning
// processor's real-time setter and into a lock-free queue. drain() (any non-audio thread;
// callers are serialised) then does what the change message path does for each queued change,
// in order: build the message, route it into the engine, hand the text to the message sink.
class HostParameterSync
{
public:
    using MessageSink = std::function<void (const juce::String&)>;

    HostParameterSync (AudioEngine& engine, juce::AudioProcessorValueTreeState& apvts, MessageSink sink);

    // Resolves each host parameter to its processor and real-time slot. Off the audio thread,
    // after the engine is loaded.
    void bind (const juce::StringArray& hostParameterIDs);

    void hostParameterChanged (const juce::String& parameterID, float newValue) noexcept;

    // Brings the engine up to date with every pending change and forwards their messages.
    void drain();

private:
    struct Target
    {
        juce::String hostParameterID;
        juce::String parameterID;
        Processor* processor = nullptr;
        int slot = -1;
        std::atomic<float>* hostValue = nullptr;
    };

    void forward (int parameterIndex, float value);

    AudioEngine& engine;
    juce::AudioProcessorValueTreeState& apvts;
    MessageSink sink;

    std::vector<Target> targets;
    brevanto::ParameterChangeQueue queue;
    std::unique_ptr<std::atomic<bool>[]> overflowed;  // a change the full queue refused
    std::atomic<bool> anyOverflow { false };
    std::mutex drainLock;
};
