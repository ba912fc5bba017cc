// Restoring a stored state whose processor entry carries many parameters: ids the processor
// does not know are kept and saved again with every state, so such lists only grow. The cost
// per restore should grow in proportion to the number of entries.

#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
juce::String stateWithStoredEntries (int count)
{
    NewProjectAudioProcessor source;
    auto document = juce::JSON::parse (source.engine.toJSON());
    auto* entries = document[0]["processors"][0]["parameters"].getArray();

    for (int i = 0; i < count; ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", "Stored" + juce::String (i));
        entry->setProperty ("min", 0.0);
        entry->setProperty ("max", 1.0);
        entry->setProperty ("value", 0.5);
        entries->add (juce::var (entry));
    }

    auto* state = new juce::DynamicObject();
    state->setProperty ("audioEngineState", juce::JSON::toString (document, false, 15));
    state->setProperty ("windowWidth", 460.0);
    state->setProperty ("windowHeight", 424.0);
    return juce::JSON::toString (juce::var (state), true, 15);
}

void RestoreStateWithStoredEntries (benchmark::State& state)
{
    const auto text = stateWithStoredEntries ((int) state.range (0));
    NewProjectAudioProcessor processor;

    for (auto _ : state)
        processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());

    state.SetComplexityN (state.range (0));
}

BENCHMARK (RestoreStateWithStoredEntries)->Arg (2000)->Arg (20000)->Unit (benchmark::kMillisecond)
    ->Complexity (benchmark::oN);
} // namespace
