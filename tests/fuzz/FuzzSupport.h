#pragma once

// What every fuzz target checks after each input, beyond "nothing crashed". A broken check
// aborts, so libFuzzer keeps the input that broke it.

#include "engine/PluginProcessor.h"

#include <cstddef>
#include <cstdint>

namespace brevanto::fuzz
{
// LLVMFuzzerInitialize, defined here for every target, starts the framework's runtime with
// this thread as its message thread, and a silent logger (the editor logs every page message).

void check (bool condition, const char* what, const juce::String& detail = {});
[[noreturn]] void fail (const char* what, const juce::String& detail);

// Outside text as the plug-in receives it.
juce::String textFromBytes (const uint8_t* data, size_t size);

// Two JSON texts hold the same values. Numbers may differ as far as the framework's writer moves
// them (it prints about 16 significant digits); strings that hold JSON (the engine document
// inside a state) are compared the same way.
bool holdSameValues (const juce::String& a, const juce::String& b);

// Host parameters are finite, normalised into 0..1, and within their ranges.
void checkHostParameters (NewProjectAudioProcessor& processor);

// The state text is a JSON object, and a fresh instance that restores it saves the same text.
void checkStateRestores (const juce::String& stateText);

// One block of a deterministic signal through the processor: the output stays finite.
void checkProcessedAudioIsFinite (NewProjectAudioProcessor& processor);
void checkProcessedAudioIsFinite (Processor& processor);

// The whole check after an input reached a plug-in processor.
void checkProcessor (NewProjectAudioProcessor& processor);
} // namespace brevanto::fuzz
