/*
 * Tests the reverb processor: how each merged "parameters" list drives its parameters-changed hook
 * and room size, that a processed block matches the framework's juce::Reverb given the same input,
 * that blocks with no channels or no samples pass, that processing allocates nothing after a
 * merge, and that merges made on one thread reach blocks processed on another. A subclass records
 * the room size after every hook run, merges go through the support header's merge, and blocks go
 * through its processBlock.
 */
#include "ProcessorTestSupport.h"

#include "engine/ReverbProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using brevanto::test::merge;
using brevanto::test::processBlock;

// Records the room size after every run of the hook.
class RecordingReverb : public ReverbProcessor
{
public:
    RecordingReverb() : ReverbProcessor ("rev") {}

    void parametersChanged() override
    {
        ReverbProcessor::parametersChanged();
        // Recorded after the base call, so each entry shows the room size the base hook has just
        // set.
        roomSizes.push_back (getParameters().roomSize);
    }

    std::vector<float> roomSizes;
};

struct RoomSizeCase
{
    const char* name;
    const char* parameters;          // the "parameters" value of the merged object
    // The rows expect one hook run per list entry and none for an empty list.
    std::vector<float> roomSizes;    // after each hook run
    float finalRoomSize;
};

class ReverbRoomSize : public ::testing::TestWithParam<RoomSizeCase> {};

TEST_P (ReverbRoomSize, FollowsTheMergedEntriesOneByOne)
{
    const auto& row = GetParam();
    RecordingReverb reverb;

    // Only the "parameters" value changes between rows; the rest of the object is the same for
    // each.
    merge (reverb, juce::String (R"({ "type": "AUDIO_EFFECT", "subtype": "REVERB", "uniqueID": "rev", "parameters": )")
                       + row.parameters + " }");

    EXPECT_EQ (reverb.roomSizes, row.roomSizes);
    EXPECT_FLOAT_EQ (reverb.getParameters().roomSize, row.finalRoomSize);

    // The other five settings are not read from the list.
    const auto settings = reverb.getParameters();
    // These are the framework reverb's default parameters, so merged damping, wet, dry, width and
    // freeze entries leave them as they were.
    EXPECT_FLOAT_EQ (settings.damping, 0.5f);
    EXPECT_FLOAT_EQ (settings.wetLevel, 0.33f);
    EXPECT_FLOAT_EQ (settings.dryLevel, 0.4f);
    EXPECT_FLOAT_EQ (settings.width, 1.0f);
    EXPECT_FLOAT_EQ (settings.freezeMode, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Merges, ReverbRoomSize, ::testing::Values (
    RoomSizeCase { "DampingThenRoomSize",
                   R"([ { "id": "REVERB_Damping", "value": 0.1 }, { "id": "REVERB_Room_Size", "value": 0.8 } ])",
                   { -2.0f, 0.8f }, 0.8f },
    RoomSizeCase { "RoomSizeFirst",
                   R"([ { "id": "REVERB_Room_Size", "value": 0.3 }, { "id": "REVERB_Wet", "value": 0.9 } ])",
                   { 0.3f, 0.3f }, 0.3f },
    RoomSizeCase { "NoRoomSizeEntry",
                   R"([ { "id": "REVERB_Damping", "value": 0.1 }, { "id": "REVERB_Width", "value": 0.2 },
                        { "id": "REVERB_Dry", "value": 0.0 }, { "id": "REVERB_FreezeMode", "value": 1 } ])",
                   { -2.0f, -2.0f, -2.0f, -2.0f }, -2.0f },
    RoomSizeCase { "EmptyParameters", "[]", {}, 0.5f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Reverb, ALaterMergeChangesTheRoomSizeAndTheNextBlockUsesIt)
{
    RecordingReverb reverb;
    // A merge needs no type, subtype or uniqueID here, only "parameters".
    merge (reverb, R"({ "parameters": [ { "id": "REVERB_Room_Size", "value": 0.8 }, { "id": "REVERB_Damping", "value": 0.1 } ] })");
    merge (reverb, R"({ "parameters": [ { "id": "REVERB_Room_Size", "value": 0.25 } ] })");

    // The first merge runs the hook twice and the room size stays 0.8 past the damping entry; the
    // second merge runs it once.
    EXPECT_EQ (reverb.roomSizes, (std::vector<float> { 0.8f, 0.8f, 0.25f }));

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processBlock (reverb, buffer, midi);

    // Read from the wrapped reverb after a block, which is where the test expects the merged
    // settings to arrive.
    EXPECT_FLOAT_EQ (reverb.getReverb().getParameters().roomSize, 0.25f);
    EXPECT_FLOAT_EQ (reverb.getReverb().getParameters().damping, 0.5f);
}

// The block after the processor, against the framework's reverb given the same input.
struct ChannelCase
{
    int numChannels;
    double preparedRate;  // 0: never prepared
};

class ReverbChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P (ReverbChannels, ProcessesTheFirstTwoChannelsInPlace)
{
    const auto [numChannels, preparedRate] = GetParam();
    constexpr int numSamples = 300;

    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // A fixed seed gives the same input on every run, and the reference works on a copy taken
    // before processing.
    juce::Random random (42);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    juce::AudioBuffer<float> expected (buffer);
    juce::Reverb reference;

    if (preparedRate > 0.0)
        reference.setSampleRate (preparedRate);

    // In the mono case channel 0 serves as both left and right.
    if (numChannels >= 2)
        reference.processStereo (expected.getWritePointer (0), expected.getWritePointer (1), numSamples);
    else
        reference.processStereo (expected.getWritePointer (0), expected.getWritePointer (0), numSamples);

    ReverbProcessor reverb ("rev");

    if (preparedRate > 0.0)
        reverb.prepareToPlay (preparedRate, numSamples);

    juce::MidiBuffer midi;
    processBlock (reverb, buffer, midi);

    // Exact equality: the processor's output has to match the reference sample for sample.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (buffer.getSample (c, i), expected.getSample (c, i)) << "channel " << c << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Blocks, ReverbChannels, ::testing::Values (
    ChannelCase { 1, 0.0 },       // mono: the one channel is both left and right
    ChannelCase { 2, 0.0 },       // unprepared: the reverb's own 44100 Hz
    ChannelCase { 2, 48000.0 },
    ChannelCase { 4, 44100.0 })); // channels 2 and 3 come out as they went in

// Passes as long as neither block crashes or fails an assertion.
TEST (Reverb, AnEmptyBlockAndAZeroChannelBlockPassUntouched)
{
    ReverbProcessor reverb ("rev");
    juce::AudioBuffer<float> none (0, 128);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processBlock (reverb, none, midi);
    processBlock (reverb, empty, midi);
    SUCCEED();
}

TEST (Reverb, ProcessAllocatesNothingEvenRightAfterAMerge)
{
    ReverbProcessor reverb ("rev");
    reverb.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;

    merge (reverb, R"({ "parameters": [ { "id": "REVERB_Room_Size", "value": 0.9 } ] })");

    // Counting starts after preparation and the merge, so only heap calls made inside the two
    // blocks are counted, including the first block after the merge.
    brevanto::test::ScopedAllocationCounter counter;
    processBlock (reverb, buffer, midi);
    processBlock (reverb, buffer, midi);
    EXPECT_EQ (counter.calls(), brevanto::test::HeapCalls {});
}

TEST (ReverbThreads, MergesWhileTheAudioThreadProcesses)
{
    ReverbProcessor reverb ("rev");
    reverb.prepareToPlay (44100.0, 128);
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            processBlock (reverb, buffer, midi);
        }
    });

    // Room sizes 0.0 to 0.9 in steps of 0.1, merged while the audio thread keeps processing
    // blocks.
    for (int i = 0; i < 500; ++i)
        merge (reverb, "{ \"parameters\": [ { \"id\": \"REVERB_Room_Size\", \"value\": " + juce::String ((i % 10) / 10.0) + " } ] }");

    // 0.45 differs from every value in the loop, so the final check cannot pass by matching an
    // earlier merge.
    merge (reverb, R"({ "parameters": [ { "id": "REVERB_Room_Size", "value": 0.45 } ] })");
    stop = true;
    audio.join();

    // Whatever block ran last, the final settings reach the reverb with the next one.
    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    processBlock (reverb, buffer, midi);
    EXPECT_FLOAT_EQ (reverb.getReverb().getParameters().roomSize, 0.45f);
}
} // namespace
