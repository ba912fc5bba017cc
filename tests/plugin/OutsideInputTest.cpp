#include "tests/plugin/ProcessorFixture.h"

#include "engine/BoundedJSON.h"

namespace
{
using brevanto::test::ProcessorFixture;

// Parameter entries that must change nothing, from either way in: a page message or a
// stored state's engine document.
struct UnusableEntryCase
{
    const char* name;
    const char* entry;
};

class UnusableParameterEntries : public ProcessorFixture,
                                 public testing::WithParamInterface<UnusableEntryCase>
{
protected:
    static juce::String engineDocumentWith (const juce::String& entry)
    {
        return R"([{"processors": [{"type": "AUDIO_EFFECT", "subtype": "BREVANTO_TESSALINE", "uniqueID": "19c82h2oc", "parameters": [)"
               + entry + "]}]}]";
    }

    static juce::String stateWith (const juce::String& entry)
    {
        auto* state = new juce::DynamicObject();
        state->setProperty ("audioEngineState", engineDocumentWith (entry));
        state->setProperty ("windowWidth", 460);
        state->setProperty ("windowHeight", 424);
        return juce::JSON::toString (juce::var (state), true);
    }
};

TEST_P (UnusableParameterEntries, ChangeNeitherHostParameterNorEngine)
{
    const juce::String entry (GetParam().entry);
    processor.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseAmount", "value": 120}]})");
    const auto before = saveState();

    processor.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [)" + entry + "]}");
    EXPECT_EQ (hostValue ("NoiseAmount"), 120.0f) << "page message";
    EXPECT_EQ (engineValue ("NoiseAmount"), 120.0) << "page message";

    restoreState (stateWith (entry));
    EXPECT_EQ (hostValue ("NoiseAmount"), 120.0f) << "stored state";
    EXPECT_EQ (engineValue ("NoiseAmount"), 120.0) << "stored state";

    EXPECT_EQ (saveState(), before);
    EXPECT_FLOAT_EQ (erosion().getEffect().getNoiseAmount(), 0.12f);
}

INSTANTIATE_TEST_SUITE_P (Cases, UnusableParameterEntries, testing::Values (
    UnusableEntryCase { "NanText", R"({"id": "NoiseAmount", "value": "nan"})" },
    UnusableEntryCase { "InfinityText", R"({"id": "NoiseAmount", "value": "-inf"})" },
    UnusableEntryCase { "NumberBeyondDoubles", R"({"id": "NoiseAmount", "value": 1e999})" },
    UnusableEntryCase { "NoValue", R"({"id": "NoiseAmount", "vilue": 1.75})" }),
    [] (const testing::TestParamInfo<UnusableEntryCase>& p) { return std::string (p.param.name); });

// A page message names the processor it is for; anything else it says about that processor
// must not reach the saved state, or the next restore would refuse it.
TEST_F (ProcessorFixture, PageMessagesChangeOnlyParametersSoTheStateStillRestores)
{
    processor.applyParameterChangeFromPage (R"({"uniqueID":"19c82h2oc","type":"MIDI_EFFECT","parameters":[]})");
    processor.applyParameterChangeFromPage (
        R"({"uniqueID":"19c82h2oc","type":"MIDI_EFFECT","subtype":"MIDI_PLAYER","parameters":[{"id":"ToneAmount","value":150}]})");

    EXPECT_EQ (erosion().type, juce::String ("AUDIO_EFFECT"));
    EXPECT_EQ (erosion().subtype, juce::String ("BREVANTO_TESSALINE"));

    NewProjectAudioProcessor reloaded;
    const auto saved = saveState();
    reloaded.setStateInformation (saved.toRawUTF8(), (int) saved.getNumBytesAsUTF8());

    auto* parameter = reloaded.apvts.getParameter ("ToneAmount|19c82h2oc");
    EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValue()), 150.0f);
    EXPECT_EQ (reloaded.engine.chains[0]->getFirst()->getParameterValue ("ToneAmount"), 150.0);
}
// A text with more different member names than any text of this system holds is unreadable as
// a whole: a state restores nothing and a page message changes nothing, as with malformed JSON.
// One name fewer, both are read.
TEST_F (ProcessorFixture, TextsWithTooManyMemberNamesAreRefusedWhole)
{
    // An "extra" object whose names bring the text's own ones up to `total`.
    const auto extra = [] (int total, int namesOfTheText)
    {
        juce::StringArray members;
        for (int i = 0; i < total - namesOfTheText; ++i)
            members.add ("\"m" + juce::String (i) + "\": 0");
        return "\"extra\": {" + members.joinIntoString (", ") + "}, ";
    };

    for (const auto names : { brevanto::maximumJSONMemberNames, brevanto::maximumJSONMemberNames + 1 })
    {
        SCOPED_TRACE (names);
        const auto read = names <= brevanto::maximumJSONMemberNames;

        processor.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseAmount", "value": 120}]})");
        // audioEngineState, windowWidth, windowHeight and extra
        const auto state = saveState().replaceFirstOccurrenceOf ("{", "{" + extra (names, 4));
        processor.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseAmount", "value": 80}]})");
        const auto before = saveState();
        stateMessages.clear();

        restoreState (state);
        EXPECT_EQ (engineValue ("NoiseAmount"), read ? 120.0 : 80.0) << "stored state";
        EXPECT_EQ (hostValue ("NoiseAmount"), read ? 120.0f : 80.0f) << "stored state";
        EXPECT_EQ (stateMessages.size(), read ? 1u : 0u) << "stored state";
        if (! read)
            EXPECT_EQ (saveState(), before);

        // extra, uniqueID, parameters, id and value
        processor.applyParameterChangeFromPage (
            "{" + extra (names, 5) + R"("uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseAmount", "value": 33}]})");
        EXPECT_EQ (engineValue ("NoiseAmount"), read ? 33.0 : 80.0) << "page message";
        EXPECT_EQ (hostValue ("NoiseAmount"), read ? 33.0f : 80.0f) << "page message";
    }
}

// Found by fuzzing: the writer escapes letters beyond ASCII, and the digits around the escape
// must not make the saved state look like it holds an unreadable number; it also writes the
// bell character as \a, which the standard lacks.
TEST_F (ProcessorFixture, StatesRestoreWhateverLettersAndDigitsTheirIdsHold)
{
    processor.applyParameterChangeFromPage (juce::String::fromUTF8 (
        "{\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"N10\xc3\x82\xc3\x82" "999999999999999999\", \"value\": 1},"
        " {\"id\": \"\xc3\xa8" "88192\", \"value\": 2}, {\"id\": \"bell\\u0007\", \"value\": 3}]}"));
    const auto saved = saveState();
    ASSERT_TRUE (saved.contains ("\\u00c2999999999999999999"));
    ASSERT_TRUE (saved.contains ("bell\\\\a")) << "the writer's own escape for the bell character";

    NewProjectAudioProcessor reloaded;
    reloaded.setStateInformation (saved.toRawUTF8(), (int) saved.getNumBytesAsUTF8());
    EXPECT_EQ (reloaded.getStateJSON(), saved);
}
} // namespace
