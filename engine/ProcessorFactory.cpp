/*
 * Builds the processor for one processor object of the engine document, chosen by its type and
 * subtype pair.
 */
#include "engine/AudioEngine.h"

#include "engine/AudioPluginProcessor.h"
#include "engine/Brevanto_ErosionProcessor.h"
#include "engine/Identifiers.h"
#include "engine/MIDIPlayerProcessor.h"
#include "engine/ReverbProcessor.h"

std::unique_ptr<Processor> createProcessor (const juce::var& processorObject)
{
    const auto type = processorObject["type"].toString();
    const auto subtype = processorObject["subtype"].toString();
    const auto uniqueID = processorObject["uniqueID"].toString();

    std::unique_ptr<Processor> processor;

    if (type == AUDIO_EFFECT && subtype == REVERB)
        processor = std::make_unique<ReverbProcessor> (uniqueID);
    else if (type == AUDIO_EFFECT && subtype == BREVANTO_TESSALINE)
        processor = std::make_unique<Brevanto_ErosionProcessor> (uniqueID);
    else if (type == MIDI_EFFECT && subtype == MIDI_PLAYER)
        processor = std::make_unique<MIDIPlayerProcessor> (uniqueID);
    else if (type == INSTRUMENT && subtype == AUDIO_PLUGIN)
        processor = std::make_unique<AudioPluginProcessor> (uniqueID);

    // An unrecognised pair gets a base Processor with the object's identity only. fromJSON is not
    // called, so the object's parameters are not merged and toJSON writes an empty list.
    if (processor == nullptr)
        return std::make_unique<Processor> (type, subtype, uniqueID);

    // The subclass constructor already set type and subtype. fromJSON merges the object's
    // parameters, and each merge fires the subclass's parametersChanged hook.
    processor->fromJSON (processorObject);
    return processor;
}
