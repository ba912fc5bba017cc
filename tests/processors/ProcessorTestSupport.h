#pragma once

#include "engine/AudioEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdlib>
#include <memory>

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
