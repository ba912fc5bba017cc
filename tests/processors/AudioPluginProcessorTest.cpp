/*
 * Exercises the plug-in hosting processor through its action interface and its block processing.
 * Each test builds an action as a var and sends it through handleAction, records the completion
 * callback, then checks what the host scanned, whether it holds an instance, and the level a block
 * of constant 1.0 comes out at. The test gain plug-in halves its input unless a preset sets
 * another gain, so 0.5 marks a running instance and 1.0 marks an empty host. Further groups check
 * the play head as blocks run, that no block allocates after a load or a prepare, that a MIDI
 * player in front feeds an event-counting plug-in, and that loads on one thread swap the instance
 * while another thread processes.
 */
#include "ProcessorTestSupport.h"

#include "engine/AudioPluginProcessor.h"
#include "engine/MIDIPlayerProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using brevanto::test::processBlock;
using brevanto::test::TemporaryFolder;

// The folder that holds the test plug-in's bundle (the binary lies three folders down in it).
juce::File testPluginFolder()
{
    // The hosting action is handed the folder that contains the bundle, not the bundle itself, so
    // four parent steps are needed from the binary; three would point the scan inside the bundle.
    return juce::File (BREVANTO_TEST_GAIN_BINARY).getParentDirectory().getParentDirectory()
        .getParentDirectory().getParentDirectory();
}

// Holds what the completion callback reported: calls counts how often it ran, so a test can demand
// exactly one answer, while success and message keep the last call's values.
struct Outcome
{
    int calls = 0;
    bool success = false;
    juce::String message;
};

Outcome runAction (AudioPluginProcessor& processor, const juce::var& actionParameters)
{
    Outcome outcome;
    // outcome is read as soon as handleAction returns, so these tests only pass when the callback
    // runs before that return; a deferred answer would show as zero calls.
    processor.handleAction (actionParameters, [&outcome] (bool success, juce::String message)
    {
        ++outcome.calls;
        outcome.success = success;
        outcome.message = message;
    });
    return outcome;
}

// Builds { action: scanAndLoadPlugin, arguments: { pluginDirectory, pluginNameToFind, presetPath }
// }; both DynamicObjects end up owned by the returned var through JUCE's reference counting, so
// nothing here deletes them.
juce::var scanAndLoad (const juce::String& directory, const juce::String& name, const juce::String& presetPath)
{
    auto* arguments = new juce::DynamicObject();
    arguments->setProperty ("pluginDirectory", directory);
    arguments->setProperty ("pluginNameToFind", name);
    arguments->setProperty ("presetPath", presetPath);
    auto* action = new juce::DynamicObject();
    action->setProperty ("action", "scanAndLoadPlugin");
    action->setProperty ("arguments", juce::var (arguments));
    return juce::var (action);
}

// A hosting processor whose wait for the CPU to settle is a small fraction of a second.
std::unique_ptr<AudioPluginProcessor> makeHostingProcessor()
{
    auto processor = std::make_unique<AudioPluginProcessor> ("host-1");
    processor->host->cpuIdleWait = { std::chrono::milliseconds (10), 3, 0.01, std::chrono::milliseconds (100) };
    return processor;
}

// A preset in the form the framework's VST3 host reads: the test plug-in's component state
// (magic and gain) wrapped as "IComponent".
juce::File writeGainPreset (const juce::File& file, float gain)
{
    // The component state is the magic integer followed by the gain as a float, eight bytes that
    // MemoryOutputStream writes in little-endian order; the inner scope ends the stream before the
    // block is encoded.
    juce::MemoryBlock componentState;
    {
        juce::MemoryOutputStream stream (componentState, false);
        stream.writeInt (0x4e414754);
        stream.writeFloat (gain);
    }

    juce::XmlElement state ("VST3PluginState");
    // Base64 carries the binary component state as text inside the XML element.
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock preset;
    // copyXmlToBinary puts the XML into JUCE's binary state form, the form the preset file is
    // expected to hold.
    juce::AudioProcessor::copyXmlToBinary (state, preset);
    // A failed write is recorded as a test failure but the file is still returned, so the test
    // goes on and fails again at the load.
    EXPECT_TRUE (file.replaceWithData (preset.getData(), preset.getSize()));
    return file;
}

// The folder that holds the test plug-in with a MIDI input.
juce::File eventCounterFolder()
{
    // Same four parent steps as for the gain plug-in, from the event counter's binary to the
    // folder holding its bundle.
    return juce::File (BREVANTO_TEST_EVENT_COUNTER_BINARY).getParentDirectory().getParentDirectory()
        .getParentDirectory().getParentDirectory();
}

// How many MIDI events the event-counting plug-in saw in the block it wrote.
int eventsArrivedIn (const juce::AudioBuffer<float>& audio)
{
    // The count is read as the sum of channel 0 over the block; summing in double and rounding
    // with lround keeps small float error in the written samples from changing the integer.
    double events = 0.0;

    for (int i = 0; i < audio.getNumSamples(); ++i)
        events += audio.getSample (0, i);

    return (int) std::lround (events);
}

// The peak of each channel after one block of constant 1.0 went through the processor.
std::vector<float> levelsAfterOneBlock (AudioPluginProcessor& processor, int numChannels, int numSamples = 512)
{
    // Every channel starts at 1.0, so each peak equals the gain applied to that channel: 0.5
    // through the test plug-in, 0.25 after the quarter preset, 1.0 with no instance, 0.0 for a
    // cleared channel.
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, numSamples);

    juce::MidiBuffer midi;
    processBlock (processor, buffer, midi);

    std::vector<float> levels;

    // getMagnitude returns the largest absolute sample in the range, one number per channel in
    // channel order.
    for (int c = 0; c < numChannels; ++c)
        levels.push_back (buffer.getMagnitude (c, 0, numSamples));

    return levels;
}

//==============================================================================
struct MalformedCase
{
    // name becomes the test's suffix through the instantiation's name generator, action is sent
    // unchanged, and expectedMessage must match the callback's text exactly.
    const char* name;
    juce::var action;
    const char* expectedMessage;
};

// JSON::parse yields a void var for text it cannot read, so a mistyped case would quietly turn
// into the Void case.
juce::var objectFromJSON (const char* text) { return juce::JSON::parse (text); }

class HostingActions : public ::testing::TestWithParam<MalformedCase> {};

TEST_P (HostingActions, ReportMalformedActionsOnceWithTheirMessage)
{
    const auto& row = GetParam();
    auto processor = makeHostingProcessor();

    // stdout is captured so the test can require that a refused action prints nothing, unlike the
    // missing-preset path.
    testing::internal::CaptureStdout();
    const auto outcome = runAction (*processor, row.action);
    const auto printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.success);
    EXPECT_EQ (outcome.message, row.expectedMessage);
    EXPECT_EQ (printed, "");
    // A refused action must leave the host without an instance.
    EXPECT_FALSE (processor->host->hasInstance());
}

// Any non-object, including an array that holds a valid object, gets the first message; an object
// without the exact name scanAndLoadPlugin gets the second, and the capitalised ScanAndLoadPlugin
// counts as missing; the right name with arguments absent, false or 0 gets the third.
INSTANTIATE_TEST_SUITE_P (Malformed, HostingActions, ::testing::Values (
    MalformedCase { "Text", juce::var ("scanAndLoadPlugin"), "Invalid actionParameters Object" },
    MalformedCase { "Number", juce::var (3), "Invalid actionParameters Object" },
    MalformedCase { "Array", objectFromJSON (R"([{ "action": "scanAndLoadPlugin" }])"), "Invalid actionParameters Object" },
    MalformedCase { "Void", juce::var(), "Invalid actionParameters Object" },
    MalformedCase { "NoAction", objectFromJSON (R"({ "arguments": {} })"), "No action property" },
    MalformedCase { "OtherAction", objectFromJSON (R"({ "action": "ScanAndLoadPlugin", "arguments": {} })"), "No action property" },
    MalformedCase { "NoArguments", objectFromJSON (R"({ "action": "scanAndLoadPlugin" })"), "No arguments property" },
    MalformedCase { "ArgumentsFalse", objectFromJSON (R"({ "action": "scanAndLoadPlugin", "arguments": false })"), "No arguments property" },
    MalformedCase { "ArgumentsZero", objectFromJSON (R"({ "action": "scanAndLoadPlugin", "arguments": 0 })"), "No arguments property" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Hosting, WithoutAPluginFormatTheActionFails)
{
    // A PluginHost built with false gives the processor no format to scan with, so the action must
    // fail at once and load nothing.
    AudioPluginProcessor processor ("bare", std::make_unique<PluginHost> (false));
    const auto outcome = runAction (processor, scanAndLoad (testPluginFolder().getFullPathName(), "", ""));

    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.success);
    EXPECT_EQ (outcome.message, "No plug-in format available");
    EXPECT_FALSE (processor.host->hasInstance());
}

TEST (Hosting, ScansLoadsAndRunsTheTestPluginWhenThePresetIsMissing)
{
    // Stops here if the test plug-in was not built, instead of reporting scan failures that would
    // mislead.
    ASSERT_TRUE (juce::File (BREVANTO_TEST_GAIN_BINARY).existsAsFile());
    auto processor = makeHostingProcessor();
    // The processor is prepared before the load, so the final level check shows that a load into
    // an already prepared host also prepares the new instance.
    processor->prepareToPlay (44100.0, 512);

    const juce::String missingPreset ("/nonexistent/brevanto/preset.vstpreset");
    testing::internal::CaptureStdout();
    const auto outcome = runAction (*processor, scanAndLoad (testPluginFolder().getFullPathName(), "TEST gain", missingPreset));
    const auto printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ (outcome.calls, 1);
    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (outcome.message, "");
    // A missing preset is printed, with a newline before the path and a space before the final
    // newline, yet the action still succeeds with an empty message.
    EXPECT_EQ (printed, "Preset file does not exist: \n" + missingPreset.toStdString() + " \n");

    // Exactly one type is found in the folder. The search text TEST gain finds Brevanto Test Gain,
    // so a match needs neither the same case nor the whole name.
    ASSERT_EQ (processor->host->knownPlugins.getNumTypes(), 1);
    EXPECT_EQ (processor->host->knownPlugins.getTypes()[0].name, "Brevanto Test Gain");
    ASSERT_TRUE (processor->host->hasInstance());

    // The instance stayed and was prepared: the plug-in's gain of 0.5 is heard.
    EXPECT_EQ (levelsAfterOneBlock (*processor, 2), (std::vector<float> { 0.5f, 0.5f }));
}

TEST (Hosting, APresetFileSetsTheHostedPluginsState)
{
    TemporaryFolder folder;
    // A gain of 0.25 differs from the plug-in's own 0.5, so the level after the load proves the
    // preset state was applied.
    const auto preset = writeGainPreset (folder.file ("quarter.preset"), 0.25f);
    auto processor = makeHostingProcessor();

    testing::internal::CaptureStdout();
    const auto outcome = runAction (*processor, scanAndLoad (testPluginFolder().getFullPathName(), "gain", preset.getFullPathName()));
    // A preset that exists prints nothing.
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE (outcome.success);

    // Prepared after the load, as a host does before playing.
    processor->prepareToPlay (48000.0, 256);
    // The block size passed here, 256, matches the prepare call above.
    EXPECT_EQ (levelsAfterOneBlock (*processor, 2, 256), (std::vector<float> { 0.25f, 0.25f }));
}

TEST (Hosting, ANameThatMatchesNothingLoadsNothingAndStillSucceeds)
{
    auto processor = makeHostingProcessor();

    testing::internal::CaptureStdout();
    // Nothing matches Reverberator, yet the action succeeds and the scanned type stays in
    // knownPlugins for later loads.
    const auto outcome = runAction (*processor, scanAndLoad (testPluginFolder().getFullPathName(), "Reverberator", "/none"));
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");

    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (processor->host->knownPlugins.getNumTypes(), 1);
    EXPECT_FALSE (processor->host->hasInstance());
    // Without an instance, a block passes through unchanged at 1.0.
    EXPECT_EQ (levelsAfterOneBlock (*processor, 2), (std::vector<float> { 1.0f, 1.0f }));

    // Empty arguments scan nothing, and the empty name matches the plug-in found before.
    testing::internal::CaptureStdout();
    const auto second = runAction (*processor, objectFromJSON (R"({ "action": "scanAndLoadPlugin", "arguments": {} })"));
    // The printout is the missing-preset message with an empty path between its newline and the
    // trailing space.
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "Preset file does not exist: \n \n");
    EXPECT_TRUE (second.success);
    EXPECT_TRUE (processor->host->hasInstance());
}

TEST (Hosting, BlocksWithFewerOrMoreChannelsThanThePluginAreProcessedSafely)
{
    auto processor = makeHostingProcessor();
    processor->prepareToPlay (44100.0, 512);
    testing::internal::CaptureStdout();
    // An empty name loads the one known type; stdout is captured and dropped to keep the
    // missing-preset line out of the log.
    ASSERT_TRUE (runAction (*processor, scanAndLoad (testPluginFolder().getFullPathName(), "", "/none")).success);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE (processor->host->hasInstance());

    EXPECT_EQ (levelsAfterOneBlock (*processor, 1), (std::vector<float> { 0.5f }));
    // A block with no channels yields no levels and must still be processed without touching
    // missing channels.
    EXPECT_EQ (levelsAfterOneBlock (*processor, 0), std::vector<float> {});

    // Channels beyond the plug-in's inputs are cleared by the framework's host.
    EXPECT_EQ (levelsAfterOneBlock (*processor, 3), (std::vector<float> { 0.5f, 0.5f, 0.0f }));
}

TEST (Hosting, PrepareStoresTheWholeSampleRateAndTheBlockSize)
{
    auto processor = makeHostingProcessor();
    // The stored rate keeps only the whole-number part: 44100.9 becomes 44100, truncated rather
    // than rounded to 44101.
    processor->prepareToPlay (44100.9, 256);

    EXPECT_EQ (processor->host->sampleRate, 44100);
    EXPECT_EQ (processor->host->blockSize, 256);
}

TEST (HostingPlayHead, StartsAt120BpmTimeZeroAndNotPlaying)
{
    auto processor = makeHostingProcessor();
    const auto position = processor->host->playHead.getPosition();

    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (position->getBpm(), 120.0);
    EXPECT_EQ (position->getTimeInSamples(), 0);
    EXPECT_FALSE (position->getIsPlaying());
    EXPECT_FALSE (position->getTimeSignature().hasValue());
    EXPECT_FALSE (position->getTimeInSeconds().hasValue());
    EXPECT_FALSE (position->getPpqPosition().hasValue());
    EXPECT_FALSE (position->getLoopPoints().hasValue());
    EXPECT_FALSE (position->getIsRecording());
    // canControlTransport returns true, and the next test relies on this when it drives the
    // transport calls.
    EXPECT_TRUE (processor->host->playHead.canControlTransport());
}

TEST (HostingPlayHead, CountsBlocksWhileAnInstanceRunsAndPrepareResetsIt)
{
    auto processor = makeHostingProcessor();
    auto& playHead = processor->host->playHead;
    processor->prepareToPlay (44100.0, 512);

    levelsAfterOneBlock (*processor, 2);
    EXPECT_EQ (playHead.getPosition()->getTimeInSamples(), 0);  // nothing hosted yet

    testing::internal::CaptureStdout();
    ASSERT_TRUE (runAction (*processor, scanAndLoad (testPluginFolder().getFullPathName(), "", "/none")).success);
    testing::internal::GetCapturedStdout();

    for (int i = 0; i < 3; ++i)
        levelsAfterOneBlock (*processor, 2);

    // Three blocks of 512 move the position by 1536 samples and mark it playing; the blocks before
    // the load did not count.
    EXPECT_EQ (playHead.getPosition()->getTimeInSamples(), 3 * 512);
    EXPECT_TRUE (playHead.getPosition()->getIsPlaying());

    // A prepare resets the position to 0 and clears playing.
    processor->prepareToPlay (44100.0, 512);
    EXPECT_EQ (playHead.getPosition()->getTimeInSamples(), 0);
    EXPECT_FALSE (playHead.getPosition()->getIsPlaying());

    // timeInSamples is a public field written directly here; transportRecord (true) leaves
    // recording false, and transportRewind returns the position to 0.
    playHead.transportPlay (true);
    playHead.timeInSamples = 77;
    playHead.transportRecord (true);
    EXPECT_TRUE (playHead.getPosition()->getIsPlaying());
    EXPECT_FALSE (playHead.getPosition()->getIsRecording());
    playHead.transportRewind();
    EXPECT_EQ (playHead.getPosition()->getTimeInSamples(), 0);
}

// The audio thread's whole cost of a block, the hosted plug-in's own calls included: none, from
// the first block after a load or a prepare on.
TEST (HostingRealtime, NoBlockAllocatesFromTheFirstAfterALoadOrAPrepare)
{
    auto processor = makeHostingProcessor();
    processor->prepareToPlay (44100.0, 512);

    // The buffers and the MIDI buffer's 2048 bytes are allocated before the counter starts, so
    // only the processBlock calls are counted.
    const auto heapCallsOfBlocks = [&] (int numChannels, int numSamples, int blocks)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.ensureSize (2048);
        brevanto::test::ScopedAllocationCounter counter;  // ends before the buffers are freed

        for (int block = 0; block < blocks; ++block)
            processBlock (*processor, buffer, midi);

        return counter.calls();
    };

    // Each pass loads again, first for two channels and then for one. The first block after a
    // reload must already be free of heap calls, and the closing prepare restores 44100 and 512
    // for the next pass.
    for (int numChannels : { 2, 1 })
    {
        SCOPED_TRACE (juce::String (numChannels) + " channels");

        testing::internal::CaptureStdout();
        ASSERT_TRUE (runAction (*processor, scanAndLoad (testPluginFolder().getFullPathName(), "gain", "/none")).success);
        testing::internal::GetCapturedStdout();
        // One block is counted apart from the twenty that follow, so a heap call made only on the
        // first block after a change is reported on its own.
        EXPECT_EQ (heapCallsOfBlocks (numChannels, 512, 1), brevanto::test::HeapCalls {}) << "first block after the load";
        EXPECT_EQ (heapCallsOfBlocks (numChannels, 512, 20), brevanto::test::HeapCalls {});

        processor->prepareToPlay (48000.0, 256);
        EXPECT_EQ (heapCallsOfBlocks (numChannels, 256, 1), brevanto::test::HeapCalls {}) << "first block after the prepare";
        EXPECT_EQ (heapCallsOfBlocks (numChannels, 256, 20), brevanto::test::HeapCalls {});
        processor->prepareToPlay (44100.0, 512);
    }
}

// A plug-in with a MIDI input, hosted after the MIDI player in a chain and fed a dense file:
// no block allocates, the first included, and the plug-in gets every event of a block up to the
// framework's limit of events at once. The file's events are key pressures, which the file
// reader pairs with nothing and the framework passes on one for one.
struct DenseMidiCase
{
    const char* name;
    int eventsAtOneInstant;
    double instantSeconds;  // where they all fall
    int spreadEvents;       // one every 10 ticks from the start
    int blockSize;
    // The total the counting plug-in must report over all blocks, which may be less than the
    // events written when a block has more than the host passes on.
    int eventsArriving;
};

// Lets googletest print a case by its name in failure messages instead of as raw bytes.
void PrintTo (const DenseMidiCase& dense, std::ostream* os) { *os << dense.name; }

class HostingWithMidi : public ::testing::TestWithParam<DenseMidiCase> {};

TEST_P (HostingWithMidi, APluginFedByThePlayerGetsItsEventsAndNoBlockAllocates)
{
    const auto dense = GetParam();
    constexpr double sampleRate = 44100.0;
    TemporaryFolder folder;

    std::vector<brevanto::test::TimedMessage> events;
    // The tick at which all the instant's events fall, converted from seconds at 120 BPM.
    const auto instantTick = brevanto::test::ticksAt (dense.instantSeconds, 120.0);

    for (int i = 0; i < dense.eventsAtOneInstant; ++i)
        events.push_back ({ instantTick, juce::MidiMessage::aftertouchChange (1 + i % 16, i % 128, i % 128) });

    for (int i = 0; i < dense.spreadEvents; ++i)
        events.push_back ({ i * 10, juce::MidiMessage::aftertouchChange (1, i % 128, 64) });

    const auto file = brevanto::test::writeMidiFile (folder.file ("dense.mid"), 120.0, events);
    const auto lastTick = juce::jmax (instantTick, dense.spreadEvents * 10);
    // Blocks needed to cover the last tick, plus 4. For the first case, 400 spread events end at
    // tick 4000, past the instant at one second; at 1920 ticks a second that is about 2.08 s, or
    // 91875 samples, which is 179 whole blocks of 512, so 183 blocks run.
    const auto blocks = (int) (lastTick / (double) brevanto::test::ticksAt (1.0, 120.0) * sampleRate / dense.blockSize) + 4;

    auto hosting = makeHostingProcessor();
    MIDIPlayerProcessor player ("player");
    hosting->prepareToPlay (sampleRate, dense.blockSize);
    player.prepareToPlay (sampleRate, dense.blockSize);

    testing::internal::CaptureStdout();
    ASSERT_TRUE (runAction (*hosting, scanAndLoad (eventCounterFolder().getFullPathName(), "event counter", "/none")).success);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE (hosting->host->hasInstance());
    // Confirms that the search text event counter picked the counting plug-in and not the gain
    // plug-in scanned from another folder.
    ASSERT_EQ (hosting->host->instance->getName(), "Brevanto Test Event Counter");

    bool loaded = false;
    // loaded is checked right after the call, so the player's callback must run before loadAndPlay
    // returns.
    player.loadAndPlay (file.getFullPathName(), [&loaded] (bool success, juce::String) { loaded = success; });
    ASSERT_TRUE (loaded);

    juce::AudioBuffer<float> audio (2, dense.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);  // as the framework's VST3 wrapper reserves it
    std::vector<brevanto::test::HeapCalls> heapCalls ((size_t) blocks);
    int arrived = 0, mostInOneBlock = 0;

    // The player writes its events into midi, then the hosting processor hands that same buffer to
    // the plug-in, which writes its count into audio; both calls sit inside one counter scope, so
    // the chain as a whole must allocate nothing.
    for (int block = 0; block < blocks; ++block)
    {
        // Both buffers are reused, so they are cleared every block; otherwise a block's events and
        // counts would carry into the next.
        audio.clear();
        midi.clear();

        {
            brevanto::test::ScopedAllocationCounter counter;
            processBlock (player, audio, midi);
            processBlock (*hosting, audio, midi);
            heapCalls[(size_t) block] = counter.calls();
        }

        const auto inBlock = eventsArrivedIn (audio);
        arrived += inBlock;
        mostInOneBlock = juce::jmax (mostInOneBlock, inBlock);
    }

    for (int block = 0; block < blocks; ++block)
        EXPECT_EQ (heapCalls[(size_t) block], brevanto::test::HeapCalls {}) << "block " << block;

    // Every written event must arrive except those beyond what one block passes on.
    EXPECT_EQ (arrived, dense.eventsArriving);
    // The busiest block holds at least the instant's events, up to the per-block limit, and never
    // more than that limit.
    EXPECT_GE (mostInOneBlock, juce::jmin (dense.eventsAtOneInstant, PluginHost::mostEventsInOneBlock));
    EXPECT_LE (mostInOneBlock, PluginHost::mostEventsInOneBlock);
}

// The 1500 instant events and 400 spread events all arrive. At time zero the tempo event takes a
// place in the first block beside 2047 key pressures. 5000 events at one instant deliver only
// 2048, so the rest of that block's events are not passed on. 3000 spread events never crowd a
// 64-sample block.
INSTANTIATE_TEST_SUITE_P (Files, HostingWithMidi, ::testing::Values (
    DenseMidiCase { "ThousandsAtOneInstantAmidOthers", 1500, 1.0, 400, 512, 1900 },
    DenseMidiCase { "AsManyAsPassInTheFirstBlock", 2047, 0.0, 0, 256, 2047 },  // and the tempo event
    DenseMidiCase { "MoreAtOneInstantThanPass", 5000, 1.0, 0, 512, 2048 },
    DenseMidiCase { "SpreadOverSmallBlocks", 0, 0.0, 3000, 64, 3000 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (HostingThreads, LoadsExchangeTheInstanceWhileTheAudioThreadProcesses)
{
    auto processor = makeHostingProcessor();
    processor->prepareToPlay (44100.0, 128);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Cleared by the audio thread when it sees a peak that is neither value accepted below.
    std::atomic<bool> sawOnlyKnownLevels { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, 128);
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 1.0f, 128);
            processBlock (*processor, buffer, midi);

            const auto level = buffer.getMagnitude (0, 0, 128);

            // Only 1.0, from before the first load, or 0.5, from a gain instance, are accepted;
            // any other peak during a swap fails the test.
            if (level != 1.0f && level != 0.5f)
                sawOnlyKnownLevels = false;

            ++blocks;
        }
    });

    // One capture spans all four loads, each of which prints the missing-preset line.
    testing::internal::CaptureStdout();

    for (int i = 0; i < 4; ++i)
    {
        const auto before = blocks.load();
        EXPECT_TRUE (runAction (*processor, scanAndLoad (testPluginFolder().getFullPathName(), "gain", "/none")).success);

        // Waiting for 20 more blocks after each load makes the audio thread run against every new
        // instance before the next load replaces it.
        while (blocks.load() < before + 20)
            std::this_thread::yield();
    }

    testing::internal::GetCapturedStdout();
    // The audio thread is stopped and joined before the host's state is read.
    stop = true;
    audio.join();

    EXPECT_TRUE (processor->host->hasInstance());
    EXPECT_TRUE (sawOnlyKnownLevels.load());
}
} // namespace
