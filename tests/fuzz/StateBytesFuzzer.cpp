// State bytes from the host: setStateInformation on a fresh instance.

#include "tests/fuzz/FuzzSupport.h"

#include "engine/BoundedJSON.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace brevanto::fuzz;

    if (size > (size_t) std::numeric_limits<int>::max())
        return -1;

    NewProjectAudioProcessor processor;
    const auto before = processor.getStateJSON();

    // Read as the processor reads it: one character per byte, up to the first zero byte.
    const juce::String text (juce::CharPointer_ASCII (reinterpret_cast<const char*> (data)), size);
    const auto accepted = brevanto::parseBoundedJSON (text).getDynamicObject() != nullptr;

    processor.setStateInformation (data, (int) size);

    if (! accepted)
        check (processor.getStateJSON() == before, "a refused state changes nothing", text);

    checkProcessor (processor);
    return 0;
}
