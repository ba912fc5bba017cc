// How a new browser's web-view mode is chosen. One program of its own: a lasting failure of
// embedding is remembered for the rest of the process, so the steps below run in this order.

#include "platform/browser/WebViewMode.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct LogRecorder : juce::Logger
{
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

void setVariable (const char* name, const char* value)
{
    if (value == nullptr)
        ::unsetenv (name);
    else
        ::setenv (name, value, 1);
}
} // namespace

TEST (WebViewMode, EmbeddedOnADisplayScreencastWithoutOneOrWhenForced)
{
    const juce::String display = std::getenv ("DISPLAY");
    ASSERT_TRUE (display.isNotEmpty()) << "runs with a display";

    LogRecorder log;
    juce::Logger::setCurrentLogger (&log);

    struct Step
    {
        const char* what;
        const char* viewFailure;     // a view's embedding that failed (not for good) just before, or none
        const char* modeVariable;    // BREVANTO_WEBVIEW_MODE, or unset
        bool withDisplay;
        brevanto::platform::WebViewMode expected;
        int linesLoggedSoFar;
    };
    using brevanto::platform::WebViewMode;
    const Step steps[] = {
        { "a display",                           nullptr,           nullptr,      true,  WebViewMode::embedded,   0 },
        { "forced screencast on a display",      nullptr,           "screencast", true,  WebViewMode::screencast, 0 },
        { "forced embedded on a display",        nullptr,           "embedded",   true,  WebViewMode::embedded,   0 },
        { "after a view's browser timed out",    "a timeout",       nullptr,      true,  WebViewMode::embedded,   1 },
        { "after a view's browser exited",       "an exit",         nullptr,      true,  WebViewMode::embedded,   2 },
        { "no display",                          nullptr,           nullptr,      false, WebViewMode::screencast, 3 },
        { "a display after that",                nullptr,           nullptr,      true,  WebViewMode::screencast, 3 },
        { "forced embedded after that",          nullptr,           "embedded",   true,  WebViewMode::embedded,   3 },
        { "forced embedded without a display",   nullptr,           "embedded",   false, WebViewMode::screencast, 3 },
    };

    for (const auto& step : steps)
    {
        setVariable ("BREVANTO_WEBVIEW_MODE", step.modeVariable);
        // A display that no server has: the connection fails as with no display at all.
        setVariable ("DISPLAY", step.withDisplay ? display.toRawUTF8() : ":9999");

        if (step.viewFailure != nullptr)
            brevanto::platform::embeddingFailed (step.viewFailure, false);
        const auto choice = brevanto::platform::chooseWebViewMode();
        EXPECT_EQ (choice.mode, step.expected) << step.what;
        EXPECT_EQ (choice.nest != nullptr, step.expected == WebViewMode::embedded) << step.what;
        EXPECT_EQ (log.lines.size(), step.linesLoggedSoFar) << step.what << ": " << log.lines.joinIntoString ("\n");
    }

    ASSERT_EQ (log.lines.size(), 3);
    EXPECT_TRUE (log.lines[0].contains ("a timeout")) << log.lines[0];
    EXPECT_TRUE (log.lines[1].contains ("an exit")) << log.lines[1];
    EXPECT_TRUE (log.lines[2].contains ("no X display")) << log.lines[2];

    setVariable ("BREVANTO_WEBVIEW_MODE", nullptr);
    setVariable ("DISPLAY", display.toRawUTF8());
    juce::Logger::setCurrentLogger (nullptr);
}
