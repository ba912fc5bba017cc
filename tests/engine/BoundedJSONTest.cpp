#include "engine/BoundedJSON.h"

#include <gtest/gtest.h>

namespace
{
struct NestingCase
{
    const char* name;
    juce::String text;
    bool withinLimit;
};

class JSONNesting : public testing::TestWithParam<NestingCase> {};

TEST_P (JSONNesting, CountsOnlyBracketsOutsideStrings)
{
    const auto& c = GetParam();
    EXPECT_EQ (brevanto::isNestingWithinLimit (c.text, 3), c.withinLimit);
}

INSTANTIATE_TEST_SUITE_P (Cases, JSONNesting, testing::Values (
    NestingCase { "AtTheLimit", "[{\"a\": [1]}]", true },
    NestingCase { "OverTheLimit", "[[[[1]]]]", false },
    NestingCase { "ClosedBeforeGoingDeeper", "[[[1]]], [[[2]]]", true },
    NestingCase { "BracketsInDoubleQuotedString", "[\"[[[[[[\"]", true },
    NestingCase { "BracketsInSingleQuotedString", "['{{{{{{']", true },
    NestingCase { "EscapedQuoteKeepsStringOpen", "[\"\\\"[[[[\"]", true },
    NestingCase { "ClosersInStringDoNotHideDepth", "[\"]]]]]]\", [[[[1]]]]]", false },
    NestingCase { "Unterminated", "[[[[", false }),
    [] (const testing::TestParamInfo<NestingCase>& info) { return std::string (info.param.name); });

TEST (BoundedJSON, DeepTextParsesToNothingInsteadOfOverflowingTheStack)
{
    const auto deep = juce::String::repeatedString ("[", 1000000) + juce::String::repeatedString ("]", 1000000);
    EXPECT_TRUE (brevanto::parseBoundedJSON (deep).isVoid());

    const auto ordinary = brevanto::parseBoundedJSON (R"({"a": [1, {"b": "]]]"}]})");
    EXPECT_EQ (ordinary["a"][1]["b"].toString(), juce::String ("]]]"));
}
} // namespace
