#include "engine/AudioEngine.h"

#include "engine/Brevanto_ErosionProcessor.h"
#include "engine/Identifiers.h"

std::unique_ptr<Processor> createProcessor (const juce::var& processorObject)
{
    const auto type = processorObject["type"].toString();
    const auto subtype = processorObject["subtype"].toString();
    const auto uniqueID = processorObject["uniqueID"].toString();

    std::unique_ptr<Processor> processor;

    if (type == AUDIO_EFFECT && subtype == BREVANTO_TESSALINE)
        processor = std::make_unique<Brevanto_ErosionProcessor> (uniqueID);

    if (processor == nullptr)
        return std::make_unique<Processor> (type, subtype, uniqueID);

    processor->fromJSON (processorObject);
    return processor;
}
