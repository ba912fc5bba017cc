// A merge into one kind of processor (BREVANTO_FUZZ_PROCESSOR_KIND picks it from the table
// below), as a restore does it: the input is one processor object. The hosting processor's
// file actions are never asked for.

#include "tests/fuzz/FuzzSupport.h"

#include "engine/AudioEngine.h"
#include "engine/BoundedJSON.h"

namespace
{
// A document entry of each kind, with the parameters its processor reads.
const char* const entries[] = {
    R"({"type": "AUDIO_EFFECT", "subtype": "BREVANTO_TESSALINE", "uniqueID": "19c82h2oc", "parameters": [
        {"id": "NoiseFrequency", "min": 300, "max": 18000, "value": 2323}, {"id": "ToneFrequency", "min": 300, "max": 18000, "value": 2323},
        {"id": "NoiseShape", "min": 0.1, "max": 2.5, "value": 1.3}, {"id": "ToneShape", "min": 0.1, "max": 2.5, "value": 1.3},
        {"id": "NoiseAmount", "min": 0, "max": 200, "value": 50}, {"id": "ToneAmount", "min": 0, "max": 200, "value": 0},
        {"id": "UseStereoNoise", "min": 0, "max": 1, "value": 0}, {"id": "Power", "min": 0, "max": 1, "value": 1}]})",
    R"({"type": "AUDIO_EFFECT", "subtype": "REVERB", "uniqueID": "reverb1", "parameters": [
        {"id": "REVERB_Room_Size", "min": 0, "max": 1, "value": 0.5}, {"id": "REVERB_Damping", "min": 0, "max": 1, "value": 0.5},
        {"id": "REVERB_Wet", "min": 0, "max": 1, "value": 0.33}, {"id": "REVERB_Dry", "min": 0, "max": 1, "value": 0.4},
        {"id": "REVERB_Width", "min": 0, "max": 1, "value": 1}, {"id": "REVERB_FreezeMode", "min": 0, "max": 1, "value": 0}]})",
    R"({"type": "MIDI_EFFECT", "subtype": "MIDI_PLAYER", "uniqueID": "midi1", "parameters": [
        {"id": "MIDIPLAYER_Tempo", "min": 20, "max": 300, "value": 120}, {"id": "MIDIPLAYER_End_Time", "min": 0, "max": 100000, "value": 0}]})",
    R"({"type": "INSTRUMENT", "subtype": "AUDIO_PLUGIN", "uniqueID": "host1", "parameters": []})",
};

// The processor as the factory builds it from the entry of its kind.
std::unique_ptr<Processor> makeProcessor()
{
    return createProcessor (juce::JSON::parse (entries[BREVANTO_FUZZ_PROCESSOR_KIND]));
}

juce::String written (Processor& processor)
{
    return juce::JSON::toString (processor.toJSON(), true, 15);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace brevanto::fuzz;

    const auto text = textFromBytes (data, size);
    const auto object = brevanto::parseBoundedJSON (text);

    auto processor = makeProcessor();
    const auto before = written (*processor);

    processor->fromJSON (object);
    const auto after = written (*processor);

    if (object.getDynamicObject() == nullptr)
        check (after == before, "a refused merge changes nothing", text);

    check (brevanto::parseBoundedJSON (after).getDynamicObject() != nullptr, "the written processor is a JSON object", after);

    // What the processor writes, merged into a fresh one of its kind, gives the same object.
    auto fresh = makeProcessor();
    fresh->fromJSON (brevanto::parseBoundedJSON (after));
    check (holdSameValues (written (*fresh), after), "the written processor merges back to the same values", after);

    checkProcessedAudioIsFinite (*processor);
    return 0;
}
