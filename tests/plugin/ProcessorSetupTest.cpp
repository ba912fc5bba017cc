/*
 * Tests the processor's fixed setup: the eight host parameters built from the engine document with
 * their ids, names, ranges, grid and defaults; the bus layouts it accepts; the single-program
 * stubs; and the layout and value-copy helpers on documents of other shapes. hostParameterIDs
 * wraps a layout in a throwaway processor to list the ids a document would produce, and the last
 * test pushes engine documents onto the fixture's host parameters to check snapping, clamping and
 * which entries are ignored.
 */
#include "tests/plugin/ProcessorFixture.h"

#include "support/SilentAudioProcessor.h"

namespace
{
using brevanto::test::ProcessorFixture;

TEST_F (ProcessorFixture, HostSeesEightParametersInDocumentOrder)
{
    // The rows are in host order. UseStereoNoise and Power are float parameters on 0..1 as well,
    // not choices.
    const struct { const char* id; const char* name; float min, max, def; } expected[] = {
        { "NoiseFrequency", "Noise Frequency", 300, 18000, 2323 }, { "ToneFrequency", "Tone Frequency", 300, 18000, 2323 },
        { "NoiseShape", "Noise Shape", 0.1f, 2.5f, 1.3f },        { "ToneShape", "Tone Shape", 0.1f, 2.5f, 1.3f },
        { "NoiseAmount", "Noise Amount", 0, 200, 50 },            { "ToneAmount", "Tone Amount", 0, 200, 0 },
        { "UseStereoNoise", "Use Stereo Noise", 0, 1, 0 },         { "Power", "Power", 0, 1, 1 },
    };

    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (expected[i].id) + "|19c82h2oc");
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), juce::String (expected[i].name));
        EXPECT_EQ (p->range.start, expected[i].min);
        EXPECT_EQ (p->range.end, expected[i].max);
        EXPECT_EQ (p->range.interval, 0.01f);
        // The cast to the base class reaches the normalised default through
        // AudioProcessorParameter's public getDefaultValue; converting it gives the value in host
        // units.
        EXPECT_EQ (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()), expected[i].def) << expected[i].id;
    }

    EXPECT_EQ (processor.getName(), juce::String ("Brevanto Tessaline"));
    // There is no dedicated bypass parameter, so the host sees Power as an ordinary parameter.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST_F (ProcessorFixture, ConstructionLeavesHostValuesInTheEngineAndCallsNoTarget)
{
    // The engine holds what the host parameters report: single precision on the 0.01 grid
    // (carried through a message text of 15 decimal places).
    EXPECT_EQ ((float) engineValue ("NoiseShape"), hostValue ("NoiseShape"));
    EXPECT_NE (engineValue ("NoiseShape"), 1.3);
    // 50 is exact in both widths, and the effect takes it divided by 1000.
    EXPECT_EQ (engineValue ("NoiseAmount"), 50.0);
    EXPECT_FLOAT_EQ (erosion().getEffect().getNoiseAmount(), 0.05f);

    // A second processor with no callbacks set must construct without trouble, and the fixture's
    // recorders still hold nothing.
    NewProjectAudioProcessor fresh;
    EXPECT_TRUE (pageMessages.empty());
    EXPECT_TRUE (stateMessages.empty());
}

TEST (ProcessorBuses, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    NewProjectAudioProcessor processor;
    using Set = juce::AudioChannelSet;

    const struct { Set in, out; bool supported; } cases[] = {
        { Set::mono(), Set::mono(), true },          { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },       { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },   { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // The default layout is stereo, so the main input has 2 channels.
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
}

TEST (ProcessorPrograms, FixedAnswers)
{
    NewProjectAudioProcessor processor;
    // Both calls are expected to be ignored: the processor has one unnamed program only.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Mine");

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_EQ (processor.getProgramName (7), juce::String());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
}

// The host parameter ids a layout made from this document gives a processor.
juce::StringArray hostParameterIDs (const juce::String& document)
{
    // The value tree state adds the layout's parameters to the holder, so getParameters on the
    // holder lists them.
    struct Holder : brevanto::test::SilentAudioProcessor
    {
        explicit Holder (const juce::String& text) : state (*this, nullptr, "Parameters", createParameterLayout (text)) {}
        juce::AudioProcessorValueTreeState state;
    } holder (document);

    juce::StringArray ids;
    for (auto* p : holder.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());
    return ids;
}

TEST (ParameterLayout, DocumentsOfOtherShapesGiveNoParameters)
{
    // Each of these documents must give an empty list: wrong top-level types, text that is not
    // JSON, a non-array processors field, and a parameter that appears only after an empty first
    // processors list.
    for (const auto* document : { "{}", "[]", "not json", "[3]", R"([{"processors": 1}])",
                                  R"([{"processors": []}, {"processors": [{"uniqueID": "a", "parameters": [{"id": "x"}]}]}])" })
        EXPECT_TRUE (hostParameterIDs (document).isEmpty()) << document;

    // An entry without uniqueID still makes a parameter, its id ending in the bar; a repeated
    // host id makes one parameter.
    EXPECT_EQ (hostParameterIDs (R"([{"processors": [{"parameters": [{"id": "x", "min": 0, "max": 1}]},
                                                     {"uniqueID": "u", "parameters": [{"id": "y", "max": 1}, {"id": "y", "max": 2}]}]}])"),
               juce::StringArray ("x|", "y|u"));
}

TEST_F (ProcessorFixture, EngineValuesReachHostParametersSnappedAndClamped)
{
    // Worked cases: 1.234 snaps to the 0.01 grid as 1.23, 3.0 clamps to the 2.5 maximum, and an
    // empty first processors list does not stop the second element from being read.
    const struct { const char* document; const char* id; float expected; } cases[] = {
        { R"([{"processors": [{"uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseShape", "value": 1.234}]}]}])", "NoiseShape", 1.23f },
        { R"([{"processors": [{"uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseShape", "value": 3.0}]}]}])", "NoiseShape", 2.5f },
        { R"([{"processors": []}, {"processors": [{"uniqueID": "19c82h2oc", "parameters": [{"id": "ToneAmount", "value": 12}]}]}])", "ToneAmount", 12.0f },
    };

    for (const auto& c : cases)
    {
        setParameterValuesFromEngineJSON (processor.apvts, c.document);
        EXPECT_FLOAT_EQ (hostValue (c.id), c.expected) << c.document;
    }

    const auto before = saveState();

    // A top-level object, text that is not JSON, and an entry for another uniqueID must all leave
    // the saved state byte for byte the same.
    for (const auto* ignored : { "{\"processors\": []}", "nonsense", "[{\"processors\": [{\"uniqueID\": \"other\", \"parameters\": [{\"id\": \"ToneAmount\", \"value\": 99}]}]}]" })
        setParameterValuesFromEngineJSON (processor.apvts, ignored);

    EXPECT_EQ (saveState(), before);
}
} // namespace
