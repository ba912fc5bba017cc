#pragma once

// What the tests of the real editor and its page in Chromium share: a home (and so a browser
// profile) of the test's own, the log of page messages, the display seen from the test's own
// connections, and the page asked for text of its own.

#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include "platform/browser/ChromiumSession.h"
#include "platform/MessagePump.h"

#include "support/LiveProcesses.h"
#include "support/XDisplayProbe.h"

#include "EditorSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace brevanto::test
{

inline const bool displayPrepared = (brevanto::testing::prepareBareDisplay(), true);

/** Keeps every log line, in order. */
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override { lines.add (message); }
    bool contains (const juce::String& prefix) const
    {
        for (auto& l : lines)
            if (l.startsWith (prefix))
                return true;
        return false;
    }
    int count (const juce::String& prefix) const
    {
        int n = 0;
        for (auto& l : lines)
            n += l.startsWith (prefix) ? 1 : 0;
        return n;
    }
    juce::StringArray lines;
};

/** The line the editor logs when the page answers the state it was given with the size it shows. */
inline const juce::String stateShownLine = "Received message: {\"screenSize\"";

class EditorPageFixture : public ::testing::Test
{
protected:
    /** The web view's mode forced for the test ("embedded" or "screencast"); null for the one the
        display gives, as a user gets it. */
    virtual const char* forcedMode() const { return nullptr; }

    void SetUp() override
    {
        if (forcedMode() != nullptr)
            ::setenv ("BREVANTO_WEBVIEW_MODE", forcedMode(), 1);
        else
            ::unsetenv ("BREVANTO_WEBVIEW_MODE");
        ASSERT_TRUE (probe.isOpen());
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        juce::Logger::setCurrentLogger (&log);
    }

    void TearDown() override
    {
        ::unsetenv ("BREVANTO_WEBVIEW_MODE");
        juce::Logger::setCurrentLogger (nullptr);
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    /** Whether the page is expected in a window of its own: on a display, unless the screencast is forced. */
    bool embedded() const { return forcedMode() == nullptr || juce::String (forcedMode()) != "screencast"; }

    /** What the screen shows where the editor is: the embedded page is a window of its own,
        which a snapshot of the editor's components does not hold. */
    juce::Image onScreen (juce::Component& editor) { return probe.grab (editor.getScreenBounds()); }

    void saveScreenshot (juce::Component& editor, const juce::String& name)
    {
        const auto image = onScreen (editor);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts").getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    static QuenbyWebBrowserComponent& webViewOf (juce::Component& editor)
    {
        return *static_cast<QuenbyWebBrowserComponent*> (editor.getChildComponent (0));
    }

    /** Asks the page for text of its own; the answer comes back as a page message the editor ignores. */
    juce::String pageText (juce::Component& editor, const juce::String& expression)
    {
        const auto marker = "probe" + juce::String (++probes);
        webViewOf (editor).evaluateJavascript ("sendJUCEMessage(JSON.stringify({ '" + marker + "': String(" + expression + ") }))");
        const auto prefix = "Received message: {\"" + marker + "\":";
        if (! brevanto::testing::pumpUntil ([&] { return log.contains (prefix); }, 10000))
            return {};
        for (auto& l : log.lines)
            if (l.startsWith (prefix))
                return juce::JSON::parse (l.fromFirstOccurrenceOf ("Received message: ", false, false))[marker.toRawUTF8()].toString();
        return {};
    }

    /** The windows of the profile's browser processes inside the editor's native window. */
    std::vector<::Window> pageWindowsIn (juce::Component& editor)
    {
        std::vector<::Window> found;
        for (auto pid : liveProcessesMentioning (profile()))
            for (auto w : probe.windowsOfProcessUnder ((::Window) (std::uintptr_t) editor.getWindowHandle(), pid))
                found.push_back (w);
        return found;
    }

    /** In embedded mode, exactly one of the browser's windows is inside the editor, filling it;
        by screencast, none. */
    void expectPageWindowFills (juce::Component& editor)
    {
        const auto windows = pageWindowsIn (editor);
        if (! embedded())
        {
            EXPECT_TRUE (windows.empty());
            return;
        }
        ASSERT_EQ (windows.size(), 1u);
        EXPECT_EQ (probe.sizeOf (windows.front()).withZeroOrigin(), editor.getLocalBounds());
    }

    /** No window of the browser's processes (those running now, and those given) was ever mapped
        as a top-level window of its own. */
    void expectNoBrowserWindowMappedAtTop (std::set<pid_t> browserProcesses = {})
    {
        for (auto pid : liveProcessesMentioning (profile()))
            browserProcesses.insert (pid);
        const auto mapped = topLevelMaps.processesMapped();
        for (auto pid : browserProcesses)
            EXPECT_EQ (mapped.count (pid), 0u) << "a window of browser process " << pid << " was mapped at the top";
    }

    /** A window as a failure message names it: its process, class, size, and where it is. */
    juce::String describe (::Window window, juce::Component* editor = nullptr)
    {
        if (window == 0)
            return "no window";
        if (window == 1)
            return "the window under the pointer (PointerRoot)";
        const auto area = probe.sizeOf (window);
        auto text = "window 0x" + juce::String::toHexString ((juce::int64) window) + " of process "
                    + juce::String (processOfWindow (probe.get(), window)) + " (class \"" + classOfWindow (probe.get(), window)
                    + "\", " + juce::String (area.getWidth()) + " x " + juce::String (area.getHeight()) + ")";
        if (editor != nullptr)
        {
            const auto top = (::Window) (std::uintptr_t) editor->getWindowHandle();
            if (window == top)
                text << ", the editor's native window";
            int level = 1;
            for (auto w = parentOf (window); w != 0 && window != top; w = parentOf (w), ++level)
                if (w == top)
                {
                    text << ", " << level << (level == 1 ? " level" : " levels") << " inside the editor's native window";
                    break;
                }
        }
        return text;
    }

    ::Window parentOf (::Window window)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (! XQueryTree (probe.get(), window, &root, &parent, &children, &count))
            return 0;
        if (children != nullptr)
            XFree (children);
        return parent == root ? 0 : parent;
    }

    juce::String profile() const { return home.getChildFile (".config/YourCompany/YourPlugin/WebView2Data").getFullPathName(); }

    juce::ScopedJuceInitialiser_GUI gui;
    XDisplayProbe probe;
    TopLevelMapWatcher topLevelMaps;
    CapturingLogger log;
    juce::String previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
    juce::File home = juce::File::createTempFile ("home");
    int probes = 0;
};

} // namespace brevanto::test
