#pragma once

#include <juce_core/juce_core.h>

namespace brevanto
{
// Text from outside the plug-in (saved state, page messages, engine documents) is read once, by
// the reader below, which builds the same juce::var tree as juce::JSON::parse would for the
// text (objects as DynamicObject with keys in order, arrays, strings, bools, null as a void
// var; whole numbers as int, or as int64 from a magnitude of 2^31 on, other numbers as double),
// without the framework parser's recursion per nesting level, its inexact number reader, or its
// reading of an escaped surrogate pair as two characters.
//
// Every document this system writes nests at most six levels; the limit leaves room.
constexpr int maximumJSONNesting = 64;
constexpr int maximumIntegerDigits = 18;   // an int64 holds every 18-digit number
constexpr int maximumExponentDigits = 4;   // far beyond the exponent of any double

// A member's name becomes an Identifier, kept in the framework's pool of names, which inserts a
// new name by moving those after it; and an object looks each new name up among those it holds.
// Each costs in proportion to the names before, so unbounded, one text of n different names
// costs n squared. With this bound, reading any text costs in proportion to its length. The
// texts of this system use a few dozen names, all fixed.
constexpr int maximumJSONMemberNames = 1024;

// True when the number at the start of a plain text (a text value, not JSON) has at most 18
// integer digits and at most four exponent digits, leading zeros not counted. A text value
// wanted as a number goes through the framework variant's conversion, which reads it with the
// framework's own number reader, from the start of the text; beyond these sizes that reader
// overflows.
bool isReadableAsNumber (const juce::String& text);

// One standard JSON object or array (RFC 8259; strings may also hold the escape \a, which the
// framework's writer uses), read into a var. Anything else parses to an empty var, as invalid
// JSON does with juce::JSON::parse: a value that is not an object or an array at the top,
// nesting deeper than maximumJSONNesting, more than maximumJSONMemberNames different member
// names in the whole text, a whole number of more than 18 digits or an exponent of more than four,
// malformed UTF-8, a surrogate without its partner, the character U+0000, an empty key, or a
// text value that fails isReadableAsNumber. A repeated name keeps its first place and takes
// its last value, as with the framework's parser.
//
// Numbers are correctly rounded; beyond the range of a double they read as an infinity or 0.
// A character outside the Basic Multilingual Plane may be written as its UTF-8 form, as an
// escaped surrogate pair, or as the two surrogate code points that a String made by the
// framework's own JSON reader holds; it reads as the one character each time.
juce::var parseBoundedJSON (const juce::String& text);
} // namespace brevanto
