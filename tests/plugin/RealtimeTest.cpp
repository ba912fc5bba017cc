/*
 * Tests processBlock under real-time conditions. It must make no heap calls while automation
 * changes parameters on the audio thread before each block, must zero outputs that have no
 * matching input, and must run without a play head. A four-thread test runs processing, page
 * messages, state round trips and flushes together, so that a race detector can report unguarded
 * sharing. automate sets a parameter the way a host does, with a value in host units.
 */
#include "tests/plugin/ProcessorFixture.h"

#include "support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using brevanto::test::ProcessorFixture;
using brevanto::test::ScopedAllocationCounter;

// Host automation as the VST3 wrapper applies it: on the audio thread, right before the block.
void automate (juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

TEST_F (ProcessorFixture, ProcessBlockWithAutomationDoesNotAllocate)
{
    constexpr int blockSize = 512;
    processor.prepareToPlay (48000.0, blockSize);

    brevanto::test::HeapCalls heapCalls;

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto& noiseAmount = hostParameter ("NoiseAmount");
        auto& toneFrequency = hostParameter ("ToneFrequency");
        auto& power = hostParameter ("Power");

        // Warm-up outside the count: first-touch work of the framework.
        buffer.clear();
        processor.processBlock (buffer, midi);

        ScopedAllocationCounter counter;

        // Over 400 blocks NoiseAmount cycles through 0..199, ToneFrequency climbs to 300 + 399 ×
        // 20 = 8280, inside its 18000 maximum, and Power switches every 50 blocks.
        for (int block = 0; block < 400; ++block)
        {
            automate (noiseAmount, (float) (block % 200));
            automate (toneFrequency, 300.0f + (float) block * 20.0f);
            automate (power, block % 100 < 50 ? 1.0f : 0.0f);  // ramps both ways

            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (0, i, std::sin ((float) i * 0.05f)), buffer.setSample (1, i, 0.5f);

            processor.processBlock (buffer, midi);
        }

        heapCalls = counter.calls();
    });
    audioThread.join();

    // A default-constructed HeapCalls stands for no calls at all.
    EXPECT_EQ (heapCalls, brevanto::test::HeapCalls {});
}

// The shipped layouts have as many outputs as inputs; this one accepts mono in, stereo out, so
// the second output starts the block with whatever the host's buffer held.
struct MonoInStereoOutProcessor : NewProjectAudioProcessor
{
    // Mono in, stereo out is accepted on top of the base class's layouts.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return (layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
                && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo())
            || NewProjectAudioProcessor::isBusesLayoutSupported (layouts);
    }
};

TEST (ProcessBlock, ClearsOutputsBeyondTheInputsAndRunsWithoutPlayHead)
{
    MonoInStereoOutProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    ASSERT_EQ (processor.getTotalNumInputChannels(), 1);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 2);
    // A bare processor has no play head, so this checks that processBlock runs without one.
    ASSERT_EQ (processor.getPlayHead(), nullptr);

    processor.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 64; ++i)
        {
            buffer.setSample (0, i, 0.5f * std::sin ((float) (block * 64 + i) * 0.05f));
            buffer.setSample (1, i, 0.7f);  // left over in the host's buffer
        }

        processor.processBlock (buffer, midi);

        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (1, i), 0.0f) << "block " << block << " sample " << i;
    }

    // The mono channel still carries signal, so the processor did not simply clear the whole
    // buffer.
    EXPECT_GT (buffer.getMagnitude (0, 0, 64), 0.0f);
}

// Processing, automation, page messages, saving and restoring, and the message-thread flush,
// all at once for a few hundred blocks: run under ThreadSanitizer this finds unguarded sharing.
TEST_F (ProcessorFixture, ConcurrentAutomationPageAndStateTraffic)
{
    constexpr int blockSize = 256;
    constexpr int blocksToProcess = 300;
    processor.prepareToPlay (48000.0, blockSize);
    // running stops the page, state and flusher loops once the audio thread has finished its
    // blocks.
    std::atomic<bool> running { true };
    std::atomic<bool> sawNonFinite { false };
    std::atomic<int> messagesToPage { 0 };
    processor.setParameterMessageCallback ([&] (const juce::String&) { ++messagesToPage; });

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto& amount = hostParameter ("NoiseAmount");
        auto& power = hostParameter ("Power");

        for (int block = 0; block < blocksToProcess; ++block)
        {
            automate (amount, (float) (block % 200));
            // Power switches every 20 blocks, so ramps in both directions happen while the other
            // threads run.
            automate (power, (block / 20) % 2 == 0 ? 1.0f : 0.0f);

            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (0, i, 0.25f), buffer.setSample (1, i, -0.25f);

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        sawNonFinite = true;

            // A host's blocks come at the audio rate, not back to back.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        running = false;
    });

    std::thread page ([&]
    {
        // The page thread sends changes as fast as it can. NoiseFrequency reaches at most 300 +
        // 299 × 50 = 15250, inside its range.
        for (int i = 0; running; ++i)
            processor.applyParameterChangeFromPage ("{\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"ToneAmount\", \"value\": "
                                                    + juce::String (i % 200) + "}, {\"id\": \"NoiseFrequency\", \"value\": "
                                                    + juce::String (300 + (i % 300) * 50) + "}]}");
    });

    juce::String lastState;
    std::thread state ([&]
    {
        while (running)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            // Each saved state is restored at once, so saving and restoring race against
            // processing and the page thread.
            processor.setStateInformation (block.getData(), (int) block.getSize());
            lastState = block.toString();
        }
    });

    std::thread flusher ([&]
    {
        while (running)
            processor.flushParameterChanges();
    });

    audio.join();
    page.join();
    state.join();
    flusher.join();

    EXPECT_FALSE (sawNonFinite);
    // At least one queued change must have reached the page while the threads ran.
    EXPECT_GT (messagesToPage.load(), 0);
    EXPECT_NE (juce::JSON::parse (lastState).getDynamicObject(), nullptr);
    // The engine document inside the saved state must still parse as an array after all the
    // concurrent traffic.
    EXPECT_TRUE (juce::JSON::parse (juce::JSON::parse (saveState())["audioEngineState"].toString()).isArray());
}
} // namespace
