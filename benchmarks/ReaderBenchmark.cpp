// Reading large texts from outside: a saved state or a page message can be any size, and is read
// on the message thread or in the host's call to restore a state, so the cost must grow in
// proportion to the text's length whatever its shape.

#include "engine/BoundedJSON.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// One object of `members` members, each "memNNNNNN": 0 (15 bytes a member: 100,000 make
// 1.5 MB). Named from the last down, so that each new name sorts before all earlier ones.
juce::String objectWithMembers (int members, int firstName = 0)
{
    juce::String text ("{");
    text.preallocateBytes ((size_t) members * 16 + 2);

    for (int i = members; --i >= 0;)
        text << "\"mem" << juce::String (firstName + i).paddedLeft ('0', 6) << "\": 0" << (i > 0 ? "," : "");

    return text + "}";
}

// An array of `objects` objects of `members` members; with distinctNames, no name repeats in the
// whole text.
juce::String objectsWithMembers (int objects, int members, bool distinctNames)
{
    juce::StringArray parts;

    for (int i = objects; --i >= 0;)
        parts.add (objectWithMembers (members, distinctNames ? i * members : 0));

    return "[" + parts.joinIntoString (",") + "]";
}

void read (benchmark::State& state, const juce::String& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (brevanto::parseBoundedJSON (text));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
}

// One object with the given number of members.
void ReadObjectWithManyMembers (benchmark::State& state)
{
    read (state, objectWithMembers ((int) state.range (0)));
}

// About 1.5 MB of objects with as many different names as the reader takes: with the same
// names in each, the dearest text it reads in full; with new names in each (sorting before all
// earlier ones, each new to the framework's pool of names), refused once past the bound.
void ReadObjectsWithTheMostNamesTaken (benchmark::State& state)
{
    const auto members = brevanto::maximumJSONMemberNames;
    read (state, objectsWithMembers (100000 / members, members, state.range (0) != 0));
}

// About 1.5 MB of objects of four members, as stored parameter entries are: for comparison.
void ReadObjectsWithFewMembers (benchmark::State& state)
{
    read (state, objectsWithMembers (100000 / 4, 4, false));
}

// A state holding one such object: restored by the processor, as a host does.
void RestoreStateOfOneObjectWithManyMembers (benchmark::State& state)
{
    const auto text = "{\"audioEngineState\": \"\", \"extra\": " + objectWithMembers ((int) state.range (0))
                      + ", \"windowWidth\": 460, \"windowHeight\": 424}";
    NewProjectAudioProcessor processor;

    for (auto _ : state)
        processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());

    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
}

BENCHMARK (ReadObjectWithManyMembers)->Arg (100000)->Arg (200000)->Unit (benchmark::kMillisecond);
BENCHMARK (ReadObjectsWithTheMostNamesTaken)->ArgName ("distinctNames")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (ReadObjectsWithFewMembers)->Unit (benchmark::kMillisecond);
BENCHMARK (RestoreStateOfOneObjectWithManyMembers)->Arg (100000)->Unit (benchmark::kMillisecond);
} // namespace
