/*
 * Keeps a processor's identity and parameter list and moves them to and from the engine document's
 * JSON objects. fromJSON overwrites only the identity fields an object gives, then hands its
 * "parameters" array to loadParameters, which drops unusable entries and merges the rest one at a
 * time through mergeParameter. Each merge runs the parametersChanged hook once, with
 * mergingParameterIndex naming the merged entry. Every step takes the re-entrant parameterLock, so
 * these methods can call one another under it without blocking.
 */
#include "engine/Processor.h"

#include <cmath>
#include <utility>

namespace
{
constexpr double absentParameterValue = -2.0;
}

Processor::Processor (juce::String typeToUse, juce::String subtypeToUse, juce::String uniqueIDToUse)
    : type (std::move (typeToUse)), subtype (std::move (subtypeToUse)), uniqueID (std::move (uniqueIDToUse))
{
}

void Processor::prepareToPlay (double, int) {}
void Processor::process (ProcessContext&) {}
void Processor::parametersChanged() {}
void Processor::handleAction (juce::var, std::function<void (bool, juce::String)>) {}

// Writes every entry in list order, including ids that no subclass reads.
juce::var Processor::toJSON()
{
    const juce::ScopedLock sl (parameterLock);

    juce::Array<juce::var> entries;

    for (const auto& parameter : parameters)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", parameter.id);
        entry->setProperty ("min", parameter.min);
        entry->setProperty ("max", parameter.max);
        entry->setProperty ("value", parameter.value);
        entries.add (juce::var (entry));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("type", type);
    object->setProperty ("subtype", subtype);
    object->setProperty ("uniqueID", uniqueID);
    object->setProperty ("parameters", entries);
    return juce::var (object);
}

void Processor::fromJSON (juce::var processorObject)
{
    auto* object = processorObject.getDynamicObject();

    // A value that is not an object is ignored. An object without "parameters" changes only the
    // identity, because loadParameters returns on a non-array.
    if (object == nullptr)
        return;

    const juce::ScopedLock sl (parameterLock);

    if (object->hasProperty ("type"))
        type = object->getProperty ("type").toString();

    if (object->hasProperty ("subtype"))
        subtype = object->getProperty ("subtype").toString();

    if (object->hasProperty ("uniqueID"))
        uniqueID = object->getProperty ("uniqueID").toString();

    loadParameters (object->getProperty ("parameters"));
}

void Processor::loadParameters (const juce::var& parameterArray)
{
    auto* entries = parameterArray.getArray();

    if (entries == nullptr)
        return;

    const juce::ScopedLock sl (parameterLock);

    // Copied: a hook could in principle change the array the var shares with the caller.
    const auto entriesToMerge = *entries;

    for (const auto& entryVar : entriesToMerge)
    {
        auto* entry = entryVar.getDynamicObject();

        if (entry == nullptr)
            continue;

        // An entry that fails the check is skipped whole: none of its min, max or value is taken.
        // An id that is not yet listed reaches mergeParameter as index -1 and is appended.
        if (! isUsableParameterEntry (entryVar))
            continue;

        mergeParameter (findParameterIndex (entry->getProperty ("id").toString()), *entry);
    }
}

bool Processor::isUsableParameterEntry (const juce::var& entry)
{
    auto* object = entry.getDynamicObject();

    if (object == nullptr || ! object->hasProperty ("value"))
        return false;

    // Example: {"value": 0.5} and {"value": 0.5, "min": 0, "max": 1} pass. {"min": 0} fails
    // because it has no value, and a NaN or infinite max fails even beside a finite value.
    for (const auto* key : { "min", "max", "value" })
        if (object->hasProperty (key) && ! std::isfinite (static_cast<double> (object->getProperty (key))))
            return false;

    return true;
}

int Processor::findParameterIndex (const juce::String& id) const
{
    const juce::ScopedLock sl (parameterLock);

    // An index count above the list size means entries were removed, so the map is rebuilt from
    // the front.
    if (indexedParameterCount > parameters.size())
    {
        parameterIndexByID.clear();
        indexedParameterCount = 0;
    }

    // The first entry of an id wins, as a search from the front would find it.
    for (; indexedParameterCount < parameters.size(); ++indexedParameterCount)
        parameterIndexByID.emplace (parameters.getReference (indexedParameterCount).id, indexedParameterCount);

    const auto found = parameterIndexByID.find (id);
    return found != parameterIndexByID.end() ? found->second : -1;
}

void Processor::mergeParameter (int index, juce::DynamicObject& entry)
{
    const juce::ScopedLock sl (parameterLock);

    // An unknown id is appended with zero min, max and value, and only the fields the entry gives
    // then overwrite them.
    if (index == -1)
    {
        ParameterInfo fresh;
        fresh.id = entry.getProperty ("id").toString();
        parameters.add (fresh);
        index = parameters.size() - 1;
    }

    auto& parameter = parameters.getReference (index);

    if (entry.hasProperty ("min"))
        parameter.min = static_cast<double> (entry.getProperty ("min"));

    if (entry.hasProperty ("max"))
        parameter.max = static_cast<double> (entry.getProperty ("max"));

    if (entry.hasProperty ("value"))
        parameter.value = static_cast<double> (entry.getProperty ("value"));

    // Saved and restored rather than reset to -1, so a hook that itself merges leaves the outer
    // merge's index in place when it returns.
    const auto previousIndex = std::exchange (mergingParameterIndex, index);
    parametersChanged();
    mergingParameterIndex = previousIndex;
}

double Processor::getParameterValue (const juce::String& id) const
{
    const juce::ScopedLock sl (parameterLock);

    const auto index = findParameterIndex (id);
    return index >= 0 ? parameters.getReference (index).value : absentParameterValue;
}

int Processor::getRealtimeParameterSlot (const juce::String&) const { return -1; }
void Processor::setRealtimeParameter (int, double) {}

juce::String Processor::getUniqueID() const
{
    const juce::ScopedLock sl (parameterLock);
    return uniqueID;
}
