/*
 * Tests how AudioEngine builds chains of processors from a JSON array, writes them back, routes
 * parameter messages by uniqueID and restores saved state. Entries of type AUDIO_EFFECT and
 * subtype BREVANTO_TESSALINE become Brevanto_ErosionProcessor objects that keep their parameters;
 * other kinds stay plain and lose them. processorsByID is filled while loading and is not updated
 * by later renames or restores. describe flattens the chains into type/subtype/uniqueID strings,
 * so one comparison checks order, kinds and ids together.
 */
#include "engine/AudioEngine.h"
#include "engine/Brevanto_ErosionProcessor.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
juce::String embeddedDocument()
{
    // The size is passed explicitly because the embedded data is a byte array, not a string the
    // reader could measure.
    return juce::String::createStringFromData (BinaryData::AudioEngine_json, BinaryData::AudioEngine_jsonSize);
}

juce::String erosionEntry (const char* uniqueID, const char* parameters)
{
    // The uniqueID and parameters are spliced in without escaping, so callers pass text that is
    // already valid inside JSON.
    return juce::String (R"({"type": "AUDIO_EFFECT", "subtype": "BREVANTO_TESSALINE", "uniqueID": ")")
           + uniqueID + R"(", "parameters": )" + parameters + "}";
}

// (type, subtype, uniqueID) of every processor, chain by chain.
std::vector<std::vector<std::string>> describe (const AudioEngine& engine)
{
    std::vector<std::vector<std::string>> result;

    // Each chain gives one inner vector, even an empty one, so chains without processors still
    // show in comparisons.
    for (auto* chain : engine.chains)
    {
        result.emplace_back();

        for (auto* p : *chain)
            result.back().push_back ((p->type + "/" + p->subtype + "/" + p->uniqueID).toStdString());
    }

    return result;
}

TEST (EmbeddedDocument, IsTheShippedBytes)
{
    // The size excludes the terminating null that sits just past the last byte.
    EXPECT_EQ (BinaryData::AudioEngine_jsonSize, 1511);
    EXPECT_EQ (BinaryData::AudioEngine_json[1511], '\0');

    const auto text = embeddedDocument();
    // The document ships with bare line feeds, unlike the writer's output checked later.
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.endsWithChar (']'));
    EXPECT_TRUE (text.contains ("\n          {\n            \"id\": \"NoiseShape\",\n            \"name\": \"Noise Shape\",\n"
                                "            \"min\": 0.1,\n            \"max\": 2.5,\n            \"value\": 1.3\n"));
}

TEST (EmbeddedDocument, BuildsOneErosionProcessorWithEightParameters)
{
    AudioEngine engine;
    engine.loadFromJSON (embeddedDocument());

    ASSERT_EQ (describe (engine), (std::vector<std::vector<std::string>> { { "AUDIO_EFFECT/BREVANTO_TESSALINE/19c82h2oc" } }));
    auto* processor = dynamic_cast<Brevanto_ErosionProcessor*> (engine.chains[0]->getFirst());
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (engine.processorsByID.size(), 1u);
    EXPECT_EQ (engine.processorsByID.at ("19c82h2oc"), processor);

    // Listed in document order, which the loop below requires the processor to keep.
    const struct { const char* id; double min, max, value; } expected[] = {
        { "NoiseFrequency", 300, 18000, 2323 }, { "ToneFrequency", 300, 18000, 2323 },
        { "NoiseShape", 0.1, 2.5, 1.3 },        { "ToneShape", 0.1, 2.5, 1.3 },
        { "NoiseAmount", 0, 200, 50 },          { "ToneAmount", 0, 200, 0 },
        { "UseStereoNoise", 0, 1, 0 },          { "Power", 0, 1, 1 },
    };

    ASSERT_EQ (processor->parameters.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        const auto& p = processor->parameters.getReference (i);
        EXPECT_EQ (p.id, juce::String (expected[i].id));
        EXPECT_EQ (p.min, expected[i].min);
        EXPECT_EQ (p.max, expected[i].max);
        EXPECT_EQ (p.value, expected[i].value);
    }
}

// The writer uses CRLF line endings and two-space indentation, writes whole numbers with ".0", and
// drops the name fields.
TEST (EngineWriter, WritesSeveralLinesWithFrameworkNumbers)
{
    AudioEngine engine;
    engine.loadFromJSON (embeddedDocument());
    const auto text = engine.toJSON();

    EXPECT_TRUE (text.startsWith ("[\r\n  {\r\n    \"processors\": [\r\n      {\r\n        \"type\": \"AUDIO_EFFECT\",\r\n"
                                  "        \"subtype\": \"BREVANTO_TESSALINE\",\r\n        \"uniqueID\": \"19c82h2oc\",\r\n"));
    EXPECT_TRUE (text.contains ("\"min\": 300.0,\r\n"));
    EXPECT_TRUE (text.contains ("\"value\": 2323.0\r\n"));
    EXPECT_TRUE (text.contains ("\"value\": 1.3\r\n"));
    EXPECT_FALSE (text.contains ("\"name\""));

    // Round trip: what the engine writes builds the same engine again.
    AudioEngine rebuilt;
    rebuilt.loadFromJSON (text);
    // Reading the written text back and writing it again gives identical text.
    EXPECT_EQ (rebuilt.toJSON(), text);
}

struct LoadCase
{
    const char* name;
    juce::String document;
    std::vector<std::vector<std::string>> chains;
    juce::String expectedJSON;  // one-line form of toJSON, empty to skip
};

class EngineLoading : public testing::TestWithParam<LoadCase> {};

// Both sides go through parse and one-line toString, so only content is compared, not the writer's
// layout.
TEST_P (EngineLoading, BuildsTheDocumentedChains)
{
    const auto& c = GetParam();
    AudioEngine engine;
    engine.loadFromJSON (c.document);

    EXPECT_EQ (describe (engine), c.chains);

    if (c.expectedJSON.isNotEmpty())
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (engine.toJSON()), true), c.expectedJSON);
}

// A minimal erosion entry with the id "a" and only a Power value.
const auto erosionA = erosionEntry ("a", R"([{"id": "Power", "value": 1}])");

// Invalid JSON or a non-array gives no chains. An entry without a uniqueID, or one that is not an
// object, is skipped but its chain remains. Unknown subtypes and types in the wrong letter case
// are kept plain and written with empty parameters. A numeric uniqueID becomes the text "5", and
// array elements without a processors list each give an empty chain.
INSTANTIATE_TEST_SUITE_P (Cases, EngineLoading, testing::Values (
    LoadCase { "EmptyArray", "[]", {}, "[]" },
    LoadCase { "InvalidJSON", "[{", {}, "" },
    LoadCase { "NotAnArray", R"({"processors": []})", {}, "" },
    LoadCase { "EntryWithoutUniqueIDSkipped",
               R"([{"processors": [{"type": "AUDIO_EFFECT", "subtype": "BREVANTO_TESSALINE"}]}])",
               { {} }, R"([{"processors": []}])" },
    LoadCase { "NonObjectEntriesSkipped", "[{\"processors\": [1, \"x\", " + erosionA + "]}]",
               { { "AUDIO_EFFECT/BREVANTO_TESSALINE/a" } }, "" },
    LoadCase { "UnknownKindIsPlainAndLosesParameters",
               R"([{"processors": [{"type": "AUDIO_EFFECT", "subtype": "CHORUS", "uniqueID": "c",
                                    "parameters": [{"id": "Rate", "value": 3}]}]}])",
               { { "AUDIO_EFFECT/CHORUS/c" } },
               R"([{"processors": [{"type": "AUDIO_EFFECT", "subtype": "CHORUS", "uniqueID": "c", "parameters": []}]}])" },
    LoadCase { "LetterCaseMatters",
               R"([{"processors": [{"type": "audio_effect", "subtype": "BREVANTO_TESSALINE", "uniqueID": "x",
                                    "parameters": [{"id": "Power", "value": 1}]}]}])",
               { { "audio_effect/BREVANTO_TESSALINE/x" } },
               R"([{"processors": [{"type": "audio_effect", "subtype": "BREVANTO_TESSALINE", "uniqueID": "x", "parameters": []}]}])" },
    LoadCase { "NumericUniqueID",
               R"([{"processors": [{"type": "AUDIO_EFFECT", "subtype": "BREVANTO_TESSALINE", "uniqueID": 5}]}])",
               { { "AUDIO_EFFECT/BREVANTO_TESSALINE/5" } }, "" },
    LoadCase { "ElementWithoutProcessorsGetsEmptyChain", "[3, {\"other\": 1}, {\"processors\": [" + erosionA + "]}]",
               { {}, {}, { "AUDIO_EFFECT/BREVANTO_TESSALINE/a" } },
               "" }),
    [] (const testing::TestParamInfo<LoadCase>& info) { return std::string (info.param.name); });

TEST (EngineRouting, EqualUniqueIDsRouteToTheLaterProcessor)
{
    AudioEngine engine;
    // Two entries share one uniqueID, and both stay in the chain.
    engine.loadFromJSON ("[{\"processors\": [" + erosionEntry ("dup", "[]") + ", " + erosionEntry ("dup", "[]") + "]}]");

    ASSERT_EQ (engine.chains[0]->size(), 2);
    // The later entry overwrites the earlier one in the map.
    EXPECT_EQ (engine.processorsByID.at ("dup"), engine.chains[0]->getUnchecked (1));

    engine.routeParameterMessage (R"({"uniqueID": "dup", "parameters": [{"id": "Power", "value": 0}]})");

    // The first processor, no longer reachable by its id, keeps the value it had before the
    // message.
    EXPECT_EQ (engine.chains[0]->getUnchecked (0)->getParameterValue ("Power"), -2.0);
    EXPECT_EQ (engine.chains[0]->getUnchecked (1)->getParameterValue ("Power"), 0.0);
}

TEST (EngineRouting, OnlyObjectsForRegisteredIDsChangeAnything)
{
    AudioEngine engine;
    engine.loadFromJSON (embeddedDocument());
    const auto before = engine.toJSON();

    // An array of messages, a prefix of the id, truncated JSON, a bare string and empty text each
    // leave the written output unchanged.
    for (const auto* message : { R"([{"uniqueID": "19c82h2oc", "parameters": [{"id": "Power", "value": 0}]}])",
                                 R"({"uniqueID": "19c82h2o", "parameters": [{"id": "Power", "value": 0}]})",
                                 R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "Power", "value": 0})",
                                 "\"19c82h2oc\"", "" })
    {
        engine.routeParameterMessage (message);
        EXPECT_EQ (engine.toJSON(), before) << message;
    }

    engine.routeParameterMessage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "Power", "value": 0}]})");
    // A well-formed object for the registered id sets Power to 0.0 while the range stays 0 to 1.
    EXPECT_TRUE (engine.toJSON().contains ("\"id\": \"Power\",\r\n            \"min\": 0.0,\r\n            \"max\": 1.0,\r\n            \"value\": 0.0"));
}

// The writer escapes a character outside the Basic Multilingual Plane as a surrogate pair; read
// back, the id is the same one character, so a message naming it in any form still reaches it.
TEST (EngineRouting, AnIDOutsideTheBasicPlaneMatchesAfterSaveAndLoad)
{
    // The id ends with one character outside the Basic Multilingual Plane, written as four UTF-8
    // bytes.
    const auto id = juce::String::fromUTF8 ("fx\xf0\x9d\x84\x9e");
    AudioEngine saved;
    saved.loadFromJSON ("[{\"processors\": [" + erosionEntry (id.toRawUTF8(), R"([{"id": "Power", "value": 1}])") + "]}]");

    const auto written = saved.toJSON();
    ASSERT_TRUE (written.contains ("\"fx\\ud834\\udd1e\""));

    // The message names the id once as raw UTF-8 and once as the escaped surrogate pair; each loop
    // pass loads a fresh engine.
    for (const auto& message : { "{\"uniqueID\": \"" + id + "\", \"parameters\": [{\"id\": \"Power\", \"value\": 0}]}",
                                 juce::String (R"({"uniqueID": "fx\ud834\udd1e", "parameters": [{"id": "Power", "value": 0}]})") })
    {
        AudioEngine loaded;
        loaded.loadFromJSON (written);
        ASSERT_EQ (loaded.processorsByID.count (id.toStdString()), 1u);

        loaded.routeParameterMessage (message);
        EXPECT_EQ (loaded.chains[0]->getFirst()->getParameterValue ("Power"), 0.0) << message;
    }
}

TEST (EngineRouting, MapIsNotUpdatedWhenAMessageChangesTheUniqueID)
{
    AudioEngine engine;
    engine.loadFromJSON (embeddedDocument());

    engine.routeParameterMessage (R"({"uniqueID": "19c82h2oc", "parameters": []})");
    auto* processor = engine.chains[0]->getFirst();
    // fromJSON with only a uniqueID renames the processor but leaves its parameters, so Power
    // stays 1.0 until a message changes it.
    processor->fromJSON (juce::JSON::parse (R"({"uniqueID": "renamed"})"));

    engine.routeParameterMessage (R"({"uniqueID": "renamed", "parameters": [{"id": "Power", "value": 0}]})");
    // The new id was never added to the map, so the message is dropped.
    EXPECT_EQ (processor->getParameterValue ("Power"), 1.0);

    engine.routeParameterMessage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "Power", "value": 0}]})");
    // The id the processor was built with still reaches it.
    EXPECT_EQ (processor->getParameterValue ("Power"), 0.0);
}

struct RestoreCase
{
    const char* name;
    juce::String stored;
    bool changesValues;
};

class EngineRestore : public testing::TestWithParam<RestoreCase> {};

// Two processors of different kinds; a restore applies the first stored entry to both, or
// changes nothing.
TEST_P (EngineRestore, AppliesOnlyAFirstErosionEntry)
{
    const auto& c = GetParam();
    AudioEngine engine;
    engine.loadFromJSON ("[{\"processors\": [" + erosionEntry ("e1", R"([{"id": "NoiseAmount", "value": 50}])") + "]},"
                         R"({"processors": [{"type": "X", "subtype": "Y", "uniqueID": "plain"}]}])");
    const auto before = engine.toJSON();

    // The restore is given stored text, not a parsed value.
    engine.restoreState (c.stored);

    if (! c.changesValues)
    {
        EXPECT_EQ (engine.toJSON(), before);
        return;
    }

    for (auto* chain : engine.chains)
    {
        auto* p = chain->getFirst();
        EXPECT_EQ (p->getParameterValue ("NoiseAmount"), 120.0);
        EXPECT_EQ (p->type, juce::String ("AUDIO_EFFECT"));
        EXPECT_EQ (p->uniqueID, juce::String ("stored"));
    }

    // The map keeps the ids the processors were built with.
    EXPECT_EQ (engine.processorsByID.count ("e1"), 1u);
    // The map still holds only the ids the processors were loaded with.
    EXPECT_EQ (engine.processorsByID.count ("stored"), 0u);
}

const auto storedErosion = erosionEntry ("stored", R"([{"id": "NoiseAmount", "value": 120}])");

// Only the first case changes values: an erosion entry placed after a reverb or in the second
// chain is ignored, and so are a non-array, a first element that is not an object, processors that
// are not an array, invalid JSON and 100000 nested brackets.
INSTANTIATE_TEST_SUITE_P (Cases, EngineRestore, testing::Values (
    RestoreCase { "ErosionEntryReachesEveryProcessor", "[{\"processors\": [" + storedErosion + "]}]", true },
    RestoreCase { "ReverbFirstChangesNothing",
                  "[{\"processors\": [{\"type\": \"AUDIO_EFFECT\", \"subtype\": \"REVERB\", \"uniqueID\": \"r\","
                  " \"parameters\": [{\"id\": \"NoiseAmount\", \"value\": 120}]}, " + storedErosion + "]}]", false },
    RestoreCase { "ErosionInSecondChainOnlyChangesNothing",
                  "[{\"processors\": []}, {\"processors\": [" + storedErosion + "]}]", false },
    RestoreCase { "EmptyArray", "[]", false },
    RestoreCase { "Object", "{\"processors\": [" + storedErosion + "]}", false },
    RestoreCase { "FirstElementNotAnObject", "[1, {\"processors\": [" + storedErosion + "]}]", false },
    RestoreCase { "FirstElementWithoutProcessorsArray", "[{\"processors\": {}}]", false },
    RestoreCase { "InvalidJSON", "[{\"processors\": [", false },
    RestoreCase { "TooDeep", juce::String::repeatedString ("[", 100000), false }),
    [] (const testing::TestParamInfo<RestoreCase>& info) { return std::string (info.param.name); });
} // namespace
