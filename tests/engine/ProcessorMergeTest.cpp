/*
 * Tests how Processor::fromJSON merges a parameters document into a processor that already holds
 * parameters, plus the value lookup and the JSON writer. CountingProcessor counts calls to the
 * parametersChanged hook. makeSeeded builds a processor with two known parameters and then zeroes
 * that count, so each case counts only the hooks its own document causes. Each parameterised case
 * merges one document and compares the resulting list in order, the hook count, uniqueID and type.
 * Further tests cover the -2 answer for absent ids, the writer's exact text and a write-merge
 * round trip.
 */
#include "engine/Processor.h"

#include <gtest/gtest.h>

namespace
{
struct CountingProcessor : Processor
{
    // The three arguments become type, subtype and uniqueID, as the writer test shows
    // ("AUDIO_EFFECT", "TEST", "id-1").
    CountingProcessor() : Processor ("AUDIO_EFFECT", "TEST", "id-1") {}
    // The merge cases expect one call for each array entry that was applied, not one call per
    // merge.
    void parametersChanged() override { ++hookCalls; }
    int hookCalls = 0;
};

juce::var json (const char* text)
{
    // Invalid text, as in the InvalidJSON case, yields an empty var that is neither an object nor
    // an array.
    auto parsed = juce::JSON::parse (text);
    return parsed;
}

// A processor that already holds "Power" (0..1, value 1) and "NoiseAmount" (0..200, 50).
std::unique_ptr<CountingProcessor> makeSeeded()
{
    auto p = std::make_unique<CountingProcessor>();
    p->fromJSON (json (R"({"parameters": [{"id": "Power", "min": 0, "max": 1, "value": 1},
                                          {"id": "NoiseAmount", "min": 0, "max": 200, "value": 50}]})"));
    // Seeding itself calls the hook, once per entry, so the count is reset before a case is
    // measured.
    p->hookCalls = 0;
    return p;
}

struct ExpectedEntry
{
    const char* id;
    double min, max, value;
};

struct MergeCase
{
    const char* name;
    const char* merged;
    // Counts only the hook calls caused by the merged document, because makeSeeded has already
    // reset the counter.
    int expectedHookCalls;
    std::vector<ExpectedEntry> expectedList;
    const char* expectedUniqueID;
};

class ProcessorMerge : public testing::TestWithParam<MergeCase> {};

TEST_P (ProcessorMerge, MergesAsDocumented)
{
    const auto& c = GetParam();
    auto p = makeSeeded();

    p->fromJSON (json (c.merged));

    EXPECT_EQ (p->hookCalls, c.expectedHookCalls);
    // This is an ASSERT rather than an EXPECT so that the loop below never indexes past
    // expectedList.
    ASSERT_EQ (p->parameters.size(), (int) c.expectedList.size());

    for (int i = 0; i < p->parameters.size(); ++i)
    {
        const auto& actual = p->parameters.getReference (i);
        const auto& expected = c.expectedList[(size_t) i];
        // Order matters: matched entries keep their places and new ids are appended, so the
        // comparison goes index by index.
        EXPECT_EQ (actual.id, juce::String (expected.id)) << "entry " << i;
        EXPECT_DOUBLE_EQ (actual.min, expected.min) << expected.id;
        EXPECT_DOUBLE_EQ (actual.max, expected.max) << expected.id;
        EXPECT_DOUBLE_EQ (actual.value, expected.value) << expected.id;
    }

    EXPECT_EQ (p->uniqueID, juce::String (c.expectedUniqueID));
    EXPECT_EQ (p->type, juce::String ("AUDIO_EFFECT"));
}

// The untouched seeded list, expected by every case whose document must change no parameter.
const std::vector<ExpectedEntry> seeded { { "Power", 0, 1, 1 }, { "NoiseAmount", 0, 200, 50 } };

// The cases fix these merge rules. Only an object entry whose numbers are all finite and which has
// a value is applied, and each applied entry calls the hook once. A matched id keeps its range
// unless min or max is given. An unknown id, including a missing one (read as the empty id), is
// appended with range 0..0. Ids match case-sensitively. Other forms convert: "12.5" becomes 12.5,
// true becomes 1, an array becomes 0. A non-array parameters, a non-object document or unparsable
// text changes nothing. uniqueID is taken as text.
INSTANTIATE_TEST_SUITE_P (Cases, ProcessorMerge, testing::Values (
    MergeCase { "ValueOnlyKeepsRange", R"({"parameters": [{"id": "Power", "value": 0}]})", 1,
                { { "Power", 0, 1, 0 }, { "NoiseAmount", 0, 200, 50 } }, "id-1" },
    MergeCase { "NewIdAppendedWithZeroRange", R"({"parameters": [{"id": "ToneAmount", "value": 7}]})", 1,
                { { "Power", 0, 1, 1 }, { "NoiseAmount", 0, 200, 50 }, { "ToneAmount", 0, 0, 7 } }, "id-1" },
    MergeCase { "EntriesWithoutValueChangeNothing",
                R"({"parameters": [{"id": "X"}, {"id": "Power", "vilue": 1.75}, {"id": "NoiseAmount", "min": 5}]})", 0,
                seeded, "id-1" },
    MergeCase { "EntriesWithNumbersThatAreNotFiniteChangeNothing",
                R"({"parameters": [{"id": "Power", "value": "nan"}, {"id": "NoiseAmount", "value": "-inf"},
                                   {"id": "Power", "max": "inf", "value": 0}, {"id": "Z", "value": "NaN"}]})", 0,
                seeded, "id-1" },
    MergeCase { "DuplicateIdsInOneArray",
                R"({"parameters": [{"id": "Y", "value": 1}, {"id": "Y", "min": -1, "value": 2}]})", 2,
                { { "Power", 0, 1, 1 }, { "NoiseAmount", 0, 200, 50 }, { "Y", -1, 0, 2 } }, "id-1" },
    MergeCase { "ParametersIsAnObject", R"({"parameters": {"id": "Power", "value": 0}})", 0, seeded, "id-1" },
    MergeCase { "EveryEntryIsText", R"({"parameters": ["Power", "NoiseAmount"]})", 0, seeded, "id-1" },
    MergeCase { "NonObjectsPassedOver", R"({"parameters": [3, {"id": "Power", "value": 0}, null]})", 1,
                { { "Power", 0, 1, 0 }, { "NoiseAmount", 0, 200, 50 } }, "id-1" },
    MergeCase { "OnlyUniqueID", R"({"uniqueID": "other"})", 0, seeded, "other" },
    MergeCase { "NumericUniqueIDBecomesText", R"({"uniqueID": 5})", 0, seeded, "5" },
    MergeCase { "ArrayIsNotAnObject", R"([{"parameters": [{"id": "Power", "value": 0}]}])", 0, seeded, "id-1" },
    MergeCase { "NumberIsNotAnObject", "12", 0, seeded, "id-1" },
    MergeCase { "InvalidJSON", "{\"parameters\": [", 0, seeded, "id-1" },
    MergeCase { "OtherFormsTakeNumericConversion",
                R"({"parameters": [{"id": "NoiseAmount", "min": "12.5", "max": true, "value": [1]}]})", 1,
                { { "Power", 0, 1, 1 }, { "NoiseAmount", 12.5, 1, 0 } }, "id-1" },
    MergeCase { "EntryWithoutIdUsesEmptyId", R"({"parameters": [{"value": 3}]})", 1,
                { { "Power", 0, 1, 1 }, { "NoiseAmount", 0, 200, 50 }, { "", 0, 0, 3 } }, "id-1" },
    MergeCase { "IdsMatchOnlyExactly", R"({"parameters": [{"id": "power", "value": 0}]})", 1,
                { { "Power", 0, 1, 1 }, { "NoiseAmount", 0, 200, 50 }, { "power", 0, 0, 0 } }, "id-1" }),
    [] (const testing::TestParamInfo<MergeCase>& p) { return std::string (p.param.name); });

// -2 is the answer whenever no entry's id matches exactly, whether the list is empty or only the
// case differs.
TEST (ProcessorLookup, AbsentIdsAnswerMinusTwo)
{
    CountingProcessor empty;
    EXPECT_EQ (empty.getParameterValue ("Power"), -2.0);

    auto p = makeSeeded();
    EXPECT_EQ (p->getParameterValue ("Power"), 1.0);
    EXPECT_EQ (p->getParameterValue ("power"), -2.0);
}

TEST (ProcessorWriter, WritesKeysInOrderWithoutNames)
{
    auto p = makeSeeded();
    // The output is on one line with up to 15 decimal places, so the whole text can be compared
    // exactly. Keys come in the order type, subtype, uniqueID, parameters, and each entry has id,
    // min, max and value.
    const auto text = juce::JSON::toString (p->toJSON(), true, 15);

    EXPECT_EQ (text, R"({"type": "AUDIO_EFFECT", "subtype": "TEST", "uniqueID": "id-1", "parameters": [)"
                     R"({"id": "Power", "min": 0.0, "max": 1.0, "value": 1.0}, )"
                     R"({"id": "NoiseAmount", "min": 0.0, "max": 200.0, "value": 50.0}]})");

    // A processor with no parameters still writes the key, as an empty array.
    Processor plain ("A", "B", "C");
    EXPECT_EQ (juce::JSON::toString (plain.toJSON(), true),
               R"({"type": "A", "subtype": "B", "uniqueID": "C", "parameters": []})");
}

// Each written entry carries a finite value, so merging it back applies both seeded entries: two
// hook calls, and no change to the text.
TEST (ProcessorWriter, WrittenObjectMergesBackUnchangedWithOneHookPerEntry)
{
    auto p = makeSeeded();
    const auto before = juce::JSON::toString (p->toJSON());

    p->fromJSON (p->toJSON());

    EXPECT_EQ (juce::JSON::toString (p->toJSON()), before);
    EXPECT_EQ (p->hookCalls, 2);
}
} // namespace
