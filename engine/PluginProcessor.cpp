/*
 * Builds the plugin's host parameters from the engine document compiled into the binary, and keeps
 * them and the engine's processors holding the same values. Each host parameter is named "entry
 * id|processor uniqueID". Host changes go through parameterChanged into parameterSync, which
 * drains them into the engine on the message thread. Changes from the page and restored state go
 * to the engine directly and then to the host parameters inside an EchoSuppression scope, so they
 * are not sent back. State is saved and restored as JSON holding the engine's state and the window
 * size.
 */
#include "engine/PluginProcessor.h"

#include "editor/PluginEditor.h"

#include "engine/BoundedJSON.h"
#include "engine/WindowSize.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// Both the host parameter layout and the engine's first load read this document.
juce::String embeddedEngineDocument()
{
    return juce::String::createStringFromData (BinaryData::AudioEngine_json, BinaryData::AudioEngine_jsonSize);
}

// Calls visit (uniqueID, entry) for each parameter entry of the first chain's processors: the
// entries that become host parameters. A document of another shape has none. Read as the engine
// reads it, so that host parameter ids and processor ids are the same texts.
template <typename Visitor>
void forEachFirstChainParameter (const juce::String& engineDocument, Visitor&& visit)
{
    // The top level must be an array of chains; only the first chain's processors are visited.
    const auto document = brevanto::parseBoundedJSON (engineDocument);
    auto* chains = document.getArray();

    if (chains == nullptr || chains->isEmpty())
        return;

    auto* processors = chains->getReference (0)["processors"].getArray();

    if (processors == nullptr)
        return;

    for (const auto& processor : *processors)
    {
        const auto uniqueID = processor["uniqueID"].toString();

        if (auto* entries = processor["parameters"].getArray())
            for (const auto& entry : *entries)
                visit (uniqueID, entry);
    }
}

// "gain" and "p1" give "gain|p1"; makeParameterChangeMessage splits such an id back apart at the
// "|".
juce::String hostParameterID (const juce::String& id, const juce::String& uniqueID)
{
    return id + "|" + uniqueID;
}

// The begin/end gesture lets the host record the set as one edit; the value arrives in the
// parameter's own range and is converted to 0..1 first.
void setInsideGesture (juce::RangedAudioParameter& parameter, float value)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
}

// The engine passes over the same entries (see Processor::isUsableParameterEntry), so host and
// effect never disagree.
void setHostParameterFromEntry (juce::AudioProcessorValueTreeState& apvts, const juce::var& entry,
                                const juce::String& uniqueID)
{
    if (! Processor::isUsableParameterEntry (entry))
        return;

    if (auto* parameter = apvts.getParameter (hostParameterID (entry["id"].toString(), uniqueID)))
        setInsideGesture (*parameter, (float) entry["value"]);
}

// Marks which processor's suppression scope is open. Being thread_local, a suppression on one
// thread never hides a change arriving on another.
thread_local const void* echoSuppressedOwner = nullptr;
} // namespace

//==============================================================================
NewProjectAudioProcessor::BusesProperties NewProjectAudioProcessor::makeBusesProperties()
{
    // Stereo in and out by default; isBusesLayoutSupported also accepts mono when input and output
    // match.
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

// Each parameter is linear with a 0.01 step from the entry's min to max and defaults to its value:
// min 0, max 1, value 0.5 gives 101 steps, starting at 0.5.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const juce::String& engineDocument)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    juce::StringArray made;

    forEachFirstChainParameter (engineDocument, [&] (const juce::String& uniqueID, const juce::var& entry)
    {
        const auto id = hostParameterID (entry["id"].toString(), uniqueID);

        // Two entries with one host id would be one parameter to the host: the first wins.
        if (made.contains (id))
            return;

        made.add (id);
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 },
            entry["name"].toString(),
            juce::NormalisableRange<float> ((float) entry["min"], (float) entry["max"], 0.01f, 1.0f),
            (float) entry["value"]));
    });

    return layout;
}

// Walks the same entries as createParameterLayout, so every host parameter made there reports to
// the listener.
void addParameterListeners (juce::AudioProcessorValueTreeState& apvts, const juce::String& engineDocument,
                            juce::AudioProcessorValueTreeState::Listener* listener)
{
    forEachFirstChainParameter (engineDocument, [&] (const juce::String& uniqueID, const juce::var& entry)
    {
        apvts.addParameterListener (hostParameterID (entry["id"].toString(), uniqueID), listener);
    });
}

// Unlike the layout, this walk visits every chain; an entry whose host id names no parameter in
// the tree is skipped by the lookup in setHostParameterFromEntry.
void setParameterValuesFromEngineJSON (juce::AudioProcessorValueTreeState& apvts, const juce::String& engineDocument)
{
    const auto document = brevanto::parseBoundedJSON (engineDocument);
    auto* chains = document.getArray();

    if (chains == nullptr)
        return;

    for (const auto& chain : *chains)
    {
        // A chain that is not an object is skipped without ending the walk.
        if (chain.getDynamicObject() == nullptr)
            continue;

        auto* processors = chain["processors"].getArray();

        if (processors == nullptr)
            continue;

        for (const auto& processor : *processors)
        {
            const auto uniqueID = processor["uniqueID"].toString();
            auto* entries = processor["parameters"].getArray();

            if (entries == nullptr)
                continue;

            for (const auto& entry : *entries)
                setHostParameterFromEntry (apvts, entry, uniqueID);
        }
    }
}

// "gain|p1" and 0.5 give the inner object
// {"uniqueID":"p1","parameters":[{"id":"gain","value":0.5}]}. The engine gets the inner text, and
// the returned text wraps it under "onParameterChanged". An id without "|" reaches neither and
// gives an empty string.
juce::String makeParameterChangeMessage (AudioEngine& engine, const juce::String& parameterID, float value)
{
    juce::StringArray parts;
    parts.addTokens (parameterID, "|", "");

    if (parts.size() < 2)
        return {};

    // Each DynamicObject is reference-counted by the var that takes it, so none is deleted by
    // hand.
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("id", parts[0]);
    entry->setProperty ("value", (double) value);

    auto* inner = new juce::DynamicObject();
    inner->setProperty ("uniqueID", parts[1]);
    inner->setProperty ("parameters", juce::Array<juce::var> { juce::var (entry) });
    const juce::var innerVar (inner);

    auto* outer = new juce::DynamicObject();
    outer->setProperty ("onParameterChanged", innerVar);

    // One-line JSON with up to 15 decimal places.
    engine.routeParameterMessage (juce::JSON::toString (innerVar, true, 15));
    return juce::JSON::toString (juce::var (outer), true, 15);
}

void setParameterValuesFromPage (juce::AudioProcessorValueTreeState& apvts, const juce::var& parameters,
                                 const juce::String& uniqueID)
{
    for (int i = 0; i < parameters.size(); ++i)
    {
        setHostParameterFromEntry (apvts, parameters[i], uniqueID);
    }
}

//==============================================================================
bool NewProjectAudioProcessor::EchoSuppression::isActiveOnThisThread() const noexcept
{
    // True only while a Scope for this owner is open on the calling thread.
    return echoSuppressedOwner == this;
}

// Scopes nest: each saves the marker it replaces and its destructor restores it, so an inner scope
// ending does not lift an outer one.
NewProjectAudioProcessor::EchoSuppression::Scope::Scope (const EchoSuppression& owner)
    : previous (echoSuppressedOwner)
{
    echoSuppressedOwner = &owner;
}

NewProjectAudioProcessor::EchoSuppression::Scope::~Scope()
{
    echoSuppressedOwner = previous;
}

//==============================================================================
NewProjectAudioProcessor::NewProjectAudioProcessor()
    : juce::AudioProcessor (makeBusesProperties()),
      apvts (*this, nullptr, "Parameters", createParameterLayout (embeddedEngineDocument())),
      parameterSync (engine, apvts, [this] (const juce::String& message) { sendParameterMessage (message); })
{
    const auto document = embeddedEngineDocument();

    // Listeners are added before any value is set, so the writes below reach parameterChanged.
    addParameterListeners (apvts, document, this);
    engine.loadFromJSON (document);

    juce::StringArray hostParameterIDs;

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            hostParameterIDs.add (ranged->getParameterID());

    // parameterSync learns the host ids in the order getParameters() gives them.
    parameterSync.bind (hostParameterIDs);

    // The document's values reach the host parameters and, through the listener, come back
    // into the engine as the host parameters hold them.
    setParameterValuesFromEngineJSON (apvts, document);

    // The parameter tree reports only changes, and its own set-up already used up the first
    // report of a value equal to the default; report every value once more so that each
    // processor holds exactly what its host parameter holds.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameterChanged (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));

    // Delivers what the two passes above queued before the host first processes a block.
    parameterSync.drain();

    // The timer needs a message loop; without a MessageManager none starts, and changes wait for
    // an explicit drain.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        syncTimer.startTimerHz (30);
}

NewProjectAudioProcessor::~NewProjectAudioProcessor()
{
    // Stopped first, so no timer callback runs while the members are destroyed.
    syncTimer.stopTimer();
}

const juce::String NewProjectAudioProcessor::getName() const { return "Brevanto Tessaline"; }

double NewProjectAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool NewProjectAudioProcessor::acceptsMidi() const { return true; }
bool NewProjectAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* NewProjectAudioProcessor::createEditor() { return new NewProjectAudioProcessorEditor (*this); }
bool NewProjectAudioProcessor::hasEditor() const { return true; }

int NewProjectAudioProcessor::getNumPrograms() { return 1; }
int NewProjectAudioProcessor::getCurrentProgram() { return 0; }
void NewProjectAudioProcessor::setCurrentProgram (int) {}
const juce::String NewProjectAudioProcessor::getProgramName (int) { return {}; }
void NewProjectAudioProcessor::changeProgramName (int, const juce::String&) {}

// Mono to mono and stereo to stereo pass; stereo in with mono out, or any other output set, fails.
bool NewProjectAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void NewProjectAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    for (auto* chain : engine.chains)
        for (auto* processor : *chain)
            processor->prepareToPlay (sampleRate, samplesPerBlock);
}

void NewProjectAudioProcessor::releaseResources() {}

// Audio thread: no allocation, no lock, no parsing, no logging.
void NewProjectAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // Output channels beyond the inputs can hold leftover data, so they are cleared before the
    // processors run.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    ProcessContext context;
    context.buffer = &buffer;
    context.midiMessages = &midiMessages;

    // Without a play head or a position, the context keeps its initial time and tempo.
    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            context.timeInSamples = position->getTimeInSamples().orFallback (0);
            // Tempo is truncated to whole beats per minute: 127.9 becomes 127, and a host that
            // gives no tempo gives 120.
            context.bpm = std::trunc (position->getBpm().orFallback (120.0));
        }
    }

    // Every processor of every chain runs in order on one buffer and one MIDI buffer, so MIDI a
    // processor writes is seen by the processors after it.
    for (auto* chain : engine.chains)
        for (auto* processor : *chain)
            processor->process (context);
}

//==============================================================================
void NewProjectAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Values set by the page or by restored state on this thread are already in the engine, so
    // they are not routed back.
    if (suppressParameterEcho.isActiveOnThisThread())
        return;

    // Real-time safe: this is the audio thread for automation the host sends with a block.
    parameterSync.hostParameterChanged (parameterID, newValue);

    // On the message thread the queue drains at once; a change from any other thread waits for a
    // later drain.
    if (juce::MessageManager::existsAndIsCurrentThread())
        flushParameterChanges();
}

void NewProjectAudioProcessor::flushParameterChanges()
{
    parameterSync.drain();
}

void NewProjectAudioProcessor::sendParameterMessage (const juce::String& message)
{
    // A recursive mutex lets the callback call a setter on this thread without deadlock.
    const std::lock_guard<std::recursive_mutex> guard (callbackLock);

    if (parameterMessageCallback)
        parameterMessageCallback (message);
}

void NewProjectAudioProcessor::applyParameterChangeFromPage (const juce::String& messageText)
{
    // The engine takes the message first; the host parameters follow under suppression, so
    // parameterChanged does not route the same values back.
    engine.routeParameterMessage (messageText);

    const EchoSuppression::Scope noEcho (suppressParameterEcho);
    const auto message = brevanto::parseBoundedJSON (messageText);

    // Anything other than an object with a parameters array changes only what the engine already
    // took.
    if (message.getDynamicObject() != nullptr && message["parameters"].isArray())
        setParameterValuesFromPage (apvts, message["parameters"], message["uniqueID"].toString());
}

void NewProjectAudioProcessor::setParameterMessageCallback (std::function<void (const juce::String&)> callback)
{
    const std::lock_guard<std::recursive_mutex> guard (callbackLock);
    parameterMessageCallback = std::move (callback);
}

void NewProjectAudioProcessor::setStateMessageCallback (
    std::function<void (const juce::String&, juce::Rectangle<float>)> callback)
{
    const std::lock_guard<std::recursive_mutex> guard (callbackLock);
    stateMessageCallback = std::move (callback);
}

//==============================================================================
juce::String NewProjectAudioProcessor::getStateJSON() const
{
    // Automation still on its way to the engine belongs in the state.
    parameterSync.drain();

    // Bounds are read under windowLock, so a concurrent setWindowSize is never half seen.
    const auto bounds = getWindowBounds();
    const auto width = brevanto::windowSideOrDefault (bounds.getWidth(), brevanto::defaultWindowWidth);
    const auto height = brevanto::windowSideOrDefault (bounds.getHeight(), brevanto::defaultWindowHeight);

    auto* state = new juce::DynamicObject();
    state->setProperty ("audioEngineState", engine.toJSON());
    state->setProperty ("windowWidth", (double) width);
    state->setProperty ("windowHeight", (double) height);
    // setStateInformation reads back the same three keys.
    return juce::JSON::toString (juce::var (state), true, 15);
}

void NewProjectAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto text = getStateJSON();
    // Written without a terminating zero; the reader goes by the size it is given.
    destData.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void NewProjectAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Null or empty data leaves the current state as it is.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // One character per byte, up to the first zero byte.
    const juce::String text (juce::CharPointer_ASCII (static_cast<const char*> (data)), (size_t) sizeInBytes);
    const auto state = brevanto::parseBoundedJSON (text);

    if (state.getDynamicObject() == nullptr)  // (the framework counts arrays as objects)
        return;

    // Older automation must not land on top of the restored values.
    parameterSync.drain();

    // A missing key gives an empty string, which is handed on to restoreState.
    const auto engineText = state["audioEngineState"].toString();
    engine.restoreState (engineText);

    {
        const EchoSuppression::Scope noEcho (suppressParameterEcho);
        // The host parameters follow the restored document without their changes echoing into the
        // engine.
        setParameterValuesFromEngineJSON (apvts, engineText);
    }

    // A missing width or height reads as 0.
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) state["windowWidth"], (float) state["windowHeight"]);

    {
        const std::lock_guard<std::mutex> guard (windowLock);
        windowBounds = bounds;
    }

    const std::lock_guard<std::recursive_mutex> guard (callbackLock);

    // The page gets the whole restored text along with the bounds.
    if (stateMessageCallback)
        stateMessageCallback (text, bounds);
}

void NewProjectAudioProcessor::setWindowSize (float width, float height)
{
    const std::lock_guard<std::mutex> guard (windowLock);
    windowBounds.setSize (width, height);
}

juce::Rectangle<float> NewProjectAudioProcessor::getWindowBounds() const
{
    const std::lock_guard<std::mutex> guard (windowLock);
    return windowBounds;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host owns the returned processor.
    return new NewProjectAudioProcessor();
}
