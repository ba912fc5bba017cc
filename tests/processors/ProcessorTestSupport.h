#pragma once

#include "engine/AudioEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace brevanto::test
{
// A processor object of the engine document, given as JSON text, built through the factory.
inline std::unique_ptr<Processor> makeProcessor (const juce::String& processorObjectJSON)
{
    return createProcessor (juce::JSON::parse (processorObjectJSON));
}

// Merges a processor object, given as JSON text, into a processor.
inline void merge (Processor& processor, const juce::String& processorObjectJSON)
{
    processor.fromJSON (juce::JSON::parse (processorObjectJSON));
}

// One block through a processor, as the plug-in processor hands it over.
inline void processBlock (Processor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    ProcessContext context;
    context.buffer = &buffer;
    context.midiMessages = &midi;
    processor.process (context);
}

inline constexpr int ticksPerQuarter = 960;

// A one-track MIDI file, written by the test: an optional tempo event at tick 0, then the
// events at the given times in ticks.
struct TimedMessage
{
    int tick;
    juce::MidiMessage message;
};

inline juce::File writeMidiFile (const juce::File& file, std::optional<double> bpm, const std::vector<TimedMessage>& events)
{
    juce::MidiMessageSequence track;

    if (bpm)
    {
        auto tempo = juce::MidiMessage::tempoMetaEvent ((int) std::lround (60'000'000.0 / *bpm));
        tempo.setTimeStamp (0);
        track.addEvent (tempo);
    }

    for (const auto& event : events)
    {
        auto message = event.message;
        message.setTimeStamp (event.tick);
        track.addEvent (message);
    }

    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);

    file.deleteFile();
    juce::FileOutputStream stream (file);
    EXPECT_TRUE (stream.openedOk());
    EXPECT_TRUE (midi.writeTo (stream));
    return file;
}

// Ticks for a time in seconds at a file tempo.
inline int ticksAt (double seconds, double bpm) { return (int) std::lround (seconds * bpm / 60.0 * ticksPerQuarter); }

// A folder of its own under the temporary folder, deleted with the object.
class TemporaryFolder
{
public:
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("brevanto-processor-test-XXXXXX"))
    {
        // Made atomically with a unique name: test programs run side by side.
        juce::MemoryBlock path (folder.getFullPathName().toRawUTF8(), folder.getFullPathName().getNumBytesAsUTF8() + 1);
        folder = juce::File (::mkdtemp (static_cast<char*> (path.getData())));
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};
} // namespace brevanto::test
