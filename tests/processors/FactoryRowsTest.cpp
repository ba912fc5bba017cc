/*
 * Builds processors from engine documents and from single objects through the factory, and checks
 * three things: which concrete class each pair of kind and subtype yields, that parameter values
 * reach each class's own settings, and that toJSON writes type, subtype, uniqueID and parameter
 * values back unchanged.
 */
#include "ProcessorTestSupport.h"

#include "engine/AudioPluginProcessor.h"
#include "engine/MIDIPlayerProcessor.h"
#include "engine/ReverbProcessor.h"

#include <gtest/gtest.h>

namespace
{
using brevanto::test::makeProcessor;

TEST (FactoryRows, AnEngineDocumentThatNamesAProcessorGetsIt)
{
    AudioEngine engine;
    // One chain of four entries: reverb, MIDI player and plug-in host under their own kinds, and a
    // fourth that pairs INSTRUMENT with REVERB.
    engine.loadFromJSON (R"([{ "processors": [
        { "type": "AUDIO_EFFECT", "subtype": "REVERB", "uniqueID": "r",
          "parameters": [ { "id": "REVERB_Room_Size", "min": 0, "max": 1, "value": 0.7 } ] },
        { "type": "MIDI_EFFECT", "subtype": "MIDI_PLAYER", "uniqueID": "m",
          "parameters": [ { "id": "MIDIPLAYER_Tempo", "min": -1, "max": 300, "value": 90 } ] },
        { "type": "INSTRUMENT", "subtype": "AUDIO_PLUGIN", "uniqueID": "p",
          "parameters": [ { "id": "Anything", "min": 0, "max": 1, "value": 0.25 } ] },
        { "type": "INSTRUMENT", "subtype": "REVERB", "uniqueID": "x" } ] }])");

    ASSERT_EQ (engine.chains.size(), 1);
    const auto& chain = *engine.chains[0];
    ASSERT_EQ (chain.size(), 4);

    auto* reverb = dynamic_cast<ReverbProcessor*> (chain[0]);
    ASSERT_NE (reverb, nullptr);
    // The room size parameter reaches the reverb's own settings and is read back as float, hence
    // the float comparison.
    EXPECT_FLOAT_EQ (reverb->getParameters().roomSize, 0.7f);

    auto* player = dynamic_cast<MIDIPlayerProcessor*> (chain[1]);
    ASSERT_NE (player, nullptr);
    // The tempo entry of 90 becomes the player's tempo.
    EXPECT_EQ (player->getTempo(), 90.0);

    auto* hosting = dynamic_cast<AudioPluginProcessor*> (chain[2]);
    ASSERT_NE (hosting, nullptr);
    EXPECT_EQ (hosting->getParameterValue ("Anything"), 0.25);  // stored, drives nothing
    EXPECT_FALSE (hosting->host->hasInstance());

    // Kinds and subtypes go together: a mixed pair is a plain processor.
    EXPECT_EQ (dynamic_cast<ReverbProcessor*> (chain[3]), nullptr);
    EXPECT_EQ (chain[3]->subtype, "REVERB");
}

TEST (FactoryRows, EachKindWritesItsIdentityBack)
{
    struct Row { const char* type; const char* subtype; };

    // Each recognised pair is built from one object and written back; the value 1.5 lies inside
    // its range of 1 to 2, so it must come back unchanged.
    for (const auto& row : { Row { "AUDIO_EFFECT", "REVERB" }, Row { "MIDI_EFFECT", "MIDI_PLAYER" },
                             Row { "INSTRUMENT", "AUDIO_PLUGIN" } })
    {
        SCOPED_TRACE (row.subtype);
        const auto object = juce::String ("{ \"type\": \"") + row.type + "\", \"subtype\": \"" + row.subtype
                            + "\", \"uniqueID\": \"id-1\", \"parameters\": [ { \"id\": \"A\", \"min\": 1, \"max\": 2, \"value\": 1.5 } ] }";
        auto processor = makeProcessor (object);
        const auto written = processor->toJSON();

        EXPECT_EQ (written["type"].toString(), row.type);
        EXPECT_EQ (written["subtype"].toString(), row.subtype);
        EXPECT_EQ (written["uniqueID"].toString(), "id-1");
        ASSERT_EQ (written["parameters"].size(), 1);
        EXPECT_EQ ((double) written["parameters"][0]["value"], 1.5);
    }
}
} // namespace
