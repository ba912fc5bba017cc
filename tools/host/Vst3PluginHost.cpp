/*
 * Wraps one JUCE-hosted VST3 instance. load scans the bundle, builds the first module found and
 * hands it to the private constructor. After that, parameters are reached by display name,
 * component state is moved in and out of JUCE's XML wrapping, and audio runs between prepare and
 * release. The prepared flag pairs each prepareToPlay with one releaseResources, the destructor's
 * included.
 */
#include "Vst3PluginHost.h"

namespace brevanto::host
{
juce::OwnedArray<juce::PluginDescription> scanBundle (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    return found;
}

std::unique_ptr<Vst3PluginHost> Vst3PluginHost::load (const juce::File& bundle,
                                                      double sampleRate,
                                                      int maximumBlockSize,
                                                      juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in bundle at " + bundle.getFullPathName();
        return {};
    }

    auto found = scanBundle (bundle);

    if (found.isEmpty())
    {
        error = "no VST3 audio module in " + bundle.getFullPathName();
        return {};
    }

    juce::VST3PluginFormat format;
    // Only the first description is used when a bundle offers several classes; prepare may later
    // set another rate and block size.
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, maximumBlockSize, error);

    if (instance == nullptr)
    {
        // The instance can be missing while error is still empty, so a generic reason keeps the
        // caller's message non-empty.
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return {};
    }

    return std::unique_ptr<Vst3PluginHost> (new Vst3PluginHost (*found[0], std::move (instance)));
}

Vst3PluginHost::Vst3PluginHost (juce::PluginDescription desc, std::unique_ptr<juce::AudioPluginInstance> inst)
    : description (std::move (desc)), instance (std::move (inst))
{
}

Vst3PluginHost::~Vst3PluginHost()
{
    release();
}

juce::StringArray Vst3PluginHost::getParameterNames() const
{
    juce::StringArray names;

    for (auto* parameter : instance->getParameters())
        names.add (parameter->getName (1024));

    return names;
}

// A linear search on the same getName (1024) text that getParameterNames lists; with duplicate
// names the first in the plug-in's order wins.
juce::AudioProcessorParameter* Vst3PluginHost::findParameter (const juce::String& name) const
{
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

bool Vst3PluginHost::setParameter (const juce::String& name, double plainValue)
{
    auto* parameter = findParameter (name);

    if (parameter == nullptr)
        return false;

    // The number is written with six decimals, so 120 becomes "120.000000", and the plug-in's
    // getValueForText turns that into the normalised value setValue expects.
    parameter->setValue (parameter->getValueForText (juce::String (plainValue, 6)));
    return true;
}

bool Vst3PluginHost::setParameterNormalised (const juce::String& name, float normalisedValue)
{
    auto* parameter = findParameter (name);

    if (parameter == nullptr)
        return false;

    parameter->setValue (normalisedValue);
    return true;
}

juce::String Vst3PluginHost::getParameterText (const juce::String& name) const
{
    if (auto* parameter = findParameter (name))
        return parameter->getText (parameter->getValue(), 1024);

    return {};
}

juce::MemoryBlock Vst3PluginHost::getComponentState()
{
    // JUCE's host wraps the component and controller states in XML; take the component's out.
    juce::MemoryBlock wrapped;
    instance->getStateInformation (wrapped);

    // A block without XML, or without an IComponent child, yields an empty MemoryBlock rather than
    // an error.
    auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize());
    juce::MemoryBlock state;

    if (xml != nullptr)
        if (auto* component = xml->getChildByName ("IComponent"))
            state.fromBase64Encoding (component->getAllSubText());

    return state;
}

void Vst3PluginHost::setComponentState (const juce::MemoryBlock& componentState)
{
    // Only the component state, as a project saved by another host would give it; JUCE's host
    // then lets the controller follow the component.
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
}

bool Vst3PluginHost::setLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // Starts from the current layout so that other buses keep their sets; a plug-in lacking a main
    // input or a main output is refused before anything changes.
    auto layout = instance->getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.getChannelSet (true, 0) = input;
    layout.getChannelSet (false, 0) = output;
    return instance->setBusesLayout (layout);
}

void Vst3PluginHost::prepare (double sampleRate, int maximumBlockSize)
{
    // Releasing first lets prepare be called again without skipping releaseResources, and the rate
    // and block size are set before prepareToPlay so the instance prepares with them.
    release();
    instance->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    instance->prepareToPlay (sampleRate, maximumBlockSize);
    midi.ensureSize (4096);
    prepared = true;
}

void Vst3PluginHost::processBlock (juce::AudioBuffer<float>& buffer)
{
    jassert (prepared);
    // Each block starts with an empty MIDI buffer, so events a plug-in left in it during the
    // previous block are not passed back in.
    midi.clear();
    instance->processBlock (buffer, midi);
}

void Vst3PluginHost::release()
{
    // releaseResources runs only on a prepared instance, so a second release, or the destructor
    // after an explicit release, does nothing more.
    if (prepared)
        instance->releaseResources();

    prepared = false;
}

int Vst3PluginHost::getNumInputChannels() const
{
    return instance->getTotalNumInputChannels();
}

int Vst3PluginHost::getNumOutputChannels() const
{
    return instance->getTotalNumOutputChannels();
}
} // namespace brevanto::host
