#pragma once

#include <juce_core/juce_core.h>

namespace brevanto
{
// juce::JSON::parse recurses once per nesting level, and its number reader overflows on long
// integer parts and exponents, so text from outside the plug-in (saved state, page messages,
// engine documents) is checked before the framework reads it.
//
// Every document this system writes nests at most six levels; the limit leaves room while
// keeping the parser's stack use small on host threads with small stacks.
constexpr int maximumJSONNesting = 64;
constexpr int maximumIntegerDigits = 18;   // an int64 holds every 18-digit number
constexpr int maximumExponentDigits = 4;   // far beyond the exponent of any double

// True when the text is one standard JSON value (RFC 8259; strings may also hold the escape \a,
// which the framework's writer uses) whose arrays and objects nest no
// deeper than the limit and whose numbers the framework's reader can take (at most 18 integer
// and four exponent digits, leading zeros not counted). It does not follow the framework's
// reader: anything the standard does not allow (single quotes, a sign before something that
// is not a digit, text after the value) is refused, so the framework only ever reads standard
// JSON, where every reader sees the same brackets.
bool isNestingWithinLimit (const juce::String& text, int limit = maximumJSONNesting);

// True when the number at the start of a plain text (a text value, not JSON) has at most 18
// integer digits and at most four exponent digits, leading zeros not counted: converting a
// text value to a number reads it with the same reader, from the start of the text.
bool isReadableAsNumber (const juce::String& text);

// juce::JSON::parse for untrusted text: text that fails the check above, or holds a text value
// that fails the one before, parses to an empty var, as invalid JSON does.
juce::var parseBoundedJSON (const juce::String& text);
} // namespace brevanto
