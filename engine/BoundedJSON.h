#pragma once

#include <juce_core/juce_core.h>

namespace brevanto
{
// juce::JSON::parse recurses once per nesting level, so text from outside the plug-in (saved
// state, page messages) is checked for its depth before it is parsed. Every document this
// system writes nests at most six levels; the limit leaves room while keeping the parser's
// stack use small on host threads with small stacks.
constexpr int maximumJSONNesting = 64;

// True when the brackets and braces outside string literals nest no deeper than the limit.
bool isNestingWithinLimit (const juce::String& text, int limit = maximumJSONNesting);

// juce::JSON::parse for untrusted text: too deep a text parses to an empty var, as invalid
// JSON does.
juce::var parseBoundedJSON (const juce::String& text);
} // namespace brevanto
