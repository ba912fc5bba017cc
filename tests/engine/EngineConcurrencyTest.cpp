/*
 * Stress-tests the engine by loading its bundled state and preparing every processor, then
 * processing noise blocks on one thread while three other threads route parameter messages,
 * restore state and write JSON at the same time. Afterwards the test checks that no sample became
 * non-finite, that the last written text parses as an array, and that the first processor still
 * has 8 parameters.
 */
#include "engine/AudioEngine.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// Routing, restoring and writing on three threads while a fourth processes blocks: run under
// ThreadSanitizer, this finds any unguarded access; in every build, the output stays finite and
// the final text parses.
TEST (EngineConcurrency, RoutingRestoringAndWritingWhileProcessing)
{
    AudioEngine engine;
    engine.loadFromJSON (juce::String::createStringFromData (BinaryData::AudioEngine_json,
                                                             BinaryData::AudioEngine_jsonSize));
    constexpr int blockSize = 256;

    // Every processor is prepared before the audio thread starts, so process never runs on an
    // unprepared processor.
    for (auto* chain : engine.chains)
        for (auto* processor : *chain)
            processor->prepareToPlay (48000.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<bool> sawNonFinite { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        ProcessContext context;
        context.buffer = &buffer;
        context.midiMessages = &midi;
        juce::Random random (1);

        // The buffer is refilled with fresh noise in [-1, 1) for each block, because the
        // processors leave their output in the same buffer.
        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

            for (auto* chain : engine.chains)
                for (auto* processor : *chain)
                    processor->process (context);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        sawNonFinite = true;
        }
    });

    std::thread router ([&]
    {
        const char* ids[] = { "NoiseFrequency", "ToneFrequency", "NoiseShape", "ToneShape",
                              "NoiseAmount", "ToneAmount", "UseStereoNoise", "Power" };
        const double values[] = { 5000, 440, 2.0, 0.5, 150, 100, 1, 0 };

        for (int i = 0; i < 2000; ++i)
        {
            const auto k = i % 8;
            // Each group of 16 messages sends the table values for the first 8 and the value 1.0
            // for the next 8, so every parameter alternates between two settings.
            engine.routeParameterMessage (juce::String ("{\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"")
                                          + ids[k] + "\", \"value\": " + juce::String (i % 16 < 8 ? values[k] : 1.0) + "}]}");
        }
    });

    std::thread restorer ([&]
    {
        for (int i = 0; i < 200; ++i)
            engine.restoreState (R"([{"processors": [{"type": "AUDIO_EFFECT", "subtype": "BREVANTO_TESSALINE",
                "uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseAmount", "value": )" + juce::String (i % 200)
                + R"(}, {"id": "Power", "value": )" + juce::String (i % 2) + "}]}]}]");
    });

    juce::String lastWritten;
    std::thread writer ([&]
    {
        for (int i = 0; i < 500; ++i)
            lastWritten = engine.toJSON();
    });

    router.join();
    restorer.join();
    writer.join();
    // The audio thread is stopped only after the other three have joined, so processing overlaps
    // all of their work.
    running = false;
    audio.join();

    EXPECT_FALSE (sawNonFinite);
    EXPECT_TRUE (juce::JSON::parse (lastWritten).isArray());
    // Neither routing nor restoring changes the processor's parameter count.
    EXPECT_EQ (engine.chains[0]->getFirst()->parameters.size(), 8);
}
} // namespace
