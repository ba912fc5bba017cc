#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brevanto::host
{
// One instance of a VST3 plug-in, loaded from its bundle through JUCE's VST3 hosting, the way a
// DAW loads it. The caller's thread must be the JUCE message thread (state calls go through
// it); processBlock may be called from any one thread.
class Vst3PluginHost
{
public:
    // Loads the first audio module of the bundle. On failure returns nothing and says why.
    static std::unique_ptr<Vst3PluginHost> load (const juce::File& bundle,
                                                 double sampleRate,
                                                 int maximumBlockSize,
                                                 juce::String& error);

    ~Vst3PluginHost();

    const juce::PluginDescription& getDescription() const noexcept { return description; }
    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }

    // Parameters, as the host sees them: by display name, values as the plug-in's own text.
    juce::StringArray getParameterNames() const;
    juce::AudioProcessorParameter* findParameter (const juce::String& name) const;
    // Sets a parameter from a value in its own units; the plug-in converts it (and snaps and
    // clamps it) as it would for text typed into a host's parameter field. False: no such name.
    bool setParameter (const juce::String& name, double plainValue);
    bool setParameterNormalised (const juce::String& name, float normalisedValue);
    juce::String getParameterText (const juce::String& name) const;

    // The raw VST3 component state (the bytes IComponent::getState writes, wrapper framing
    // included), and setting one as a DAW does when it reopens a project.
    juce::MemoryBlock getComponentState();
    void setComponentState (const juce::MemoryBlock& componentState);

    // Bus layout of the main buses; false when the plug-in refuses it. Call before prepare.
    bool setLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    void prepare (double sampleRate, int maximumBlockSize);
    // buffer must hold max (inputs, outputs) channels; it is processed in place.
    void processBlock (juce::AudioBuffer<float>& buffer);
    void release();

    int getNumInputChannels() const;
    int getNumOutputChannels() const;

private:
    Vst3PluginHost (juce::PluginDescription, std::unique_ptr<juce::AudioPluginInstance>);

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer midi;
    bool prepared = false;
};

// Every audio module class the bundle offers, as a host's plug-in scan finds them.
juce::OwnedArray<juce::PluginDescription> scanBundle (const juce::File& bundle);
} // namespace brevanto::host
