// The bundle's editor opened by the project's own host in a real window (tessaline-host --editor),
// as a person would see it: the right size, the page on screen showing the plug-in's state, and
// nothing left running once it closes; also in a window that a tiling window manager resized.

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/LiveProcesses.h"
#include "support/XDisplayProbe.h" // after the framework: Xlib's macros would rename its classes

#include <gtest/gtest.h>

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

/** A viewable top-level window of a process this test started (a host), 0 while there is none. */
::Window topLevelWindowOfAChild (::Display* display)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<std::pair<::Window, pid_t>> named;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
            brevanto::test::collectNamedWindows (display, children[i], named);
        if (children != nullptr)
            XFree (children);
    }
    for (auto& [window, pid] : named)
    {
        XWindowAttributes attributes {};
        if (brevanto::test::processStatFields (pid)[1].getIntValue() == ::getpid() && XGetWindowAttributes (display, window, &attributes)
            && attributes.map_state == IsViewable)
            return window;
    }
    return 0;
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

TEST_F (HostEditorSession, FindsThePageInAWindowThatATilingWindowManagerResized)
{
    // As i3 does: the host's window, once mapped, is given most of the screen; the plug-in's view
    // keeps its own size in the window's corner, and the host's check must look for the page there.
    brevanto::test::XDisplayProbe probe;
    ASSERT_TRUE (probe.isOpen());
    const juce::Rectangle<int> tile { 2, 18, 1276, 1004 };

    for (const juce::String mode : { "embedded", "screencast" })
    {
        SCOPED_TRACE (mode.toStdString());
        ::setenv ("BREVANTO_WEBVIEW_MODE", mode.toRawUTF8(), 1);
        const auto screenshot = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts/host-editor-tiled-" + mode + ".png");
        screenshot.deleteFile();

        juce::ChildProcess host;
        ASSERT_TRUE (host.start (juce::StringArray { BREVANTO_TEST_HOST, "--editor", "--plugin", BREVANTO_TEST_BUNDLE,
                                                     "--screenshot", screenshot.getFullPathName() }));
        ::unsetenv ("BREVANTO_WEBVIEW_MODE");

        ::Window window = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (host.isRunning() && (window = topLevelWindowOfAChild (probe.get())) == 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
        ASSERT_NE (window, 0u) << host.readAllProcessOutput();
        XMoveResizeWindow (probe.get(), window, tile.getX(), tile.getY(), (unsigned) tile.getWidth(), (unsigned) tile.getHeight());
        XSync (probe.get(), 0);

        const auto output = host.readAllProcessOutput();
        ASSERT_TRUE (host.waitForProcessToFinish (60000));
        EXPECT_EQ (host.getExitCode(), 0u) << output;
        // The window had its new size when the page was looked for; the page was found in it.
        EXPECT_TRUE (output.contains ("Window:     1276 x 1004")) << output;
        EXPECT_TRUE (output.contains ("Editor:     460 x 424, not resizable")) << output;
        EXPECT_TRUE (output.contains ("Page:       on screen")) << output;
        EXPECT_TRUE (output.contains ("Mode:       " + mode + " ")) << output;

        // The picture is of the page, not of the empty rest of the window.
        const auto picture = juce::ImageFileFormat::loadFrom (screenshot);
        ASSERT_TRUE (picture.isValid()) << output;
        EXPECT_EQ (picture.getWidth(), 460);
        EXPECT_EQ (picture.getHeight(), 424);
        const auto seen = shares (picture);
        EXPECT_GT (seen.light, 0.10) << "light " << seen.light;
        EXPECT_GT (seen.magenta, 0.005) << "magenta " << seen.magenta;
    }
}
