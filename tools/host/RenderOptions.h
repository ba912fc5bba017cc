#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace brevanto::host
{
// What tessaline-host is asked to do, from its command line.
struct RenderOptions
{
    juce::File plugin;                  // the .vst3 bundle
    juce::File input;                   // a WAV file, or none for a generated signal
    juce::String signal = "sine";       // generated signal: "sine" (440 Hz) or "noise"
    double seconds = 2.0;               // length of a generated signal
    int channels = 2;                   // of a generated signal: 1 or 2
    double sampleRate = 48000.0;        // of a generated signal
    int blockSize = 512;
    juce::File output;                  // the WAV file written
    std::vector<std::pair<juce::String, double>> parameters; // --set "Name=value", in order
};

// Parses the arguments (without the program name). On failure returns nothing and says why.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error);

juce::String renderUsage();
} // namespace brevanto::host
