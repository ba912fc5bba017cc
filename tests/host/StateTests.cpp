// The plug-in's state as a DAW stores it: the VST3 component state with the wrapper's framing
// around the processor's one-line JSON state text.

#include "HostTestSupport.h"

namespace brevanto::host::test
{
namespace
{
// The state text of a fresh instance, derived from the embedded document: each value as the
// host parameter reports it (single precision, on its 0.01 step), written by the framework's
// JSON writer: the engine document over several lines, the state on one line.
juce::String expectedFreshStateText()
{
    // Each row becomes one object with id, min, max and value. DynamicObject writes its properties
    // in the order they were set, so this order must match the plug-in's own output.
    juce::Array<juce::var> entries;

    for (const auto& row : expectedParameters)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", row.id);
        entry->setProperty ("min", row.min);
        entry->setProperty ("max", row.max);
        // The value is the float the host parameter reports, widened back to double. For example,
        // the NoiseShape default 1.3 becomes 1.299999952316284, as the fresh-state test checks.
        entry->setProperty ("value", (double) hostParameterValue (row, row.defaultValue));
        entries.add (juce::var (entry));
    }

    auto* processor = new juce::DynamicObject();
    processor->setProperty ("type", "AUDIO_EFFECT");
    processor->setProperty ("subtype", "BREVANTO_TESSALINE");
    processor->setProperty ("uniqueID", uniqueID);
    processor->setProperty ("parameters", entries);

    auto* chain = new juce::DynamicObject();
    chain->setProperty ("processors", juce::Array<juce::var> { juce::var (processor) });

    auto* state = new juce::DynamicObject();
    // The engine document is written multi-line, then stored as a string property. The outer
    // writer therefore escapes its quotes and CRLF line breaks, as the startsWith check in the
    // fresh-state test shows.
    state->setProperty ("audioEngineState", juce::JSON::toString (juce::Array<juce::var> { juce::var (chain) }, false, 15));
    state->setProperty ("windowWidth", 460.0);
    state->setProperty ("windowHeight", 424.0);
    // The outer state is written on one line, with the 460 by 424 default window size after the
    // engine text.
    return juce::JSON::toString (juce::var (state), true, 15);
}

// Rewrites the value of each engine entry whose id is in values, then serialises both levels with
// the same settings as expectedFreshStateText, so untouched entries print unchanged. Ids that
// match no entry are ignored. A state without the expected structure records a failure and comes
// back as it was given.
juce::String withEngineValues (const juce::String& stateText, const std::map<juce::String, double>& values)
{
    auto state = juce::JSON::parse (stateText);
    auto engine = juce::JSON::parse (state["audioEngineState"].toString());
    auto parameters = elementOf (elementOf (engine, 0)["processors"], 0)["parameters"];

    if (parameters.getArray() == nullptr || state.getDynamicObject() == nullptr)
    {
        ADD_FAILURE() << "no engine parameters in " << stateText;
        return stateText;
    }

    // The entries are reference-counted DynamicObjects, so a setProperty here changes the object
    // that engine holds, and the re-serialised engine text picks it up.
    for (auto& entry : *parameters.getArray())
        if (auto found = values.find (entry["id"].toString()); found != values.end())
            if (auto* object = entry.getDynamicObject())
                object->setProperty ("value", found->second);

    state.getDynamicObject()->setProperty ("audioEngineState", juce::JSON::toString (engine, false, 15));
    return juce::JSON::toString (state, true, 15);
}

// Empty input counts as ASCII. A zero byte fails as well as any byte above 127, because the state
// text must hold neither a terminator nor UTF-8 multi-byte sequences.
bool isSevenBitAscii (const juce::MemoryBlock& bytes)
{
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if ((unsigned char) bytes[i] == 0 || (unsigned char) bytes[i] > 127)
            return false;
    return true;
}
} // namespace

TEST_F (HostTest, FreshInstanceStoresTheEngineDocumentAndDefaultWindowSize)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto componentState = plugin->getComponentState();
    const auto decoded = decodeComponentState (componentState);
    ASSERT_TRUE (decoded.has_value());
    ASSERT_TRUE (decoded->hasPrivateData);

    // The wrapper's trailer: the bypass (off) in a "JUCEPrivateData" tree; re-framing the
    // processor's bytes gives back the very same component state.
    EXPECT_TRUE (decoded->privateData.hasType ("JUCEPrivateData"));
    // The private data must hold exactly one property. The getProperty fallback of true makes a
    // missing Bypass fail the check.
    EXPECT_EQ (decoded->privateData.getNumProperties(), 1);
    EXPECT_FALSE ((bool) decoded->privateData.getProperty ("Bypass", true));
    // Re-framing the decoded bytes must give byte-identical state, so the framing carries nothing
    // beyond the bytes and the off bypass.
    EXPECT_EQ (encodeComponentState (decoded->stateBytes, false), componentState);

    EXPECT_TRUE (isSevenBitAscii (decoded->stateBytes));
    const auto text = stateBytesAsText (decoded->stateBytes);
    // These checks pin the layout before the full comparison: the escaped CRLF engine text comes
    // first, the window size comes last, and NoiseShape's value is the widened float.
    EXPECT_TRUE (text.startsWith (R"({"audioEngineState": "[\r\n  {\r\n    \"processors\": [)")) << text;
    EXPECT_TRUE (text.endsWith (R"(", "windowWidth": 460.0, "windowHeight": 424.0})")) << text;
    EXPECT_TRUE (text.contains (R"(\"id\": \"NoiseShape\",\r\n            \"min\": 0.1,\r\n            \"max\": 2.5,\r\n            \"value\": 1.299999952316284\r\n)")) << text;
    EXPECT_EQ (text, expectedFreshStateText());
}

TEST_F (HostTest, WrapperBypassIsStoredInItsTrailer)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    const auto before = stateTextOf (*plugin);

    // Normalised 1 switches the wrapper's bypass on.
    ASSERT_TRUE (plugin->setParameterNormalised ("Bypass", 1.0f));
    const auto decoded = decodeComponentState (plugin->getComponentState());
    ASSERT_TRUE (decoded.has_value());
    // A fallback of false makes a missing property fail.
    EXPECT_TRUE ((bool) decoded->privateData.getProperty ("Bypass", false));
    // The processor's bytes must equal those saved before the bypass changed.
    EXPECT_EQ (stateBytesAsText (decoded->stateBytes), before) << "the processor never sees the bypass";
}

// Automation reaches the engine, and so the next saved state, whether the host delivers it
// with an audio block (the audio thread) or through the edit controller.
TEST_F (HostTest, AutomationIsReflectedInTheNextState)
{
    // Each delivery path gets its own fresh instance, so one path cannot leave values behind for
    // the other.
    for (const bool withAudioBlock : { true, false })
    {
        SCOPED_TRACE (withAudioBlock ? "delivered with an audio block" : "delivered through the controller");
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepare (sampleRate, blockSize);

        ASSERT_TRUE (plugin->setParameter ("Noise Amount", 120.0));
        ASSERT_TRUE (plugin->setParameter ("Tone Shape", 0.3));
        // 0.3 on the 0 to 1 parameter must be stored as it is, not rounded to a switch position.
        ASSERT_TRUE (plugin->setParameter ("Use Stereo Noise", 0.3));
        ASSERT_TRUE (plugin->setParameter ("Power", 0.0));

        if (withAudioBlock)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            block.clear();
            plugin->processBlock (block);
        }

        // The engine holds the host parameter's single-precision value; the writer prints about
        // 16 significant digits of it.
        const auto text = stateTextOf (*plugin);
        // 120 and 0 are exact in single precision, so they are compared exactly. 0.3 is not, so it
        // is compared with the float the host parameter makes, within 1e-15.
        EXPECT_EQ (engineValueIn (text, "NoiseAmount"), 120.0);
        EXPECT_NEAR (engineValueIn (text, "ToneShape"), (double) hostParameterValue (rowFor ("ToneShape"), 0.3), 1e-15);
        EXPECT_NEAR (engineValueIn (text, "UseStereoNoise"), (double) hostParameterValue (rowFor ("UseStereoNoise"), 0.3), 1e-15);
        EXPECT_EQ (engineValueIn (text, "Power"), 0.0);
        // An untouched parameter keeps its default.
        EXPECT_EQ (engineValueIn (text, "NoiseFrequency"), 2323.0);
    }
}

TEST_F (HostTest, StoredStateRestoresIntoASecondInstance)
{
    auto first = loadPlugin();
    auto second = loadPlugin();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    first->prepare (sampleRate, blockSize);

    // Tone Frequency 123.45 is below the 300 minimum, so the stored state holds the clamped value.
    // 199.99 sits just under the 200 maximum.
    const std::pair<const char*, double> settings[] {
        { "Noise Frequency", 4410.0 }, { "Tone Frequency", 123.45 }, { "Noise Shape", 0.57 },
        { "Tone Shape", 2.01 },        { "Noise Amount", 199.99 },   { "Tone Amount", 33.3 },
        { "Use Stereo Noise", 1.0 },   { "Power", 0.0 },
    };

    for (const auto& [name, value] : settings)
        ASSERT_TRUE (first->setParameter (name, value));

    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    // One block is processed before saving, as in the audio-block path of the automation test.
    first->processBlock (block);

    const auto stored = first->getComponentState();
    second->setComponentState (stored);

    // The second instance must save the same text it was given, and its host parameters must show
    // the same values.
    EXPECT_EQ (stateTextOf (*second), stateTextOf (*first));

    for (const auto& row : expectedParameters)
        EXPECT_EQ (second->getParameterText (row.name), first->getParameterText (row.name)) << row.name;

    EXPECT_EQ (second->getParameterText ("Tone Frequency").getDoubleValue(), 300.0) << "clamped to its minimum";
}

TEST_F (HostTest, RestoreSnapsAndClampsTheHostParameters)
{
    auto reference = loadPlugin();
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (reference, nullptr);

    // The forged values are off-grid or out of range. 1.234 must snap to 1.23, 400 must clamp to
    // 200, -7 must clamp to the 300 minimum, and Power 0.37 must stay as it is.
    const auto forged = withEngineValues (stateTextOf (*reference),
                                          { { "NoiseShape", 1.234 }, { "NoiseAmount", 400.0 }, { "Power", 0.37 },
                                            { "ToneFrequency", -7.0 } });
    restoreStateText (*plugin, forged);

    EXPECT_EQ (plugin->getParameterText ("Noise Shape").getDoubleValue(), 1.23);
    EXPECT_EQ (plugin->getParameterText ("Noise Amount").getDoubleValue(), 200.0);
    EXPECT_EQ (plugin->getParameterText ("Power").getDoubleValue(), 0.37);
    EXPECT_EQ (plugin->getParameterText ("Tone Frequency").getDoubleValue(), 300.0);
    // A parameter missing from the map keeps its default after the restore.
    EXPECT_EQ (plugin->getParameterText ("Noise Frequency").getDoubleValue(), 2323.0);
}

TEST_F (HostTest, WindowSizeTravelsWithTheState)
{
    struct Case
    {
        const char* stored;
        const char* next;
    };
    // A valid size is kept. A zero or negative size, or a width that is no number with no height,
    // falls back to 460 by 424.
    const Case cases[] {
        { R"("windowWidth": 920.0, "windowHeight": 848.0)", R"("windowWidth": 920.0, "windowHeight": 848.0})" },
        { R"("windowWidth": 0, "windowHeight": -3)", R"("windowWidth": 460.0, "windowHeight": 424.0})" },
        { R"("windowWidth": "wide")", R"("windowWidth": 460.0, "windowHeight": 424.0})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        const auto fresh = stateTextOf (*plugin);
        // The engine value is a string var, so toString writes it as a quoted, escaped JSON string
        // literal. It can then be spliced back as the engine state next to each case's window
        // text.
        const auto engine = juce::JSON::toString (juce::JSON::parse (fresh)["audioEngineState"], true, 15);
        restoreStateText (*plugin, "{\"audioEngineState\": " + engine + ", " + c.stored + "}");
        // Only the tail is checked, because that is where the window size is written.
        EXPECT_TRUE (stateTextOf (*plugin).endsWith (c.next)) << stateTextOf (*plugin);
    }
}

// The state text ends at the first zero byte; what follows is not read.
TEST_F (HostTest, StateTextEndsAtTheFirstZeroByte)
{
    auto reference = loadPlugin();
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (reference, nullptr);
    // 77 differs from the default 50, so the restore is visible.
    const auto text = withEngineValues (stateTextOf (*reference), { { "NoiseAmount", 77.0 } });

    juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The appended ten bytes are a zero followed by broken JSON. The restored state must match the
    // text alone, which shows that nothing after the zero was read.
    bytes.append ("\0{\"garbage", 10);
    plugin->setComponentState (encodeComponentState (bytes, false));

    EXPECT_EQ (plugin->getParameterText ("Noise Amount").getDoubleValue(), 77.0);
    EXPECT_EQ (stateTextOf (*plugin), text);
}

// Whatever bytes a project file holds, loading them must not take the host down; bytes that are
// no usable state change nothing.
TEST_F (HostTest, GarbageAndHostileStatesChangeNothing)
{
    // repeat concatenates a piece times times. text gives a string's UTF-8 bytes without a
    // terminator. concat joins blocks in order.
    const auto repeat = [] (const char* piece, int times)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out << piece;
        return out.getMemoryBlock();
    };
    const auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    const auto concat = [] (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryBlock all;
        for (const auto& part : parts)
            all.append (part.getData(), part.getSize());
        return all;
    };

    juce::MemoryBlock highBytes;
    for (int b = 128; b < 256; ++b)
        highBytes.append (&b, 1);

    // The nesting is placed inside the engine string, so it reaches the second parse rather than
    // the outer one.
    const auto nestedEngine = [&] (const char* open, int depth)
    {
        return concat ({ text (R"({"audioEngineState": ")"), repeat (open, depth), text (R"("})") });
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool framed;
    };
    // framed cases are wrapped in the component-state framing. The unframed case passes its raw
    // bytes as the whole component state.
    const Case cases[] {
        { "no bytes", {}, true },
        { "text that is not JSON", text ("hello, host"), true },
        { "a JSON array", text ("[1, 2, 3]"), true },
        { "a JSON string", text ("\"audioEngineState\""), true },
        { "bytes 128 to 255", highBytes, true },
        { "a truncated state", text (R"({"audioEngineState": "[\r\n  {\r\n    \"processors\": [)"), true },
        { "an engine state that is a number", text (R"({"audioEngineState": 5})"), true },
        { "an engine state that is an object", text (R"({"audioEngineState": "{\"processors\": []}"})"), true },
        { "an engine document without processors", text (R"({"audioEngineState": "[{\"chains\": 1}]"})"), true },
        { "an engine document with processors that are no objects", text (R"({"audioEngineState": "[{\"processors\": [1, \"x\", null]}]"})"), true },
        { "unframed garbage", text ("JUCEPrivateData"), false },
        { "a million nested arrays", repeat ("[", 1000000), true },
        { "a million nested objects", repeat ("{\"a\":", 1000000), true },
        { "a million nested arrays in the engine text", nestedEngine ("[", 1000000), true },
        { "a million nested objects in the engine text", nestedEngine ("{\\\"a\\\":", 1000000), true },
        { "a 4 MB string", concat ({ text (R"({"audioEngineState": ")"), repeat ("x", 4 << 20), text (R"("})") }), true },
        { "4 MB of digits", repeat ("9", 4 << 20), true },
    };

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (sampleRate, blockSize);
    // A non-default Noise Amount makes any reset to defaults visible as a change.
    ASSERT_TRUE (plugin->setParameter ("Noise Amount", 120.0));
    const auto before = stateTextOf (*plugin);
    ASSERT_EQ (engineValueIn (before, "NoiseAmount"), 120.0);

    juce::AudioBuffer<float> block (2, blockSize);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plugin->setComponentState (c.framed ? encodeComponentState (c.bytes, false) : c.bytes);

        // After every case the saved state and the displayed value must be those from before the
        // case.
        EXPECT_EQ (stateTextOf (*plugin), before);
        EXPECT_EQ (plugin->getParameterText ("Noise Amount").getDoubleValue(), 120.0);

        // The block is refilled each time, so a block left cleared or holding non-finite samples
        // would show that the engine stopped running after the bad state.
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (0, i, 0.25f), block.setSample (1, i, -0.25f);
        plugin->processBlock (block);
        EXPECT_FALSE (block.hasBeenCleared());
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (0, i)) && std::isfinite (block.getSample (1, i)));
    }
}
} // namespace brevanto::host::test
