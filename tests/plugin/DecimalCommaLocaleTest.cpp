// A host may set a locale that writes numbers with a decimal comma, for the C library and for
// C++ streams. Numbers in states and page messages are JSON's, with a decimal point, whatever
// the locale: read exactly and written the same.

#include "tests/plugin/ProcessorFixture.h"

#include <clocale>
#include <locale>
#include <string>

namespace
{
using brevanto::test::pageMessage;

const char* const decimalCommaLocale = "de_DE.UTF-8"; // set up by tools/install-dependencies.sh

struct DecimalCommaLocale : brevanto::test::ProcessorFixture
{
    void SetUp() override
    {
        previousC = std::setlocale (LC_ALL, nullptr);

        // Missing, the test fails rather than skips: the install script provides the locale.
        try
        {
            previousCpp = std::locale::global (std::locale (decimalCommaLocale));
        }
        catch (const std::runtime_error&)
        {
            FAIL() << decimalCommaLocale << " is not installed; tools/install-dependencies.sh generates it";
        }

        ASSERT_NE (std::setlocale (LC_ALL, decimalCommaLocale), nullptr);
        ASSERT_STREQ (std::localeconv()->decimal_point, ",");
    }

    void TearDown() override
    {
        std::locale::global (previousCpp);
        std::setlocale (LC_ALL, previousC.c_str());
    }

    std::string previousC;
    std::locale previousCpp;
};

TEST_F (DecimalCommaLocale, StatesAreReadExactlyAndWrittenWithADecimalPoint)
{
    // Values no float holds, so that the engine's double shows the reading was exact.
    const auto state = juce::String (R"({"audioEngineState": "[{\"processors\": [{\"type\": \"AUDIO_EFFECT\", )")
                       + R"(\"subtype\": \"BREVANTO_TESSALINE\", \"uniqueID\": \"19c82h2oc\", \"parameters\": [)"
                       + R"({\"id\": \"NoiseShape\", \"value\": 1.234}, {\"id\": \"NoiseAmount\", \"value\": 0.1e3}, )"
                       + R"({\"id\": \"ToneAmount\", \"value\": 12.345678901234567}]}]}]", )"
                       + R"("windowWidth": 690.5, "windowHeight": 636.25})";
    restoreState (state);

    ASSERT_EQ (stateMessages.size(), 1u) << "the state was read";
    EXPECT_EQ (engineValue ("NoiseShape"), 1.234);
    EXPECT_EQ (engineValue ("NoiseAmount"), 100.0);
    EXPECT_EQ (engineValue ("ToneAmount"), 12.345678901234567);
    EXPECT_FLOAT_EQ (hostValue ("NoiseShape"), 1.23f);
    EXPECT_EQ (processor.getWindowBounds(), juce::Rectangle<float> (0.0f, 0.0f, 690.5f, 636.25f));

    const auto saved = saveState();
    EXPECT_TRUE (saved.contains (R"(\"value\": 1.234\r\n)")) << saved;
    EXPECT_TRUE (saved.contains (R"(\"value\": 12.34567890123457\r\n)")) << saved;
    EXPECT_TRUE (saved.endsWith (R"("windowWidth": 690.5, "windowHeight": 636.25})")) << saved;

    NewProjectAudioProcessor reloaded;
    reloaded.setStateInformation (saved.toRawUTF8(), (int) saved.getNumBytesAsUTF8());
    EXPECT_EQ (reloaded.getStateJSON(), saved);
}

TEST_F (DecimalCommaLocale, PageMessagesAreReadExactlyAndAnsweredWithADecimalPoint)
{
    processor.applyParameterChangeFromPage (
        R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "ToneAmount", "value": 33.3}, {"id": "NoiseShape", "value": 2.5e-1}]})");

    EXPECT_EQ (engineValue ("ToneAmount"), 33.3);
    EXPECT_EQ (engineValue ("NoiseShape"), 0.25);
    EXPECT_NEAR (hostValue ("ToneAmount"), 33.3f, 0.01f);
    EXPECT_TRUE (takePageMessages().empty()) << "no echo";

    setHostValue ("Power", 0.37f);
    EXPECT_EQ (takePageMessages(), std::vector<juce::String> { pageMessage ("Power", "0.3700000047683716") });
}
} // namespace
