#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <unordered_map>

// One parameter of a chain processor, in the parameter's own units.
struct ParameterInfo
{
    juce::String id;
    double min = 0.0;
    double max = 0.0;
    double value = 0.0;
};

// What every processor gets for each audio block.
struct ProcessContext
{
    juce::AudioBuffer<float>* buffer = nullptr;
    juce::MidiBuffer* midiMessages = nullptr;
    std::atomic<double> bpm { 0.0 };
    std::atomic<juce::int64> timeInSamples { 0 };
};

// Base of every processor in a chain: identity, parameter list, and the JSON merge and writer
// of the engine document's processor objects.
//
// Threads: merges (fromJSON, and with them the parametersChanged hook) and toJSON arrive on
// host and message threads; process runs on the audio thread. The identity and the parameter
// list are guarded by parameterLock, which the audio thread never takes: a subclass hands the
// merged values to its audio code through its own thread-safe means.
class Processor
{
public:
    Processor (juce::String type, juce::String subtype, juce::String uniqueID);
    virtual ~Processor() = default;

    Processor (const Processor&) = delete;
    Processor& operator= (const Processor&) = delete;

    virtual void prepareToPlay (double sampleRate, int samplesPerBlock);
    virtual void process (ProcessContext& context);
    virtual void parametersChanged();
    virtual void handleAction (juce::var actionParameters,
                               std::function<void (bool, juce::String)> onComplete);
    virtual juce::var toJSON();
    virtual void fromJSON (juce::var processorObject);

    // The value of the entry with this id, or -2.0 when the list has none.
    double getParameterValue (const juce::String& id) const;

    // Merges the entries of a "parameters" array; the identity stays as it is.
    void loadParameters (const juce::var& parameterArray);
    void mergeParameter (int index, juce::DynamicObject& entry);

    // Entries come from outside (page, stored state): one is taken only when it gives a
    // "value" and every number it gives is finite. Otherwise the host would show one value
    // while the effect runs another, or a saved state would not read back.
    static bool isUsableParameterEntry (const juce::var& entry);

    juce::String getUniqueID() const;

    // Host automation can arrive on the audio thread, where no JSON may be parsed and no lock
    // taken. A subclass that can take a parameter there answers a slot for its id (asked once,
    // off the audio thread) and then accepts values for that slot on any thread, lock-free.
    // The engine's parameter list catches up later through an ordinary merge.
    virtual int getRealtimeParameterSlot (const juce::String& id) const;
    virtual void setRealtimeParameter (int slot, double value);

    juce::Array<ParameterInfo> parameters;
    juce::String type;
    juce::String subtype;
    juce::String uniqueID;

protected:
    // The list index of the entry whose merge is running the hook, or -1 outside a merge.
    // A hook that applies only this entry leaves alone values that reached the audio side
    // through the real-time path and whose merge is still to come.
    int mergingParameterIndex = -1;

    // Re-entrant: a subclass hook reads values while its merge holds the lock.
    mutable juce::CriticalSection parameterLock;

private:
    // The list position of an id, or -1. Stored states keep unknown ids, so lists can be long.
    int findParameterIndex (const juce::String& id) const;

    // Beside the list, by id; brought up to date when something appended to the list without
    // it (ids of entries are never changed in place).
    mutable std::unordered_map<juce::String, int> parameterIndexByID;
    mutable int indexedParameterCount = 0;
};
