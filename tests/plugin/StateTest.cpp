/*
 * Tests saving and restoring the processor's state: a JSON object that holds the engine document
 * as an escaped string, plus the window width and height, written as printable ASCII. The tests
 * expect a restore to load the engine, snap its values onto the host parameters, keep the window
 * size and call the state callback once with the raw text. Broken or hostile bytes must change
 * nothing and call nothing. Sides that become 0 when truncated to whole pixels are saved as the
 * 460 by 424 default.
 */
#include "tests/plugin/ProcessorFixture.h"

namespace
{
using brevanto::test::ProcessorFixture;

TEST_F (ProcessorFixture, FreshStateCarriesTheEngineDocumentAndDefaultSize)
{
    const auto state = saveState();

    // The engine writer's CRLF line breaks and two-space indentation appear escaped inside the
    // outer string.
    EXPECT_TRUE (state.startsWith (R"({"audioEngineState": "[\r\n  {\r\n    \"processors\": [\r\n)"));
    EXPECT_TRUE (state.endsWith (R"(\r\n]", "windowWidth": 460.0, "windowHeight": 424.0})"));
    EXPECT_EQ (juce::JSON::parse (state)["audioEngineState"].toString(), processor.engine.toJSON());

    // Any character outside 32..126 must already be escaped, so every character of the text is
    // checked.
    for (auto c : state)
        ASSERT_TRUE (c >= 32 && c < 127) << "state text must be printable ASCII";
}

TEST_F (ProcessorFixture, RestoreBringsBackValuesSizeAndTellsTheEditorOnce)
{
    // A separate processor without callbacks produces the state to restore.
    NewProjectAudioProcessor source;
    source.setWindowSize (920.0f, 848.0f);
    source.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseShape", "value": 1.234},
                                                                                      {"id": "ToneAmount", "value": 150}]})");
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    const auto text = saved.toString();
    EXPECT_TRUE (text.endsWith (R"("windowWidth": 920.0, "windowHeight": 848.0})"));

    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    // The engine keeps 1.234 while the host snaps it to 1.23, and ToneAmount 150 / 2000 gives
    // 0.075 in the effect.
    EXPECT_EQ (engineValue ("NoiseShape"), 1.234);
    EXPECT_FLOAT_EQ (hostValue ("NoiseShape"), 1.23f);
    EXPECT_EQ (hostValue ("ToneAmount"), 150.0f);
    EXPECT_FLOAT_EQ (erosion().getEffect().getToneAmount(), 0.075f);
    // A restore tells the page nothing and tells the editor once, with the exact restored text and
    // size.
    EXPECT_TRUE (takePageMessages().empty());
    ASSERT_EQ (stateMessages, std::vector<juce::String> { text });
    EXPECT_EQ (stateBounds[0], juce::Rectangle<float> (0, 0, 920, 848));
    // Saving straight after the restore gives back the same text.
    EXPECT_EQ (saveState(), text);
}

TEST_F (ProcessorFixture, ZeroSizeIsStoredAndReportedAsDefault)
{
    restoreState (R"({"windowWidth": 0, "windowHeight": -3})");

    // The bounds keep the width and height as given, even 0 and -3; only the saved text falls back
    // to the default.
    EXPECT_EQ (processor.getWindowBounds(), juce::Rectangle<float> (0, 0, 0, -3));
    EXPECT_TRUE (saveState().endsWith (R"("windowWidth": 460.0, "windowHeight": 424.0})"));
    EXPECT_EQ (stateMessages.size(), 1u);
}

// A side the editor would make 0 once whole (it cuts the fraction off) is no usable side either:
// the next saved state holds the default, not the side given.
TEST_F (ProcessorFixture, SidesBelowOnePixelOnceWholeAreSavedAsTheDefault)
{
    struct Case
    {
        const char* side;
        float savedWidth, savedHeight;
    };
    // 0.5 and 0.9999999 become 0 when truncated, so they save as the default. 0.99999999 rounds to
    // 1.0f and saves as 1, and 1.9 truncates to 1 and saves as 1.9 unchanged. The quoted case is a
    // string, not a number.
    const Case cases[] = {
        { "0.5", 460.0f, 424.0f },
        { "1e-45", 460.0f, 424.0f },
        { "\".5e-0009999\"", 460.0f, 424.0f },
        { "0.9999999", 460.0f, 424.0f },  // the float just below 1
        { "0.99999999", 1.0f, 1.0f },     // rounds to 1 as a float
        { "1", 1.0f, 1.0f },
        { "1.9", 1.9f, 1.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.side);
        // A non-default size is set first in each case, so a saved default cannot be left over
        // from the row before.
        processor.setWindowSize (690.0f, 636.0f);
        restoreState (juce::String ("{\"windowWidth\": ") + c.side + ", \"windowHeight\": " + c.side + "}");

        const auto saved = juce::JSON::parse (saveState());
        EXPECT_EQ ((float) saved["windowWidth"], c.savedWidth);
        EXPECT_EQ ((float) saved["windowHeight"], c.savedHeight);
    }
}

TEST_F (ProcessorFixture, BytesAreReadAsEightBitCharactersUpToTheFirstZero)
{
    // Each byte becomes one character, so the two UTF-8 bytes of the note become the two
    // characters 0xC3 and 0xA9. Everything after the zero byte is ignored.
    const char bytes[] = "{\"windowWidth\": 500, \"windowHeight\": 400, \"note\": \"\xC3\xA9\"}\0{garbage";
    processor.setStateInformation (bytes, (int) sizeof (bytes));

    ASSERT_EQ (stateMessages.size(), 1u);
    EXPECT_EQ (stateMessages[0].length(), 55);
    EXPECT_EQ (stateMessages[0][51], (juce::juce_wchar) 0xC3);
    EXPECT_EQ (stateMessages[0][52], (juce::juce_wchar) 0xA9);
    EXPECT_EQ (processor.getWindowBounds().getWidth(), 500.0f);
}

// A number the framework's own reader took as 0 (it counted the zeros after the point as digits
// and cut the rest): a stored state and a page message both give 10.
TEST_F (ProcessorFixture, NumbersFromOutsideAreReadExactly)
{
    // The value is 10⁻¹⁹ × 10²⁰ = 10, which only an exact reading of the mantissa and exponent
    // gives.
    restoreState (R"({"audioEngineState": "[{\"processors\": [{\"type\": \"AUDIO_EFFECT\", \"subtype\": \"BREVANTO_TESSALINE\", )"
                  R"(\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"NoiseAmount\", \"value\": 0.0000000000000000001e20}]}]}]"})");

    EXPECT_EQ (engineValue ("NoiseAmount"), 10.0);
    EXPECT_EQ (hostValue ("NoiseAmount"), 10.0f);

    processor.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "ToneAmount", "value": 0.0000000000000000001e20}]})");

    EXPECT_EQ (engineValue ("ToneAmount"), 10.0);
    EXPECT_EQ (hostValue ("ToneAmount"), 10.0f);
}

// State bytes come from outside: none of these may crash the host, change anything or reach
// the editor.
TEST_F (ProcessorFixture, UnreadableStatesChangeNothing)
{
    const auto before = saveState();
    // The blocks in turn: empty, an array, a bare string, a truncated object, text that starts
    // with a zero byte, and bytes that are not valid text.
    const std::vector<juce::MemoryBlock> hostile {
        juce::MemoryBlock(),
        juce::MemoryBlock ("[1, 2]", 6),
        juce::MemoryBlock ("\"text\"", 6),
        juce::MemoryBlock ("{\"audioEngineState\": ", 21),
        juce::MemoryBlock ("\0{\"windowWidth\": 5}", 19),
        juce::MemoryBlock ("\xff\xfe\x00\x01", 4),
    };

    for (const auto& block : hostile)
        processor.setStateInformation (block.getData(), (int) block.getSize());

    // Two hundred thousand nested objects, then five million open brackets, test depth limits;
    // each restore must return and change nothing.
    const auto deep = juce::String::repeatedString ("{\"a\":", 200000) + "1" + juce::String::repeatedString ("}", 200000);
    restoreState (deep);
    restoreState (juce::String::repeatedString ("[", 5000000));
    restoreState ("{\"audioEngineState\":[-', " + juce::String::repeatedString ("[", 300000));
    restoreState ("{\"audioEngineState\": " + juce::String::repeatedString ("[-], ", 300000));
    // The sizes overflow a float, and this whole state is expected to be rejected, engine part
    // included.
    restoreState (R"({"audioEngineState": "[]", "windowWidth": 99999999999999999999, "windowHeight": 1e5434343434})");

    // A fixed seed makes the 200 random blocks, each under 400 bytes, the same on every run.
    juce::Random random (7);
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock noise ((size_t) random.nextInt (400));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        processor.setStateInformation (noise.getData(), (int) noise.getSize());
    }

    EXPECT_EQ (saveState(), before);
    // None of the restores above may reach the editor.
    EXPECT_TRUE (stateMessages.empty());
}

TEST_F (ProcessorFixture, StoredEnginesThatAreNotErosionLeaveProcessorsButSetHostParameters)
{
    // A reverb first: the engine is not restored, the host parameters it names are.
    restoreState (R"({"audioEngineState": "[{\"processors\": [{\"type\": \"AUDIO_EFFECT\", \"subtype\": \"REVERB\", \"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"ToneAmount\", \"value\": 33}]}]}]", "windowWidth": 460, "windowHeight": 424})");

    // The engine keeps ToneAmount's default of 0 because the stored processor is of another
    // subtype, while the host parameter still takes 33.
    EXPECT_EQ (engineValue ("ToneAmount"), 0.0);
    EXPECT_EQ (hostValue ("ToneAmount"), 33.0f);

    // Not a string: nothing of the engine or host changes, the size is still taken.
    restoreState (R"({"audioEngineState": [1], "windowWidth": 690, "windowHeight": 636})");
    EXPECT_EQ (hostValue ("ToneAmount"), 33.0f);
    EXPECT_EQ (processor.getWindowBounds().getWidth(), 690.0f);
}
} // namespace
