#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace brevanto::host
{
// The VST3 wrapper stores a plug-in's state as: the processor's own state bytes, 8 zero bytes,
// a value tree "JUCEPrivateData" in its stream form, that tree's byte count as a 64-bit
// little-endian integer, and the 15 bytes "JUCEPrivateData". A host that wants to look at (or
// forge) the processor's own bytes has to take this framing apart and put it back together.
struct Vst3ComponentState
{
    juce::MemoryBlock stateBytes;  // what the processor's getStateInformation wrote
    bool hasPrivateData = false;   // the trailer was present
    juce::ValueTree privateData;   // "JUCEPrivateData" with its "Bypass" property
};

inline constexpr const char* privateDataMarker = "JUCEPrivateData";

// Splits a component state. Data without the marker is all state bytes. Returns nothing when
// the marker is present but the framing around it is inconsistent (a count that does not fit,
// padding that is not zero, a tree that does not read back).
std::optional<Vst3ComponentState> decodeComponentState (const juce::MemoryBlock& data);

// Frames state bytes the way the wrapper does, with the wrapper's bypass flag.
juce::MemoryBlock encodeComponentState (const juce::MemoryBlock& stateBytes, bool bypassed);

// The state bytes read as text: one character per byte, up to the first zero byte.
juce::String stateBytesAsText (const juce::MemoryBlock& stateBytes);
} // namespace brevanto::host
