// Engine documents: loading builds the chains; what the engine writes loads back to itself.

#include "tests/fuzz/FuzzSupport.h"

#include "engine/AudioEngine.h"
#include "engine/BoundedJSON.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace brevanto::fuzz;

    const auto text = textFromBytes (data, size);

    AudioEngine engine;
    engine.loadFromJSON (text);

    // Only text that the bounded parser reads as an array may build chains; anything else must
    // leave both chains and the id map empty.
    if (! brevanto::parseBoundedJSON (text).isArray())
        check (engine.chains.isEmpty() && engine.processorsByID.empty(), "a refused document builds nothing", text);

    const auto written = engine.toJSON();
    check (brevanto::parseBoundedJSON (written).isArray(), "the written document is a JSON array", written);

    AudioEngine reloaded;
    reloaded.loadFromJSON (written);
    // The values are compared rather than the text, because a number written and read again may
    // move in its last digits.
    check (holdSameValues (reloaded.toJSON(), written), "the written document loads back to the same document", written);

    // Every processor in every built chain must turn the fixed test block into finite samples.
    for (auto* chain : engine.chains)
        for (auto* processor : *chain)
            checkProcessedAudioIsFinite (*processor);

    return 0;
}
