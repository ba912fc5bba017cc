// The bundle's editor opened by the project's own host in a real window (tessaline-host --editor),
// as a person would see it: the right size, the page on screen showing the plug-in's state, and
// nothing left running once it closes.

#include "support/LiveProcesses.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
struct ColourShares
{
    double light = 0, dark = 0, magenta = 0;
};

ColourShares shares (const juce::Image& picture)
{
    ColourShares result;
    const double total = picture.getWidth() * picture.getHeight();
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            result.light += (r > 170 && g > 170 && b > 170) ? 1 : 0;
            result.dark += (r < 40 && g < 40 && b < 40) ? 1 : 0;
            result.magenta += (r > 140 && g < 90 && b > 60) ? 1 : 0;
        }
    result.light /= total;
    result.dark /= total;
    result.magenta /= total;
    return result;
}

class HostEditorSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (home.createDirectory());
        previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); // the host inherits it: a profile of its own
    }

    void TearDown() override
    {
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::String previousHome;
    juce::File home = juce::File::createTempFile ("host-home");
};
} // namespace

TEST_F (HostEditorSession, OpensTheBundlesEditorShowsThePageAndLeavesNothingRunning)
{
    // Each web-view mode, as a user forces it; the host names the mode it sees on the display.
    for (const juce::String mode : { "embedded", "screencast" })
    {
        SCOPED_TRACE (mode.toStdString());
        ::setenv ("BREVANTO_WEBVIEW_MODE", mode.toRawUTF8(), 1);
        const auto screenshot = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts/host-editor-460x424-" + mode + ".png");
        screenshot.deleteFile();

        juce::ChildProcess host;
        ASSERT_TRUE (host.start (juce::StringArray { BREVANTO_TEST_HOST, "--editor", "--plugin", BREVANTO_TEST_BUNDLE,
                                                     "--screenshot", screenshot.getFullPathName(), "--seconds", "1" }));
        const auto output = host.readAllProcessOutput();
        ::unsetenv ("BREVANTO_WEBVIEW_MODE");
        ASSERT_TRUE (host.waitForProcessToFinish (60000));
        EXPECT_EQ (host.getExitCode(), 0u) << output;

        // The page asked for the state and answered with the size it shows.
        EXPECT_TRUE (output.contains ("Received message: {\"getStateInfo\":{}}")) << output;
        EXPECT_TRUE (output.contains ("Received message: {\"screenSize\":{\"width\":460,\"height\":424}}")) << output;
        EXPECT_TRUE (output.contains ("Editor:     460 x 424, not resizable")) << output;
        EXPECT_TRUE (output.contains ("State:      shown by the page")) << output;
        EXPECT_TRUE (output.contains ("Mode:       " + mode + " ")) << output;
        EXPECT_TRUE (output.contains ("Closed:     0 of those processes left")) << output;
        std::printf ("%s\n", output.fromFirstOccurrenceOf ("Loaded:", true, false).toRawUTF8());

        // The picture comes from the screen: the page's light frame, dark panel and magenta rings.
        const auto picture = juce::ImageFileFormat::loadFrom (screenshot);
        ASSERT_TRUE (picture.isValid()) << output;
        EXPECT_EQ (picture.getWidth(), 460);
        EXPECT_EQ (picture.getHeight(), 424);
        const auto seen = shares (picture);
        EXPECT_GT (seen.light, 0.10) << "light " << seen.light;
        EXPECT_GT (seen.dark, 0.20) << "dark " << seen.dark;
        EXPECT_GT (seen.magenta, 0.005) << "magenta " << seen.magenta;

        EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (home.getFullPathName()), 0) << "a browser outlived the host";
    }
}
