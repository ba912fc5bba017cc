#include "engine/BoundedJSON.h"

#include <gtest/gtest.h>

namespace
{
struct AcceptanceCase
{
    const char* name;
    juce::String text;
    bool accepted;
};

class JSONNesting : public testing::TestWithParam<AcceptanceCase> {};

TEST_P (JSONNesting, AcceptsOnlyStandardJSONWithinTheDepth)
{
    const auto& c = GetParam();
    EXPECT_EQ (brevanto::isNestingWithinLimit (c.text, 3), c.accepted);
}

INSTANTIATE_TEST_SUITE_P (Cases, JSONNesting, testing::Values (
    AcceptanceCase { "AtTheLimit", "[{\"a\": [1]}]", true },
    AcceptanceCase { "OverTheLimit", "[[[[1]]]]", false },
    AcceptanceCase { "EmptyContainers", " [ {}, [], [[]] ] ", true },
    AcceptanceCase { "Scalars", "[\"x\", -0.5e+3, 12, true, false, null]", true },
    AcceptanceCase { "BracketsInString", "[\"[[[[[[\", \"]]]]]]\"]", true },
    AcceptanceCase { "EscapedQuoteKeepsStringOpen", "[\"\\\"[[[[\\u00e9\"]", true },
    AcceptanceCase { "ClosersInStringDoNotHideDepth", "[\"]]]]]]\", [[[[1]]]]]", false },
    AcceptanceCase { "StringsOfClosersBetweenOpeners", "[\"]\", [\"]\", [\"]\", [\"]\", 1]]]]", false },
    AcceptanceCase { "SignSwallowingAQuote", "[-', [[[[1]]]]]", false },
    AcceptanceCase { "SignSwallowingAClosingBracket", "[-], [-], [-], [-], 1", false },
    AcceptanceCase { "BellEscapeTheFrameworkWrites", "[\"\\a\"]", true },
    AcceptanceCase { "OtherEscapes", "[\"\\x\"]", false },
    AcceptanceCase { "SingleQuotedString", "['a']", false },
    AcceptanceCase { "TextAfterTheValue", "[1] [2]", false },
    AcceptanceCase { "RawControlCharacterInString", "[\"a\tb\"]", false },
    AcceptanceCase { "Unterminated", "[[1", false },
    AcceptanceCase { "Empty", "", false }),
    [] (const testing::TestParamInfo<AcceptanceCase>& p) { return std::string (p.param.name); });

class JSONNumbers : public testing::TestWithParam<AcceptanceCase> {};

// Numbers the framework's reader would overflow on, as numbers or as text values (which are
// converted by the same reader).
TEST_P (JSONNumbers, RefusesNumbersTooLongForTheFrameworksReader)
{
    const auto& c = GetParam();
    EXPECT_EQ (brevanto::parseBoundedJSON (c.text).isVoid(), ! c.accepted);
}

INSTANTIATE_TEST_SUITE_P (Cases, JSONNumbers, testing::Values (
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
    [] (const testing::TestParamInfo<AcceptanceCase>& p) { return std::string (p.param.name); });

// A text value is read as a number from its start only.
TEST (BoundedJSON, TextValuesAreCheckedForTheNumberTheyStartWith)
{
    EXPECT_TRUE (brevanto::isReadableAsNumber ("690.7"));
    EXPECT_TRUE (brevanto::isReadableAsNumber (" -1e-0009999"));
    EXPECT_TRUE (brevanto::isReadableAsNumber ("x1234567890123456789e99999"));
    EXPECT_TRUE (brevanto::isReadableAsNumber (juce::String::fromUTF8 ("N10\xc3\x82\xc3\x82" "999999999999999999999")));
    EXPECT_FALSE (brevanto::isReadableAsNumber ("  1e9999999999"));
    EXPECT_FALSE (brevanto::isReadableAsNumber ("+1234567890123456789"));
    EXPECT_FALSE (brevanto::isReadableAsNumber ("5.e12345 px"));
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
