/*
 * Checks the bounded JSON reader against the framework's own reader: table-driven cases cover
 * which texts are accepted, how numbers are rounded and how strings are decoded, and direct tests
 * compare trees built by both readers type for type. Inputs that probe the limits are built from
 * the library's nesting limit and member-name bound, so each case stays one level or one name from
 * the edge when those constants change. A refused text always shows as a void var, which every
 * check relies on. The last test feeds texts deep enough to exhaust a recursive reader's stack.
 */
#include "engine/BoundedJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
// A String holding exactly these bytes, valid UTF-8 or not, as String::fromUTF8 makes it.
juce::String bytes (const std::string& text)
{
    // Passing both a start and an end pointer takes the length from text.size(), so a sequence cut
    // short at the very end, as in SequenceCutByTheEnd, is kept as written.
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}

// Wraps inner in depth arrays: nested (3) is "[[[1]]]". With limit - 2 around {"a": [1]}, the
// object and its inner array make exactly limit levels. nested (limit, "[]") makes limit + 1, so
// an empty container counts as a level.
juce::String nested (int depth, const juce::String& inner = "1")
{
    return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
}

// Both bounds come from the library under test, so the cases follow any change to them.
const auto limit = brevanto::maximumJSONNesting;
const auto nameBound = brevanto::maximumJSONMemberNames;

// An object of `names` different names "m<first>", "m<first + 1>", ..., the first then written
// `repeats` times more with the values 1, 2, ...
juce::String objectWithMembers (int names, int repeats = 0, int first = 0)
{
    // Example: objectWithMembers (2, 1) gives {"m0": 0,"m1": 0,"m0": 1}, which has two different
    // names and one repeat holding the value 1.
    juce::StringArray members;

    for (int i = 0; i < names; ++i)
        members.add ("\"m" + juce::String (first + i) + "\": 0");

    for (int i = 1; i <= repeats; ++i)
        members.add ("\"m" + juce::String (first) + "\": " + juce::String (i));

    return "{" + members.joinIntoString (",") + "}";
}

// Each case's name becomes the gtest parameter name, so the names within one suite must be unique
// and use only letters, digits and underscores.
const auto nameOfCase = [] (const auto& info) { return std::string (info.param.name); };

struct AcceptanceCase
{
    const char* name;
    juce::String text;
    bool accepted;
};

class JSONAcceptance : public testing::TestWithParam<AcceptanceCase> {};

TEST_P (JSONAcceptance, ReadsOnlyStandardJSONWithinTheLimits)
{
    const auto& c = GetParam();
    // Acceptance means any non-void result, whatever tree it holds.
    EXPECT_EQ (brevanto::parseBoundedJSON (c.text).isVoid(), ! c.accepted);
}

// A malformed token is refused whatever follows it. The SignSwallowing and ClosersInString cases
// therefore also place limit or more levels of brackets after the fault, and these must still be
// seen rather than hidden inside a half-read token or string.
INSTANTIATE_TEST_SUITE_P (Grammar, JSONAcceptance, testing::Values (
    AcceptanceCase { "AtTheNestingLimit", nested (limit - 2, "{\"a\": [1]}"), true },
    AcceptanceCase { "OverTheNestingLimit", nested (limit + 1), false },
    AcceptanceCase { "EmptyContainersCount", nested (limit, "[]"), false },
    AcceptanceCase { "EmptyContainers", " [ {}, [], [[]] ] ", true },
    AcceptanceCase { "Scalars", "[\"x\", -0.5e+3, 12, true, false, null]", true },
    AcceptanceCase { "BracketsInString", "[\"[[[[[[\", \"]]]]]]\"]", true },
    AcceptanceCase { "EscapedQuoteKeepsStringOpen", "[\"\\\"[[[[\\u00e9\"]", true },
    AcceptanceCase { "ClosersInStringDoNotHideDepth", "[\"]]]]]]\", " + nested (limit) + "]", false },
    AcceptanceCase { "SignSwallowingAQuote", "[-', " + nested (limit) + "]", false },
    AcceptanceCase { "SignSwallowingAClosingBracket", "[-], [-], [-], [-], 1", false },
    AcceptanceCase { "BellEscapeTheFrameworkWrites", "[\"\\a\"]", true },
    AcceptanceCase { "OtherEscapes", "[\"\\x\"]", false },
    AcceptanceCase { "SingleQuotedString", "['a']", false },
    AcceptanceCase { "TextAfterTheValue", "[1] [2]", false },
    AcceptanceCase { "RawControlCharacterInString", "[\"a\tb\"]", false },
    AcceptanceCase { "Unterminated", "[[1", false },
    AcceptanceCase { "TrailingComma", "[1,]", false },
    AcceptanceCase { "LeadingZero", "[01]", false },
    AcceptanceCase { "MissingColon", "{\"a\" 1}", false },
    AcceptanceCase { "Empty", "", false },
    // As the framework's parser: only an object or an array at the top, no empty key, no U+0000.
    AcceptanceCase { "ScalarAtTheTop", "5", false },
    AcceptanceCase { "TextAtTheTop", "\"x\"", false },
    AcceptanceCase { "EmptyKey", "{\"\": 1}", false },
    AcceptanceCase { "NulCharacter", "[\"a\\u0000b\"]", false }),
    nameOfCase);

// Numbers the framework's number reader would overflow on, as numbers or as text values (which
// are converted by that reader).
INSTANTIATE_TEST_SUITE_P (NumberSizes, JSONAcceptance, testing::Values (
    AcceptanceCase { "EighteenIntegerDigits", "[-123456789012345678]", true },
    AcceptanceCase { "TwentyIntegerDigits", "[99999999999999999999]", false },
    AcceptanceCase { "NineteenIntegerDigitsBeforeAFraction", "[1234567890123456789.5]", false },
    AcceptanceCase { "LongFraction", "[0.000012345678901234567890123]", true },
    AcceptanceCase { "FourExponentDigits", "[1e-3086, 2.5E+9999]", true },
    AcceptanceCase { "LeadingZerosOfAnExponentDoNotCount", "[1e000000300]", true },
    AcceptanceCase { "LongExponentInArray", "[6e3086666666]", false },
    AcceptanceCase { "LongExponentInObject", "{\"a\": 1e5434343434}", false },
    AcceptanceCase { "FiveExponentDigitsAfterAPoint", "[\"1.e12345\"]", false },
    AcceptanceCase { "LongExponentInText", "{\"width\": \"1e9999999999\"}", false },
    AcceptanceCase { "LongExponentInEscapedText", "{\"value\": \"1e\\u0039\\u0039\\u0039\\u0039\\u0039\"}", false },
    AcceptanceCase { "LongIntegerInText", "{\"value\": \"-99999999999999999999\"}", false },
    AcceptanceCase { "LeadingZerosInTextDoNotCount", "{\"value\": \"0000000000000000000001\"}", true },
    AcceptanceCase { "LettersBeforeDigitsAreNoExponent", "{\"id\": \"abcde123456\"}", true },
    AcceptanceCase { "EscapedLetterBeforeDigitsIsNoExponent", "{\"type\": \"\\u00e88192\"}", true }),
    nameOfCase);

// Each new member name of a text costs a look-up among the names before it, so the number of
// different names in one text is bounded; an array's elements and a name repeated are not.
INSTANTIATE_TEST_SUITE_P (MemberNames, JSONAcceptance, testing::Values (
    AcceptanceCase { "ObjectAtTheBound", objectWithMembers (nameBound), true },
    AcceptanceCase { "ObjectOverTheBound", objectWithMembers (nameBound + 1), false },
    AcceptanceCase { "NestedObjectOverTheBound", "[{\"a\": [" + objectWithMembers (nameBound) + "]}]", false },
    AcceptanceCase { "ObjectsAtTheBoundWithTheSameNames", "[" + objectWithMembers (nameBound) + "," + objectWithMembers (nameBound) + "]", true },
    AcceptanceCase { "ObjectsOverTheBoundBetweenThem",
                     "[" + objectWithMembers (nameBound / 2) + "," + objectWithMembers (nameBound / 2 + 1, 0, nameBound) + "]", false },
    AcceptanceCase { "RepeatedNamesBeyondTheBound", objectWithMembers (nameBound, 5000), true },
    AcceptanceCase { "ArrayOfManyElements", "[" + juce::String::repeatedString ("0,", 100000) + "0]", true }),
    nameOfCase);

// One decimal text and the double it must produce, compared bit for bit.
struct NumberCase
{
    const char* name;
    const char* json;
    double expected; // as the compiler reads the same digits, correctly rounded
};

class JSONNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P (JSONNumbers, AreReadCorrectlyRounded)
{
    const auto& c = GetParam();
    // The number is wrapped in an array because a scalar alone at the top is refused, as the
    // ScalarAtTheTop case checks.
    const auto parsed = brevanto::parseBoundedJSON (juce::String ("[") + c.json + "]");

    ASSERT_TRUE (parsed[0].isDouble()) << c.json;
    const auto read = static_cast<double> (parsed[0]);
    // memcmp compares the bits, so -0.0 and 0.0 differ here, and so does a result one unit off in
    // the last place, which EXPECT_EQ on doubles would also catch but with less explicit intent.
    EXPECT_EQ (std::memcmp (&read, &c.expected, sizeof (double)), 0) << c.json << " read as " << read;
}

// HalfwayRoundsToEven: 9007199254740993 is 2^53 + 1, exactly halfway between the neighbouring
// doubles 2^53 and 2^53 + 2, so ties-to-even gives 2^53. 0.01e310 has an exponent past the double
// range, but its mantissa brings the value back to 1e308.
INSTANTIATE_TEST_SUITE_P (Cases, JSONNumbers, testing::Values (
    NumberCase { "ZerosAfterThePointAreNotDigitsToCut", "0.0000000000000000001e20", 10.0 },
    NumberCase { "ExponentPastTheRangeWithASmallerMantissa", "0.01e310", 1e308 },
    NumberCase { "Subnormal", "10e-309", 10e-309 },
    NumberCase { "SmallestSubnormal", "5e-324", 5e-324 },
    NumberCase { "SeventeenDigitsAfterZeros", "0.0000012345678901234567", 0.0000012345678901234567 },
    NumberCase { "SeventeenDigits", "-2323.4567890123456", -2323.4567890123456 },
    NumberCase { "HalfwayRoundsToEven", "9007199254740993.0", 9007199254740992.0 },
    NumberCase { "UpperCaseExponentWithSign", "1.5E+3", 1500.0 },
    NumberCase { "WholeNumberWithAnExponent", "1e2", 100.0 },
    NumberCase { "NegativeZero", "-0.0", -0.0 },
    NumberCase { "PastTheLargestIsInfinite", "1e400", HUGE_VAL },
    NumberCase { "PastTheLargestNegativeIsInfinite", "-12.5e399", -HUGE_VAL },
    NumberCase { "BelowTheSmallestIsZero", "0.002e-400", 0.0 },
    NumberCase { "BelowTheSmallestNegativeIsNegativeZero", "-2e-400", -0.0 }),
    nameOfCase);

// expected holds the decoded text as UTF-8, or nullptr when the whole JSON must be refused.
struct TextCase
{
    const char* name;
    juce::String json;
    const char* expected; // the text's UTF-8 bytes, or nullptr where the JSON is refused
};

class JSONTexts : public testing::TestWithParam<TextCase> {};

TEST_P (JSONTexts, AreUnicodeOrRefused)
{
    const auto& c = GetParam();
    const auto parsed = brevanto::parseBoundedJSON (c.json);

    if (c.expected == nullptr)
    {
        EXPECT_TRUE (parsed.isVoid());
        return;
    }

    // toStdString yields UTF-8, so expected is compared byte for byte.
    ASSERT_TRUE (parsed[0].isString());
    EXPECT_EQ (parsed[0].toString().toStdString(), std::string (c.expected));
}

const char* const gClef = "\xf0\x9d\x84\x9e"; // U+1D11E

// An escaped surrogate pair, in either letter case, must join into one four-byte character. A
// lone, broken or misordered surrogate refuses the text. So does malformed UTF-8 anywhere: in a
// value, in a key, or outside any string.
INSTANTIATE_TEST_SUITE_P (Cases, JSONTexts, testing::Values (
    TextCase { "EscapedSurrogatePair", "[\"\\ud834\\udd1e\"]", gClef },
    TextCase { "UpperCaseEscapedSurrogatePair", "[\"\\uD834\\uDD1E\"]", gClef },
    TextCase { "RawUTF8", bytes (std::string ("[\"") + gClef + "\"]"), gClef },
    // The form a String takes when the framework's JSON reader decoded the escaped pair.
    TextCase { "SurrogatesAsTheFrameworkHoldsThem", bytes ("[\"\xed\xa0\xb4\xed\xb4\x9e\"]"), gClef },
    TextCase { "TwoAndThreeByteCharacters", bytes ("[\"\xc3\xa9\xe2\x82\xac\"]"), "\xc3\xa9\xe2\x82\xac" },
    TextCase { "EscapedCharacters", "[\"\\u00e9\\u20ac\"]", "\xc3\xa9\xe2\x82\xac" },
    TextCase { "SimpleEscapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\a\"]", "\"\\/\b\f\n\r\t\a" },
    // State bytes are read one character per byte, so a byte above 127 is a character of its own.
    TextCase { "StateBytesAbove127", juce::String (juce::CharPointer_ASCII ("[\"\xe0\xa2\"]")), "\xc3\xa0\xc2\xa2" },
    TextCase { "LoneHighSurrogate", "[\"\\ud834\"]", nullptr },
    TextCase { "LoneLowSurrogate", "[\"a\\udd1e\"]", nullptr },
    TextCase { "HighSurrogateBeforeAnotherCharacter", "[\"\\ud834\\u0041\"]", nullptr },
    TextCase { "PairInTheWrongOrder", "[\"\\udd1e\\ud834\"]", nullptr },
    TextCase { "RawLoneSurrogate", bytes ("[\"\xed\xa0\xb4\"]"), nullptr },
    TextCase { "TruncatedSequence", bytes ("[\"\xe0\xa2\"]"), nullptr },
    TextCase { "StrayContinuationByte", bytes ("[\"a\x80\"]"), nullptr },
    TextCase { "OverlongSlash", bytes ("[\"\xc0\xaf\"]"), nullptr },
    TextCase { "OverlongThreeBytes", bytes ("[\"\xe0\x80\xaf\"]"), nullptr },
    TextCase { "BeyondU10FFFF", bytes ("[\"\xf4\x90\x80\x80\"]"), nullptr },
    TextCase { "ByteNeverInUTF8", bytes ("[\"\xff\"]"), nullptr },
    TextCase { "SequenceCutByTheEnd", bytes ("[\"\xf0\x9d"), nullptr },
    TextCase { "MalformedKey", bytes ("{\"\xe0\xa2\": [\"a\"]}"), nullptr },
    TextCase { "MalformedOutsideAString", bytes ("[\xe0\xa2, \"a\"]"), nullptr }),
    nameOfCase);

// The tree, with the type of every value, to compare two readings of one text.
juce::String describe (const juce::var& v)
{
    // Arrays and objects recurse, and members are listed in property order, so two trees match
    // only if their member order matches too.
    if (auto* elements = v.getArray())
    {
        juce::String result ("[");

        for (const auto& element : *elements)
            result << describe (element) << ",";

        return result + "]";
    }

    if (auto* object = v.getDynamicObject())
    {
        juce::String result ("{");

        for (const auto& property : object->getProperties())
            result << property.name.toString() << "=" << describe (property.value) << ",";

        return result + "}";
    }

    if (v.isDouble())
    {
        const auto d = static_cast<double> (v);
        // memcpy copies the raw bits; a cast to int64 would convert the value instead, and -0.0
        // and 0.0 would then look the same.
        juce::int64 bits;
        std::memcpy (&bits, &d, sizeof (bits));
        return "double:" + juce::String::toHexString (bits);
    }

    // int is tested before int64, so each whole number is tagged with the exact type it was stored
    // as.
    const auto type = v.isVoid() ? "void" : v.isBool() ? "bool" : v.isInt() ? "int" : v.isInt64() ? "int64"
                    : v.isString() ? "string" : "other";
    return juce::String (type) + ":" + v.toString();
}

// Where the framework's parser reads a text right, the tree is the same, type for type: whole
// numbers as int up to 2^31 and int64 from there, a repeated key keeping its first place.
TEST (BoundedJSON, BuildsTheTreeTheFrameworkBuilds)
{
    // The first text crosses the int/int64 border at 2^31 from both sides, repeats the key "b"
    // with a new value, and uses an escaped key. The second has the shape of a saved processor
    // state.
    for (const auto* text : {
             R"({"b": [0, -0, 7, -2147483647, 2147483647, 2147483648, -2147483648, 123456789012345678],
                 "a": [1.5, -0.0, 1e2, 2.5E-3, 0.1, 1.299999952316284, 2323.456, 1.0e-7, 1.5e300],
                 "c": [true, false, null, "x", "", {}, [], [[]], {"d": {"e": "f"}}], "b": "again", "\u00e9": 1})",
             R"([{"processors": [{"type": "AUDIO_EFFECT", "subtype": "BREVANTO_TESSALINE", "uniqueID": "19c82h2oc",
                 "parameters": [{"id": "NoiseAmount", "name": "Noise Amount", "min": 0, "max": 200, "value": 50}]}]}])" })
    {
        const auto ours = brevanto::parseBoundedJSON (text);
        EXPECT_FALSE (ours.isVoid());
        // juce::JSON::parse gives the expected tree; both trees must describe identically, down to
        // double bits and integer type.
        EXPECT_EQ (describe (ours), describe (juce::JSON::parse (text)));
    }
}

// At the bound, a repeated name keeps its first place and takes its last value, as before.
TEST (BoundedJSON, RepeatedNamesAtTheBoundBuildTheFrameworksTree)
{
    // Here m0 is written three more times, with the values 1, 2 and 3. The count of different
    // names stays at nameBound, so the text is accepted, and m0 keeps index 0 with the last value,
    // 3.
    const auto text = objectWithMembers (nameBound, 3);
    const auto ours = brevanto::parseBoundedJSON (text);

    ASSERT_NE (ours.getDynamicObject(), nullptr);
    EXPECT_EQ (ours.getDynamicObject()->getProperties().getName (0).toString(), juce::String ("m0"));
    EXPECT_EQ ((int) ours["m0"], 3);
    EXPECT_EQ (describe (ours), describe (juce::JSON::parse (text)));
}

// Whatever the framework's writer writes, one line or several, reads back as it was: written
// again, the text is the same to the byte.
TEST (BoundedJSON, WhatTheFrameworksWriterWritesReadsBackTheSame)
{
    // The var constructed from this pointer holds a reference count to the object, so no explicit
    // delete is needed.
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("z", juce::String::fromUTF8 ("\xf0\x9f\x98\x80 and \xf0\x9d\x84\x9e"));
    inner->setProperty ("a", juce::String::fromUTF8 ("\xc3\xa9\xe2\x82\xac \x7f \x01 \"q\" \\ / \a\b\f\n\r\t"));
    inner->setProperty (juce::Identifier (juce::String::fromUTF8 ("cl\xc3\xa9 \xf0\x9d\x84\x9e")), true);

    juce::Array<juce::var> numbers;

    // The doubles include -0.0, a float widened to double, subnormals, very large and very small
    // magnitudes, and values with no short exact decimal form, such as 1.0 / 3.0 and 0.1 + 0.2.
    for (const auto d : { 0.0, -0.0, 0.1, (double) 1.3f, 2323.456, 1.0e-7, 1.5e300, 5e-324, 1.0e-310, 1.0e21,
                          460.0, 1.0e6, -123.456e-200, 1.0 / 3.0, 0.1 + 0.2 })
        numbers.add (d);

    // int and int64 values are added as well, so the rewrite must also keep whole numbers in their
    // stored types.
    numbers.add (0);
    numbers.add (-7);
    numbers.add (2147483647);
    numbers.add ((juce::int64) 5000000000LL);

    auto* root = new juce::DynamicObject();
    root->setProperty ("numbers", numbers);
    root->setProperty ("texts", juce::var (inner));
    root->setProperty ("others", juce::Array<juce::var> { false, juce::var(), juce::Array<juce::var>(), juce::var (new juce::DynamicObject()) });
    const juce::var tree (root);

    for (const auto oneLine : { true, false })
    {
        // At most 15 decimal places are written, and the same setting is used again when
        // rewriting, so the two texts are directly comparable.
        const auto written = juce::JSON::toString (tree, oneLine, 15);
        const auto read = brevanto::parseBoundedJSON (written);

        ASSERT_FALSE (read.isVoid()) << written;
        // A byte-identical rewrite shows that every value read back kept both its value and its
        // type.
        EXPECT_EQ (juce::JSON::toString (read, oneLine, 15), written);
        // Texts are compared separately through describe, which also catches a difference in key
        // order.
        EXPECT_EQ (describe (read["texts"]), describe (tree["texts"]));
    }
}

// A text value is read as a number from its start only.
TEST (BoundedJSON, TextValuesAreCheckedForTheNumberTheyStartWith)
{
    // Leading spaces are skipped and leading zeros of an exponent are not counted. A text that
    // starts with a letter has no leading number, so digits later in it are never checked. Ten
    // exponent digits or nineteen integer digits are refused.
    EXPECT_TRUE (brevanto::isReadableAsNumber ("690.7"));
    EXPECT_TRUE (brevanto::isReadableAsNumber (" -1e-0009999"));
    EXPECT_TRUE (brevanto::isReadableAsNumber ("x1234567890123456789e99999"));
    EXPECT_TRUE (brevanto::isReadableAsNumber (juce::String::fromUTF8 ("N10\xc3\x82\xc3\x82" "999999999999999999999")));
    EXPECT_FALSE (brevanto::isReadableAsNumber ("  1e9999999999"));
    EXPECT_FALSE (brevanto::isReadableAsNumber ("+1234567890123456789"));
    EXPECT_FALSE (brevanto::isReadableAsNumber ("5.e12345 px"));
}

// Deep texts that overflowed the stack of the framework's parser: each is refused, without
// recursion.
TEST (BoundedJSON, DeepTextParsesToNothingInsteadOfOverflowingTheStack)
{
    // These sizes are far beyond the depth a recursive reader could reach before exhausting its
    // stack.
    const auto brackets = std::string (200000, '[');
    const auto manyBrackets = juce::String::repeatedString ("[", 300000);

    // Each text pairs deep nesting with a malformation such as a bad byte, a sign followed by a
    // quote, a bracket inside a string, or simply too much depth. All of them must come back void.
    for (const auto& text : { bytes ("[\xe0\xa2\"," + brackets + "\"]"),
                              bytes ("[\"\xe0\xa2\"," + brackets + "\"]"),
                              juce::String ("{\"audioEngineState\":[-', ") + manyBrackets,
                              juce::String ("{\"getStateInfo\":[-', ") + manyBrackets,
                              "{\"a\": " + juce::String::repeatedString ("[-], ", 300000),
                              "{\"a\": " + juce::String::repeatedString ("[\"]\", ", 300000),
                              manyBrackets + juce::String::repeatedString ("]", 300000) })
        EXPECT_TRUE (brevanto::parseBoundedJSON (text).isVoid()) << text.substring (0, 30);

    // This shows that brackets inside a string are kept as text, both for depth and for the value
    // returned.
    const auto ordinary = brevanto::parseBoundedJSON (R"({"a": [1, {"b": "]]]"}]})");
    EXPECT_EQ (ordinary["a"][1]["b"].toString(), juce::String ("]]]"));
}
} // namespace
