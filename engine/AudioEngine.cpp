/*
 * Builds processor chains from an engine-document JSON array and keeps an index from uniqueID to
 * processor. loadFromJSON replaces everything under the lock, with one chain per array element.
 * routeParameterMessage uses the index to pass parameters to one processor. restoreState applies
 * one stored processor object to every processor, and toJSON writes the chains back in the same
 * shape.
 */
#include "engine/AudioEngine.h"

#include "engine/BoundedJSON.h"
#include "engine/Identifiers.h"

AudioEngine::~AudioEngine()
{
    // The index holds raw pointers into the chains, so it is emptied before the chains that own
    // those processors are deleted.
    processorsByID.clear();
    chains.clear();
}

void AudioEngine::clear()
{
    const juce::ScopedLock sl (lock);
    processorsByID.clear();
    chains.clear();
}

void AudioEngine::loadFromJSON (const juce::String& engineDocument)
{
    const juce::ScopedLock sl (lock);
    // clear takes the same lock again, which a juce::CriticalSection allows on the same thread.
    clear();

    const auto document = brevanto::parseBoundedJSON (engineDocument);
    auto* elements = document.getArray();

    // Anything other than a top-level array leaves the engine empty.
    if (elements == nullptr)
        return;

    // Every element gets its chain; one that holds no "processors" array stays empty.
    for (const auto& element : *elements)
    {
        auto* chain = chains.add (new juce::OwnedArray<Processor>());
        buildChain (element["processors"], chain);
    }
}

void AudioEngine::buildChain (const juce::var& processorArray, juce::OwnedArray<Processor>* chain)
{
    if (chain == nullptr)
        return;

    auto* entries = processorArray.getArray();

    if (entries == nullptr)
        return;

    for (const auto& entry : *entries)
    {
        auto* object = entry.getDynamicObject();

        if (object == nullptr
            || ! object->hasProperty ("type")
            || ! object->hasProperty ("subtype")
            || ! object->hasProperty ("uniqueID"))
            continue;

        auto processor = createProcessor (entry);
        // A later processor with the same uniqueID replaces the earlier one in the index: with two
        // entries both named "a", only the second is reachable by routeParameterMessage, though
        // both stay in the chain.
        processorsByID[processor->getUniqueID().toStdString()] = processor.get();
        chain->add (processor.release());
    }
}

void AudioEngine::routeParameterMessage (const juce::String& message)
{
    const auto parsed = brevanto::parseBoundedJSON (message);

    // A message that is not a JSON object, or that names an unknown uniqueID, is ignored.
    if (parsed.getDynamicObject() == nullptr)
        return;

    const auto found = processorsByID.find (parsed["uniqueID"].toString().toStdString());

    // Only parameters: a message must not change what kind of processor a saved state names.
    if (found != processorsByID.end())
        found->second->loadParameters (parsed["parameters"]);
}

void AudioEngine::restoreState (const juce::String& storedEngineDocument)
{
    const juce::ScopedLock sl (lock);

    const auto document = brevanto::parseBoundedJSON (storedEngineDocument);
    auto* storedChains = document.getArray();

    if (storedChains == nullptr || storedChains->isEmpty())
        return;

    // Only the first processor of the first stored chain counts. A stored document without
    // it changes nothing.
    auto* storedProcessors = storedChains->getReference (0)["processors"].getArray();

    if (storedProcessors == nullptr || storedProcessors->isEmpty())
        return;

    const auto storedEntry = storedProcessors->getReference (0);

    if (storedEntry["type"].toString() != AUDIO_EFFECT
        || storedEntry["subtype"].toString() != BREVANTO_TESSALINE)
        return;

    // The same stored entry goes to every processor of every chain, whatever each one's type.
    for (auto* chain : chains)
        for (auto* processor : *chain)
            processor->fromJSON (storedEntry);
}

juce::String AudioEngine::toJSON() const
{
    juce::Array<juce::var> documentChains;

    for (auto* chain : chains)
    {
        juce::Array<juce::var> processors;

        for (auto* processor : *chain)
            processors.add (processor->toJSON());

        auto* chainObject = new juce::DynamicObject();
        chainObject->setProperty ("processors", processors);
        documentChains.add (juce::var (chainObject));
    }

    // Written across several lines, with numbers kept to at most 15 decimal places; an engine with
    // no chains gives an empty array.
    return juce::JSON::toString (documentChains, false, 15);
}
