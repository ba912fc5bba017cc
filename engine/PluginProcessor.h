#pragma once

#include "engine/AudioEngine.h"
#include "engine/HostParameterSync.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <mutex>

// The plug-in's audio processor: the one object the plug-in wrappers create and drive. It holds
// the host parameters (built from the embedded engine document's first chain) and the engine
// that runs the document's chains, and keeps host parameters, processors, saved state and the
// editor page in step.
class NewProjectAudioProcessor : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener
{
public:
    NewProjectAudioProcessor();
    ~NewProjectAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Stereo "Input" and "Output", both enabled. A member: the framework keeps the type
    // protected.
    static BusesProperties makeBusesProperties();

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The page's "onParameterChanged" object: the engine takes it first, then the host
    // parameters, with no echo back to the page.
    void applyParameterChangeFromPage (const juce::String& messageText);

    juce::String getStateJSON() const;
    void setWindowSize (float width, float height);
    juce::Rectangle<float> getWindowBounds() const;

    // The editor's targets. Set and cleared through these, so that a message never reaches
    // a target that is being cleared: a message in flight finishes first.
    void setParameterMessageCallback (std::function<void (const juce::String&)> callback);
    void setStateMessageCallback (std::function<void (const juce::String&, juce::Rectangle<float>)> callback);

    // Sends pending host parameter changes into the engine and on to the page. The processor
    // does it on the message thread by itself; hosts and tests without a message loop call it.
    void flushParameterChanges();

    // Hides the echo of host parameter changes made on the thread that holds it.
    class EchoSuppression
    {
    public:
        bool isActiveOnThisThread() const noexcept;

        struct Scope
        {
            explicit Scope (const EchoSuppression& owner);
            ~Scope();
            const void* previous;
        };
    };

    std::function<void (const juce::String&)> parameterMessageCallback;
    std::function<void (const juce::String&, juce::Rectangle<float>)> stateMessageCallback;
    juce::AudioProcessorValueTreeState apvts;
    AudioEngine engine;
    EchoSuppression suppressParameterEcho;
    juce::Rectangle<float> windowBounds;

private:
    void sendParameterMessage (const juce::String& message);

    struct SyncTimer : juce::Timer
    {
        explicit SyncTimer (NewProjectAudioProcessor& p) : owner (p) {}
        void timerCallback() override { owner.flushParameterChanges(); }
        NewProjectAudioProcessor& owner;
    };

    mutable HostParameterSync parameterSync;
    SyncTimer syncTimer { *this };
    mutable std::recursive_mutex callbackLock;
    mutable std::mutex windowLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessor)
};

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const juce::String& engineDocument);
void addParameterListeners (juce::AudioProcessorValueTreeState& apvts, const juce::String& engineDocument,
                            juce::AudioProcessorValueTreeState::Listener* listener);
void setParameterValuesFromEngineJSON (juce::AudioProcessorValueTreeState& apvts, const juce::String& engineDocument);
juce::String makeParameterChangeMessage (AudioEngine& engine, const juce::String& parameterID, float value);
void setParameterValuesFromPage (juce::AudioProcessorValueTreeState& apvts, const juce::var& parameters,
                                 const juce::String& uniqueID);
