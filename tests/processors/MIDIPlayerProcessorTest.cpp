/*
 * Drives the MIDI player processor through its loadAndPlayMidiFile action and its block
 * processing, checking the sample each file event lands on, what each action answers, and that the
 * audio thread allocates nothing. Files are written by the shared support at a chosen tempo.
 * BlockRunner feeds blocks on one reused MIDI buffer and stamps every output event with an
 * absolute sample. An event's sample scales with the file's tempo over the MIDIPLAYER_Tempo
 * parameter, and -1 keeps the file's own speed. A load restarts playback and writes an end time
 * into MIDIPLAYER_End_Time when that entry exists. Later tests change tempo, rate and file while
 * playing, some from a second thread.
 */
#include "ProcessorTestSupport.h"

#include "engine/MIDIPlayerProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using brevanto::test::merge;
using brevanto::test::processBlock;
using brevanto::test::TemporaryFolder;
using brevanto::test::ticksAt;
using brevanto::test::ticksPerQuarter;
using brevanto::test::TimedMessage;
using brevanto::test::writeMidiFile;

juce::String playerObject (const juce::String& parameters)
{
    // Wraps a parameters array, given as JSON text, in a MIDI_PLAYER object with uniqueID player.
    return R"({ "type": "MIDI_EFFECT", "subtype": "MIDI_PLAYER", "uniqueID": "player", "parameters": )" + parameters + " }";
}

juce::String playerWithTempo (double tempo)
{
    // Tempo may range from -1 to 400 and end time from 0 to 100000; the end time entry has to
    // exist for a load to write into it.
    return playerObject (R"([ { "id": "MIDIPLAYER_Tempo", "min": -1, "max": 400, "value": )" + juce::String (tempo)
                         + R"( }, { "id": "MIDIPLAYER_End_Time", "min": 0, "max": 100000, "value": 0 } ])");
}

std::unique_ptr<MIDIPlayerProcessor> makePlayer (const juce::String& object)
{
    // The factory returns a base-class pointer. Once the cast is checked, release hands the object
    // to a unique_ptr of the derived type, so it is deleted exactly once.
    auto processor = brevanto::test::makeProcessor (object);
    auto* player = dynamic_cast<MIDIPlayerProcessor*> (processor.get());
    EXPECT_NE (player, nullptr);
    processor.release();
    return std::unique_ptr<MIDIPlayerProcessor> (player);
}

struct Outcome
{
    int calls = 0;
    bool success = false;
    juce::String message;
};

// Sends loadAndPlayMidiFile with the file's full path and records the callback the same way the
// hosting tests do.
Outcome load (MIDIPlayerProcessor& player, const juce::File& file)
{
    Outcome outcome;
    auto* arguments = new juce::DynamicObject();
    arguments->setProperty ("filePath", file.getFullPathName());
    auto* action = new juce::DynamicObject();
    action->setProperty ("action", "loadAndPlayMidiFile");
    action->setProperty ("arguments", juce::var (arguments));

    player.handleAction (juce::var (action), [&outcome] (bool success, juce::String message)
    {
        ++outcome.calls;
        outcome.success = success;
        outcome.message = message;
    });

    return outcome;
}

struct Delivered
{
    // Absolute sample, counted from when the runner was created rather than from the block.
    juce::int64 sample;  // from the start of playback
    juce::MidiMessage message;
};

// Runs blocks through the player on one reused MIDI buffer, as a host does, and collects
// what comes out.
class BlockRunner
{
public:
    // One audio channel is enough, since the player's output is read only from the MIDI buffer.
    explicit BlockRunner (Processor& p, int blockSize = 512) : processor (p), audio (1, blockSize) {}

    // Runs whole blocks until at least samples are covered, so the count rounds up to a block
    // multiple: 44100 at 512 runs 87 blocks, or 44544 samples.
    std::vector<Delivered> run (juce::int64 samples, bool onlyNoteOns = true)
    {
        std::vector<Delivered> out;

        for (juce::int64 done = 0; done < samples; done += audio.getNumSamples())
        {
            // Cleared before each block, because the buffer is reused the way a host reuses it.
            midi.clear();
            processBlock (processor, audio, midi);

            for (const auto metadata : midi)
            {
                const auto message = metadata.getMessage();

                // Adding samplePosition, the offset within the block, to the block's start gives
                // the absolute sample.
                if (! onlyNoteOns || message.isNoteOn())
                    out.push_back ({ position + metadata.samplePosition, message });
            }

            position += audio.getNumSamples();
        }

        return out;
    }

    // Public so a test could inspect the last block's MIDI directly.
    juce::MidiBuffer midi;

private:
    Processor& processor;
    juce::AudioBuffer<float> audio;
    // Kept across calls to run, so a second run continues the first run's clock.
    juce::int64 position = 0;
};

//==============================================================================
struct TempoCase
{
    const char* name;
    double fileBpm;
    double tempoParameter;
    // Where the note at one second of file time must arrive, at 44100 Hz.
    juce::int64 expectedSample;
};

class MIDIPlayerTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P (MIDIPlayerTempo, DeliversANoteOnAtOneSecondWhereTheTempoRatioPutsIt)
{
    const auto& row = GetParam();
    TemporaryFolder folder;
    const auto file = writeMidiFile (folder.file ("one.mid"), row.fileBpm,
                                     { { ticksAt (1.0, row.fileBpm), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                       { ticksAt (1.5, row.fileBpm), juce::MidiMessage::noteOff (1, 60) } });

    auto player = makePlayer (playerWithTempo (row.tempoParameter));
    player->prepareToPlay (44100.0, 512);

    const auto outcome = load (*player, file);
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (outcome.message, "MIDI file loaded and playback started.");
    EXPECT_TRUE (player->isPlaying());

    BlockRunner runner (*player);
    // Running to twice the expected sample plus one second leaves room to catch a note delivered
    // too late or twice.
    const auto delivered = runner.run (row.expectedSample * 2 + 44100);

    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_EQ (delivered[0].sample, row.expectedSample);
    EXPECT_EQ (delivered[0].message.getNoteNumber(), 60);
}

// The note's sample is 44100 times the file's tempo over the parameter: 60 on a 120 file gives
// 88200, 240 gives 22050, and -1 keeps 44100 whatever the file's tempo.
INSTANTIATE_TEST_SUITE_P (Ratios, MIDIPlayerTempo, ::testing::Values (
    TempoCase { "Tempo120File120", 120.0, 120.0, 44100 },
    TempoCase { "Tempo60File120HalfSpeed", 120.0, 60.0, 88200 },
    TempoCase { "Tempo240File120DoubleSpeed", 120.0, 240.0, 22050 },
    TempoCase { "TempoMinusOneFile120", 120.0, -1.0, 44100 },
    TempoCase { "TempoMinusOneFile75", 75.0, -1.0, 44100 },
    TempoCase { "Tempo75File75", 75.0, 75.0, 44100 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct EndTimeCase
{
    const char* name;
    // nullopt writes a file with no tempo event.
    std::optional<double> fileBpm;
    double lastEventSeconds;
    double tempoParameter;
    double expectedEndTime;
};

class MIDIPlayerEndTime : public ::testing::TestWithParam<EndTimeCase> {};

TEST_P (MIDIPlayerEndTime, IsWrittenIntoItsParameterAfterALoad)
{
    const auto& row = GetParam();
    TemporaryFolder folder;
    const auto bpm = row.fileBpm.value_or (120.0);  // a file without tempo counts at 120
    const auto file = writeMidiFile (folder.file ("end.mid"), row.fileBpm,
                                     { { 0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
                                       { ticksAt (row.lastEventSeconds, bpm), juce::MidiMessage::noteOff (1, 64) } });

    auto player = makePlayer (playerWithTempo (row.tempoParameter));
    ASSERT_TRUE (load (*player, file).success);

    // The end time is checked twice, through getParameterValue and through the second entry of
    // toJSON's parameters.
    EXPECT_DOUBLE_EQ (player->getParameterValue ("MIDIPLAYER_End_Time"), row.expectedEndTime);
    EXPECT_DOUBLE_EQ ((double) player->toJSON()["parameters"][1]["value"], row.expectedEndTime);
    // A load writes only the value and leaves the entry's range alone.
    EXPECT_EQ ((double) player->toJSON()["parameters"][1]["max"], 100000.0);  // min and max stay
}

// The expected figures are the player's own end times, not the last event's second. The same
// three-second file at 120 reads 2.0, doubles to 4.0 when played at 60, and reads 4.0 with no
// tempo event or at 60 against 60.
INSTANTIATE_TEST_SUITE_P (Files, MIDIPlayerEndTime, ::testing::Values (
    EndTimeCase { "NoTempoEventLastAtThree", std::nullopt, 3.0, 120.0, 4.0 },
    EndTimeCase { "TempoEvent120LastAtThree", 120.0, 3.0, 120.0, 2.0 },
    EndTimeCase { "TempoEvent120PlayedAt60", 120.0, 3.0, 60.0, 4.0 },
    EndTimeCase { "TempoEvent60LastAtThree", 60.0, 3.0, 60.0, 4.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (MIDIPlayer, WithoutAnEndTimeEntryALoadAddsNone)
{
    TemporaryFolder folder;
    const auto file = writeMidiFile (folder.file ("a.mid"), 120.0, { { 960, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1) } });
    // An entry with only an id and a value, without min or max.
    auto player = makePlayer (playerObject (R"([ { "id": "MIDIPLAYER_Tempo", "value": 120 } ])"));

    ASSERT_TRUE (load (*player, file).success);
    // The load does not add an end time entry; asking for the absent id gives -2.0, the same
    // figure getTempo gives below when the tempo entry is missing.
    EXPECT_EQ (player->parameters.size(), 1);
    EXPECT_EQ (player->getParameterValue ("MIDIPLAYER_End_Time"), -2.0);
}

//==============================================================================
struct ActionCase
{
    const char* name;
    const char* json;          // the action parameters as JSON text
    // 0 means the callback must never run.
    int expectedCalls;
    const char* expectedMessage;
};

class MIDIPlayerActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P (MIDIPlayerActions, AnswerMalformedActionsAsTheyShould)
{
    const auto& row = GetParam();
    auto player = makePlayer (playerWithTempo (120.0));
    Outcome outcome;

    player->handleAction (juce::JSON::parse (row.json), [&outcome] (bool success, juce::String message)
    {
        ++outcome.calls;
        outcome.success = success;
        outcome.message = message;
    });

    EXPECT_EQ (outcome.calls, row.expectedCalls);
    EXPECT_FALSE (outcome.success);
    EXPECT_EQ (outcome.message, row.expectedMessage);
    EXPECT_FALSE (player->isPlaying());
}

// A non-object, a missing action, or arguments that are missing or not an object get no callback
// at all. An unknown action name, an empty arguments object, a relative path or a folder each get
// exactly one failing answer.
INSTANTIATE_TEST_SUITE_P (Malformed, MIDIPlayerActions, ::testing::Values (
    ActionCase { "NotAnObject", R"(["loadAndPlayMidiFile"])", 0, "" },
    ActionCase { "NoAction", R"({ "arguments": { "filePath": "/tmp/x.mid" } })", 0, "" },
    ActionCase { "OtherAction", R"({ "action": "loadAndPlayMidiFiles", "arguments": {} })", 1, "Unsupported action." },
    ActionCase { "NoArguments", R"({ "action": "loadAndPlayMidiFile" })", 0, "" },
    ActionCase { "ArgumentsFalse", R"({ "action": "loadAndPlayMidiFile", "arguments": false })", 0, "" },
    ActionCase { "ArgumentsZero", R"({ "action": "loadAndPlayMidiFile", "arguments": 0 })", 0, "" },
    ActionCase { "ArgumentsWithoutPath", R"({ "action": "loadAndPlayMidiFile", "arguments": {} })", 1, "MIDI file does not exist." },
    ActionCase { "RelativePath", R"({ "action": "loadAndPlayMidiFile", "arguments": { "filePath": "x.mid" } })", 1, "MIDI file does not exist." },
    ActionCase { "Folder", R"({ "action": "loadAndPlayMidiFile", "arguments": { "filePath": "/tmp" } })", 1, "MIDI file does not exist." }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (MIDIPlayer, AFileThatIsNotMIDIFailsToLoad)
{
    TemporaryFolder folder;
    const auto file = folder.file ("text.mid");
    // A text file with a .mid name has to fail at parsing, not at the existence check.
    file.replaceWithText ("not a MIDI file at all");

    auto player = makePlayer (playerWithTempo (120.0));
    const auto outcome = load (*player, file);
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.success);
    EXPECT_EQ (outcome.message, "Failed to load MIDI file.");
    EXPECT_FALSE (player->isPlaying());
}

TEST (MIDIPlayer, AFailedLoadWhileAnotherFilePlaysLeavesItPlaying)
{
    TemporaryFolder folder;
    const auto file = writeMidiFile (folder.file ("first.mid"), 120.0,
                                     { { ticksAt (1.0, 120.0), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 512);
    ASSERT_TRUE (load (*player, file).success);

    BlockRunner runner (*player);
    EXPECT_TRUE (runner.run (512 * 40).empty());  // up to sample 20480

    // First a missing path, then a file of garbage text; neither failure may disturb the file
    // already playing or its clock.
    for (const auto* path : { "missing.mid", "garbage.mid" })
    {
        if (juce::String (path) == "garbage.mid")
            folder.file (path).replaceWithText ("garbage");

        const auto outcome = load (*player, folder.file (path));
        EXPECT_FALSE (outcome.success);
        EXPECT_EQ (outcome.message, juce::String (path) == "missing.mid" ? "MIDI file does not exist." : "Failed to load MIDI file.");
    }

    // The note at one second still lands at 44100 on the runner's clock, so the failed loads did
    // not restart playback; the position is 40 blocks plus 87 more of 512.
    const auto delivered = runner.run (44100);
    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_EQ (delivered[0].sample, 44100);
    EXPECT_EQ (player->getPlayPosition(), 512 * 40 + 512 * 87);
}

TEST (MIDIPlayer, ANewLoadRestartsFromTheBeginning)
{
    TemporaryFolder folder;
    const auto file = writeMidiFile (folder.file ("a.mid"), 120.0,
                                     { { ticksAt (0.5, 120.0), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 512);
    ASSERT_TRUE (load (*player, file).success);

    BlockRunner runner (*player);
    ASSERT_EQ (runner.run (44100).size(), 1u);

    // The second load comes after 87 blocks, so the note at 0.5 s, 22050 samples, lands on the
    // runner's clock at 44544 plus 22050, 66594.
    ASSERT_TRUE (load (*player, file).success);
    const auto again = runner.run (44100);
    ASSERT_EQ (again.size(), 1u);
    // The runner's clock went on; the player's restarted at the block after the load.
    EXPECT_EQ (again[0].sample, 512 * 87 + 22050);
}

TEST (MIDIPlayer, WithoutATempoEntryNoEventIsDeliveredButTheMIDIIsStillReplaced)
{
    TemporaryFolder folder;
    const auto file = writeMidiFile (folder.file ("a.mid"), 120.0,
                                     { { ticksAt (0.1, 120.0), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                       { ticksAt (1.0, 120.0), juce::MidiMessage::noteOff (1, 60) } });
    // Only an end time entry, so the player has no tempo.
    auto player = makePlayer (playerObject (R"([ { "id": "MIDIPLAYER_End_Time", "value": 0 } ])"));
    player->prepareToPlay (44100.0, 512);
    EXPECT_EQ (player->getTempo(), -2.0);
    ASSERT_TRUE (load (*player, file).success);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 200; ++block)
    {
        midi.clear();
        // A controller from the host goes into every block, and it must not survive: with no tempo
        // the player emits no notes, yet it still replaces the block's MIDI instead of adding to
        // it.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 3);
        processBlock (*player, audio, midi);

        for (const auto metadata : midi)
            ASSERT_FALSE (metadata.getMessage().isNoteOnOrOff()) << "block " << block;

        ASSERT_FALSE (std::any_of (midi.begin(), midi.end(), [] (const auto& m) { return m.getMessage().isController(); }));
    }
}

TEST (MIDIPlayer, BeforeAnyLoadTheBlockMIDIPassesUntouched)
{
    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 50, (juce::uint8) 10), 7);

    processBlock (*player, audio, midi);

    // Before any load the host's note comes through at sample 7, and the play position stays at 0.
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 7);
    EXPECT_EQ (player->getPlayPosition(), 0);
}

TEST (MIDIPlayer, EventsAtTheSameSampleComeInSequenceOrder)
{
    TemporaryFolder folder;
    const auto tick = ticksAt (0.25, 120.0);
    const auto file = writeMidiFile (folder.file ("chord.mid"), 120.0,
                                     { { tick, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                       { tick, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100) },
                                       { tick, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100) } });
    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 512);
    ASSERT_TRUE (load (*player, file).success);

    const auto delivered = BlockRunner (*player).run (44100);
    ASSERT_EQ (delivered.size(), 3u);

    const int notes[] = { 60, 64, 67 };

    for (size_t i = 0; i < 3; ++i)
    {
        // A quarter second at 44100 is 11025; the three notes share that sample and keep the order
        // they had in the file.
        EXPECT_EQ (delivered[i].sample, 11025);
        EXPECT_EQ (delivered[i].message.getNoteNumber(), notes[i]);
    }
}

// What a scan of the whole sequence delivers in one block: the reference for the cursor.
std::vector<std::pair<int, int>> scanWholeSequence (const juce::MidiMessageSequence& sequence, double rate,
                                                    double ratio, juce::int64 start, juce::int64 end)
{
    // The reference scans every event for each block with no cursor, keeps note-ons inside [start,
    // end), and stores offsets from the block start; the cast truncates, so the player has to
    // place events the same way for equality.
    std::vector<std::pair<int, int>> out;  // (offset, note)

    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const auto& message = sequence.getEventPointer (i)->message;
        const auto pos = (juce::int64) (message.getTimeStamp() * 0.5 * rate * ratio);

        if (pos >= start && pos < end && message.isNoteOn())
            out.emplace_back ((int) (pos - start), message.getNoteNumber());
    }

    return out;
}

TEST (MIDIPlayer, TempoAndRateChangesWhilePlayingGiveWhatAWholeScanGives)
{
    TemporaryFolder folder;
    std::vector<TimedMessage> events;
    // A fixed seed makes the 300 random ticks the same on every run.
    juce::Random random (7);

    for (int i = 0; i < 300; ++i)
        events.push_back ({ random.nextInt (ticksPerQuarter * 40), juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 1) });

    const auto file = writeMidiFile (folder.file ("many.mid"), 100.0, events);

    // The sequence as the player keeps it: every event at twice its time in seconds.
    juce::MidiFile midi;
    juce::FileInputStream stream (file);
    ASSERT_TRUE (midi.readFrom (stream, true));
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence sequence;

    // Events from every track go into one sequence, as the player plays all tracks together.
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack (t))
            sequence.addEvent (holder->message, holder->message.getTimeStamp());

    auto player = makePlayer (playerWithTempo (100.0));
    player->prepareToPlay (44100.0, 333);
    ASSERT_TRUE (load (*player, file).success);

    juce::AudioBuffer<float> audio (1, 333);
    juce::MidiBuffer blockMidi;
    juce::int64 position = 0;
    double rate = 44100.0, ratio = 1.0;

    // Changes happen at four blocks. At 400 the tempo becomes 50, a ratio of 100 / 50 = 2; at 900
    // it becomes 400, a ratio of 0.25; at 1300 the rate becomes 48000 without resetting the
    // position; at 1700 the tempo becomes -1, a ratio of 1. After each change the player must
    // deliver what a fresh scan at the same position would, neither repeating nor skipping events.
    for (int block = 0; block < 3000; ++block)
    {
        if (block == 400) { merge (*player, R"({ "parameters": [ { "id": "MIDIPLAYER_Tempo", "value": 50 } ] })"); ratio = 2.0; }
        if (block == 900) { merge (*player, R"({ "parameters": [ { "id": "MIDIPLAYER_Tempo", "value": 400 } ] })"); ratio = 0.25; }
        if (block == 1300) { player->prepareToPlay (48000.0, 333); rate = 48000.0; }
        if (block == 1700) { merge (*player, R"({ "parameters": [ { "id": "MIDIPLAYER_Tempo", "value": -1 } ] })"); ratio = 1.0; }

        blockMidi.clear();
        processBlock (*player, audio, blockMidi);

        std::vector<std::pair<int, int>> got;

        for (const auto metadata : blockMidi)
            if (metadata.getMessage().isNoteOn())
                got.emplace_back (metadata.samplePosition, metadata.getMessage().getNoteNumber());

        // Each block is compared on its own, so the failure names the first block that differs.
        ASSERT_EQ (got, scanWholeSequence (sequence, rate, ratio, position, position + 333)) << "block " << block;
        position += 333;
    }
}

TEST (MIDIPlayer, PlaybackStopsAdvancingAtThePositionLimit)
{
    TemporaryFolder folder;

    // At 1000 Hz and a tempo parameter of 1 against the file's 120 (ratio 120), one tick at
    // 960 per quarter is 62.5 samples; the limit lies between these two notes.
    const auto limitTick = (int) (std::numeric_limits<int>::max() / 62.5);
    // limitTick is INT_MAX over 62.5, about 34,359,738 ticks. Note 1, 100 ticks earlier, lands
    // 6,250 samples inside the int range; note 2, 100 ticks later, lands 6,250 beyond it.
    const auto file = writeMidiFile (folder.file ("long.mid"), 120.0,
                                     { { limitTick - 100, juce::MidiMessage::noteOn (1, 1, (juce::uint8) 1) },
                                       { limitTick + 100, juce::MidiMessage::noteOn (1, 2, (juce::uint8) 1) } });

    auto player = makePlayer (playerWithTempo (1.0));
    // Blocks of 1,048,576 samples; 2100 of them cover 2,202,009,600 samples, past INT_MAX at
    // 2,147,483,647.
    player->prepareToPlay (1000.0, 1 << 20);
    ASSERT_TRUE (load (*player, file).success);

    // With no channels the audio buffer holds no sample memory, so a block of over a million
    // samples costs nothing to run.
    juce::AudioBuffer<float> hugeBlock (0, 1 << 20);  // no channels: only the length counts
    juce::MidiBuffer midi;
    std::vector<int> notes;

    for (int block = 0; block < 2100; ++block)
    {
        midi.clear();
        processBlock (*player, hugeBlock, midi);

        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOn())
                notes.push_back (metadata.getMessage().getNoteNumber());
    }

    EXPECT_EQ (notes, std::vector<int> { 1 });
    // The position stops at INT_MAX instead of wrapping, and the note past the limit is never
    // delivered.
    EXPECT_EQ (player->getPlayPosition(), std::numeric_limits<int>::max());
}

TEST (MIDIPlayer, PlayingAllocatesNothingOnTheAudioThread)
{
    TemporaryFolder folder;
    std::vector<TimedMessage> events;

    for (int i = 0; i < 200; ++i)
        events.push_back ({ i * 20, juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 1) });

    const auto file = writeMidiFile (folder.file ("dense.mid"), 120.0, events);
    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 512);
    ASSERT_TRUE (load (*player, file).success);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;  // the host's buffer, reused and without storage of its own
    int delivered = 0;

    // Counting starts after the load and prepare, so it covers only the 400 blocks.
    brevanto::test::ScopedAllocationCounter counter;

    for (int block = 0; block < 400; ++block)
    {
        midi.clear();
        processBlock (*player, audio, midi);
        delivered += midi.getNumEvents();
    }

    EXPECT_EQ (counter.calls(), brevanto::test::HeapCalls {});
    // 200 notes every 20 ticks end at tick 3980, about 2.07 s at 1920 ticks a second, well inside
    // the 4.64 s that 400 blocks of 512 cover.
    EXPECT_GE (delivered, 200);
}

// Dense files: every event reaches the block it falls into, and the audio thread allocates
// nothing, also when a denser file replaces the one playing.
struct DenseCase
{
    const char* name;
    int eventsAtOneInstant;
    int instantTick;     // where they all fall
    int spreadEvents;    // further events, one per 10 ticks from tick 0
};

void PrintTo (const DenseCase& dense, std::ostream* os) { *os << dense.name; }

class MIDIPlayerDense : public ::testing::TestWithParam<DenseCase> {};

// noteOffset shifts every note number; instant events have velocity 1 and spread events velocity
// 2, and the channel cycles through 1 to 16 for the instant.
std::vector<TimedMessage> denseEvents (const DenseCase& dense, int noteOffset)
{
    std::vector<TimedMessage> events;

    for (int i = 0; i < dense.eventsAtOneInstant; ++i)
        events.push_back ({ dense.instantTick, juce::MidiMessage::noteOn (1 + i % 16, (i + noteOffset) % 128, (juce::uint8) 1) });

    for (int i = 0; i < dense.spreadEvents; ++i)
        events.push_back ({ i * 10, juce::MidiMessage::noteOn (1, (i + noteOffset) % 128, (juce::uint8) 2) });

    return events;
}

TEST_P (MIDIPlayerDense, NoEventIsLostAndNothingIsAllocated)
{
    const auto dense = GetParam();
    TemporaryFolder folder;
    const auto sparse = writeMidiFile (folder.file ("sparse.mid"), 120.0, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1) } });
    const auto crowded = writeMidiFile (folder.file ("dense.mid"), 120.0, denseEvents (dense, 0));

    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;  // the host's buffer, reused from block to block

    // A small file plays first, so the dense one's storage arrives while another is in use.
    ASSERT_TRUE (load (*player, sparse).success);
    brevanto::test::HeapCalls firstBlock;

    {
        brevanto::test::ScopedAllocationCounter counter;
        // The first block after the sparse load is counted apart, so a heap call there is reported
        // on its own.
        processBlock (*player, audio, midi);
        firstBlock = counter.calls();
    }

    EXPECT_EQ (firstBlock, brevanto::test::HeapCalls {});
    // The dense file replaces the sparse one while it plays.
    ASSERT_TRUE (load (*player, crowded).success);

    const auto lastTick = juce::jmax (dense.instantTick, dense.spreadEvents * 10);
    const auto lastSecond = lastTick / (double) ticksAt (1.0, 120.0);
    // For the five-thousand case the last tick is max (1920, 4000) = 4000, about 2.08 s, which is
    // 179 whole blocks of 512, plus 4 gives 183.
    const auto blocks = (int) (lastSecond * 44100.0 / 512.0) + 4;
    int noteOns = 0, largestBlock = 0;

    {
        brevanto::test::ScopedAllocationCounter counter;

        for (int block = 0; block < blocks; ++block)
        {
            midi.clear();
            processBlock (*player, audio, midi);

            int inBlock = 0;
            for (const auto metadata : midi)
                inBlock += metadata.getMessage().isNoteOn() ? 1 : 0;

            noteOns += inBlock;
            largestBlock = juce::jmax (largestBlock, inBlock);
        }

        EXPECT_EQ (counter.calls(), brevanto::test::HeapCalls {});
    }

    // Every note-on in the file arrives exactly once.
    EXPECT_EQ (noteOns, dense.eventsAtOneInstant + dense.spreadEvents);
    // All events at one instant arrive in a single block: the player puts no limit on how many one
    // block holds.
    EXPECT_GE (largestBlock, dense.eventsAtOneInstant);
}

INSTANTIATE_TEST_SUITE_P (Files, MIDIPlayerDense, ::testing::Values (
    DenseCase { "ThreeThousandAtTheStart", 3000, 0, 0 },
    DenseCase { "FiveThousandAtOneSecondAmidOthers", 5000, 1920, 400 },
    DenseCase { "SixThousandSpread", 0, 0, 6000 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A host that reuses one MIDI buffer, reserves room in it when it prepares and adds its own
// events to it before every block, as JUCE's VST3 wrapper does (it reserves 2,048 bytes): once a
// file plays, the buffer never comes back with less room than the host gave it, nor with less
// than the player's floor, so the host's adding allocates nothing either.
struct HostBufferCase
{
    const char* name;
    size_t reservedBytes;
    int hostEventsPerBlock;
};

void PrintTo (const HostBufferCase& hostCase, std::ostream* os) { *os << hostCase.name; }

class MIDIPlayerHostBuffer : public ::testing::TestWithParam<HostBufferCase> {};

TEST_P (MIDIPlayerHostBuffer, HostEventsAndAOneEventFileAllocateNothing)
{
    const auto hostCase = GetParam();
    TemporaryFolder folder;
    const auto file = writeMidiFile (folder.file ("one.mid"), 120.0, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1) } });

    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer hostMidi;
    // The room the host reserves; 0 leaves the buffer with none of its own.
    hostMidi.ensureSize (hostCase.reservedBytes);
    ASSERT_TRUE (load (*player, file).success);

    const auto hostBlock = [&]
    {
        hostMidi.clear();

        // Controller events spread over positions 0 to 511. At 9 bytes each, as the table's notes
        // count them, 1500 events need 13,500 bytes.
        for (int i = 0; i < hostCase.hostEventsPerBlock; ++i)
            hostMidi.addEvent (juce::MidiMessage::controllerEvent (2, 7, i % 128), i % 512);

        processBlock (*player, audio, hostMidi);
    };

    const auto noteOns = [&]
    {
        int count = 0;
        for (const auto metadata : hostMidi)
            count += metadata.getMessage().isNoteOn() ? 1 : 0;
        return count;
    };

    // The first block starts with only the host's own room, which may hold none of its events:
    // the host adds none there, and the player's part is counted alone.
    hostMidi.clear();
    brevanto::test::HeapCalls firstBlock, heapCalls;

    {
        brevanto::test::ScopedAllocationCounter counter;
        // The first block runs on an empty host buffer, so any heap call here is the player's own.
        processBlock (*player, audio, hostMidi);
        firstBlock = counter.calls();
    }

    int fileNotes = noteOns();

    {
        brevanto::test::ScopedAllocationCounter counter;

        for (int block = 0; block < 16; ++block)
        {
            hostBlock();
            fileNotes += noteOns();  // the file's events replace the host's
        }

        heapCalls = counter.calls();
    }

    EXPECT_EQ (firstBlock, brevanto::test::HeapCalls {});
    EXPECT_EQ (heapCalls, brevanto::test::HeapCalls {});
    // Over the 17 blocks the one-note file delivers its note exactly once.
    EXPECT_EQ (fileNotes, 1);
}

// The VST3 wrapper's 2048 bytes with 16 events of 144 bytes; no reserve with 1500 events, which
// must fit in the player's floor; and a 65536-byte reserve with 5000 events, more than the floor,
// which must be kept.
INSTANTIATE_TEST_SUITE_P (Hosts, MIDIPlayerHostBuffer, ::testing::Values (
    HostBufferCase { "Vst3WrapperReserving2048Bytes", 2048, 16 },
    HostBufferCase { "NoRoomOfItsOwnUpToTheFloor", 0, 1500 },          // 13,500 bytes
    HostBufferCase { "MoreRoomThanTheFloor", 65536, 5000 }),            // 45,000 bytes
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A tempo far above the file's squeezes the whole file into one block.
TEST (MIDIPlayer, AFileSqueezedIntoOneBlockLosesNothing)
{
    TemporaryFolder folder;
    // 4000 events, one every 10 ticks from tick 0 with note offset 7, so the last falls at tick
    // 39,990.
    const auto file = writeMidiFile (folder.file ("long.mid"), 120.0, denseEvents ({ "", 0, 0, 4000 }, 7));
    // 120 million against the file's 120 is a ratio of 1e-6: tick 39,990 at 1920 ticks a second is
    // about 20.8 s, or 918,516 samples at 44100, and scales to under one sample, so every event
    // falls in the first block.
    auto player = makePlayer (playerWithTempo (120.0 * 1.0e6));
    player->prepareToPlay (44100.0, 512);
    ASSERT_TRUE (load (*player, file).success);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    brevanto::test::ScopedAllocationCounter counter;
    processBlock (*player, audio, midi);

    int noteOns = 0;
    for (const auto metadata : midi)
        noteOns += metadata.getMessage().isNoteOn() ? 1 : 0;

    EXPECT_EQ (counter.calls(), brevanto::test::HeapCalls {});
    EXPECT_EQ (noteOns, 4000);
}

TEST (MIDIPlayerThreads, LoadsAndTempoChangesWhileTheAudioThreadPlays)
{
    TemporaryFolder folder;
    std::vector<juce::File> files;

    for (int f = 0; f < 3; ++f)
    {
        std::vector<TimedMessage> events;

        for (int i = 0; i < 50 * (f + 1); ++i)
            events.push_back ({ i * 7, juce::MidiMessage::noteOn (1, (f * 30 + i) % 128, (juce::uint8) 1) });

        // Three files of 50, 100 and 150 events at tempos 120, 150 and 180, so each load changes
        // both the length and the tempo.
        files.push_back (writeMidiFile (folder.file ("f" + juce::String (f) + ".mid"), 120.0 + f * 30, events));
    }

    auto player = makePlayer (playerWithTempo (120.0));
    player->prepareToPlay (44100.0, 64);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            midi.clear();
            processBlock (*player, buffer, midi);
            ++blocks;
        }
    });

    // Every round loads a file, sets the tempo to 60 + i, tries a missing file and serialises the
    // player, all while the audio thread processes; the test checks only that playback is still
    // running at the end.
    for (int i = 0; i < 60; ++i)
    {
        EXPECT_TRUE (load (*player, files[(size_t) i % files.size()]).success);
        merge (*player, "{ \"parameters\": [ { \"id\": \"MIDIPLAYER_Tempo\", \"value\": " + juce::String (60 + i) + " } ] }");
        load (*player, folder.file ("missing.mid"));
        (void) player->toJSON();
    }

    // The audio thread must have run at least 100 blocks over the whole run before it is stopped.
    while (blocks.load() < 100)
        std::this_thread::yield();

    stop = true;
    audio.join();
    EXPECT_TRUE (player->isPlaying());
}
} // namespace
