#pragma once

#include "engine/Processor.h"

#include <memory>
#include <string>
#include <unordered_map>

// Builds a new processor from one processor object of the engine document: a known (type,
// subtype) pair gives its class, merged with the object; any other pair a plain Processor.
std::unique_ptr<Processor> createProcessor (const juce::var& processorObject);

// The chains of processors the plug-in runs, built from engine-document text.
//
// Threads: loadFromJSON runs once, in the plug-in processor's constructor, before any audio;
// after that the chains and the map never change, so the audio thread walks them without a
// lock. Routing, restoring and writing only change the contents of processors, which each
// processor guards itself (see Processor).
class AudioEngine
{
public:
    AudioEngine() = default;
    ~AudioEngine();

    AudioEngine (const AudioEngine&) = delete;
    AudioEngine& operator= (const AudioEngine&) = delete;

    void loadFromJSON (const juce::String& engineDocument);
    void buildChain (const juce::var& processorArray, juce::OwnedArray<Processor>* chain);
    void routeParameterMessage (const juce::String& message);
    void restoreState (const juce::String& storedEngineDocument);
    juce::String toJSON() const;

    // Serialises loading and restoring.
    juce::CriticalSection lock;
    juce::OwnedArray<juce::OwnedArray<Processor>> chains;
    std::unordered_map<std::string, Processor*> processorsByID;

private:
    void clear();
};
