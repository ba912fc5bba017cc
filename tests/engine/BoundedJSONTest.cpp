#include "engine/BoundedJSON.h"

#include <gtest/gtest.h>

namespace
{
struct NestingCase
{
    const char* name;
    juce::String text;
    bool accepted;
};

class JSONNesting : public testing::TestWithParam<NestingCase> {};

TEST_P (JSONNesting, AcceptsOnlyStandardJSONWithinTheDepth)
{
    const auto& c = GetParam();
    EXPECT_EQ (brevanto::isNestingWithinLimit (c.text, 3), c.accepted);
}

INSTANTIATE_TEST_SUITE_P (Cases, JSONNesting, testing::Values (
    NestingCase { "AtTheLimit", "[{\"a\": [1]}]", true },
    NestingCase { "OverTheLimit", "[[[[1]]]]", false },
    NestingCase { "EmptyContainers", " [ {}, [], [[]] ] ", true },
    NestingCase { "Scalars", "[\"x\", -0.5e+3, 12, true, false, null]", true },
    NestingCase { "BracketsInString", "[\"[[[[[[\", \"]]]]]]\"]", true },
    NestingCase { "EscapedQuoteKeepsStringOpen", "[\"\\\"[[[[\\u00e9\"]", true },
    NestingCase { "ClosersInStringDoNotHideDepth", "[\"]]]]]]\", [[[[1]]]]]", false },
    NestingCase { "StringsOfClosersBetweenOpeners", "[\"]\", [\"]\", [\"]\", [\"]\", 1]]]]", false },
    NestingCase { "SignSwallowingAQuote", "[-', [[[[1]]]]]", false },
    NestingCase { "SignSwallowingAClosingBracket", "[-], [-], [-], [-], 1", false },
    NestingCase { "SingleQuotedString", "['a']", false },
    NestingCase { "TextAfterTheValue", "[1] [2]", false },
    NestingCase { "RawControlCharacterInString", "[\"a\tb\"]", false },
    NestingCase { "Unterminated", "[[1", false },
    NestingCase { "Empty", "", false }),
    [] (const testing::TestParamInfo<NestingCase>& p) { return std::string (p.param.name); });

struct NumberCase
{
    const char* name;
    juce::String text;
    bool accepted;
};

class JSONNumbers : public testing::TestWithParam<NumberCase> {};

// Numbers the framework's reader would overflow on, as numbers or as text values (which are
// converted by the same reader).
TEST_P (JSONNumbers, RefusesNumbersTooLongForTheFrameworksReader)
{
    const auto& c = GetParam();
    EXPECT_EQ (brevanto::parseBoundedJSON (c.text).isVoid(), ! c.accepted);
}

INSTANTIATE_TEST_SUITE_P (Cases, JSONNumbers, testing::Values (
    NumberCase { "EighteenIntegerDigits", "[-123456789012345678]", true },
    NumberCase { "TwentyIntegerDigits", "[99999999999999999999]", false },
    NumberCase { "NineteenIntegerDigitsBeforeAFraction", "[1234567890123456789.5]", false },
    NumberCase { "LongFraction", "[0.000012345678901234567890123]", true },
    NumberCase { "FourExponentDigits", "[1e-3086, 2.5E+9999]", true },
    NumberCase { "LeadingZerosOfAnExponentDoNotCount", "[1e000000300]", true },
    NumberCase { "LongExponentInArray", "[6e3086666666]", false },
    NumberCase { "LongExponentInObject", "{\"a\": 1e5434343434}", false },
    NumberCase { "FiveExponentDigitsAfterAPoint", "[\"1.e12345\"]", false },
    NumberCase { "LongExponentInText", "{\"width\": \"1e9999999999\"}", false },
    NumberCase { "LongExponentInEscapedText", "{\"value\": \"1e\\u0039\\u0039\\u0039\\u0039\\u0039\"}", false },
    NumberCase { "LongIntegerInText", "{\"value\": \"-99999999999999999999\"}", false },
    NumberCase { "LeadingZerosInTextDoNotCount", "{\"value\": \"0000000000000000000001\"}", true },
    NumberCase { "LettersBeforeDigitsAreNoExponent", "{\"id\": \"abcde123456\"}", true },
    NumberCase { "EscapedLetterBeforeDigitsIsNoExponent", "{\"type\": \"\\u00e88192\"}", true }),
    [] (const testing::TestParamInfo<NumberCase>& p) { return std::string (p.param.name); });

TEST (BoundedJSON, PlainTextNumbersAreCheckedTheSameWay)
{
    EXPECT_TRUE (brevanto::holdsOnlyReadableNumbers ("690.7"));
    EXPECT_TRUE (brevanto::holdsOnlyReadableNumbers ("1e-0009999"));
    EXPECT_FALSE (brevanto::holdsOnlyReadableNumbers ("1e9999999999"));
    EXPECT_FALSE (brevanto::holdsOnlyReadableNumbers ("x1234567890123456789"));
}

// The texts that reached the framework's parser past the old guard and overflowed the stack.
TEST (BoundedJSON, DeepTextParsesToNothingInsteadOfOverflowingTheStack)
{
    const auto brackets = juce::String::repeatedString ("[", 300000);

    for (const auto& text : { juce::String ("{\"audioEngineState\":[-', ") + brackets,
                              juce::String ("{\"getStateInfo\":[-', ") + brackets,
                              "{\"a\": " + juce::String::repeatedString ("[-], ", 300000),
                              "{\"a\": " + juce::String::repeatedString ("[\"]\", ", 300000),
                              brackets + juce::String::repeatedString ("]", 300000) })
        EXPECT_TRUE (brevanto::parseBoundedJSON (text).isVoid()) << text.substring (0, 30);

    const auto ordinary = brevanto::parseBoundedJSON (R"({"a": [1, {"b": "]]]"}]})");
    EXPECT_EQ (ordinary["a"][1]["b"].toString(), juce::String ("]]]"));
}
} // namespace
