// The web view with the real engine, by screencast: Chromium started headless behind the WebView2
// calls, its frames painted by the child window, which forwards the mouse.

#include "editor/QuenbyWebBrowserComponent.h"

#include "platform/browser/BrowserSandbox.h"
#include "platform/browser/ChromiumSession.h"
#include "platform/MessagePump.h"
#include "platform/api/NativePlatform.h"

#include "support/HostWayWithChildren.h"
#include "support/LiveProcesses.h"

#include "support/XDisplayProbe.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <set>
#include <thread>

using namespace brevanto::testing;
using brevanto::test::HostWayWithChildren;

namespace
{

const bool displayPrepared = (prepareBareDisplay(), true);
// These cases watch the frames and the forwarded mouse: the screencast, though a display is there.
const bool screencastForced = (::setenv ("BREVANTO_WEBVIEW_MODE", "screencast", 1), true);

/** Puts the browser in the window, fills it, and shows the window with the page at the path; the
    window is a top-level one, or a child of the native window given, as a plug-in's editor is. */
void showPage (juce::Component& window, QuenbyWebBrowserComponent& browser, const juce::File& file, std::uintptr_t nativeParent = 0)
{
    browser.goToURL (file.getFullPathName());
    window.addAndMakeVisible (browser);
    browser.setBounds (window.getLocalBounds());
    window.addToDesktop (0, reinterpret_cast<void*> (nativeParent));
    window.setVisible (true);
}

/** Whether the middle of the window, as painted now, has the colour (JPEG frames are near it). */
bool showsColourInTheMiddle (juce::Component& window, juce::Colour expected)
{
    const auto colour = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f)
                            .getPixelAt (window.getWidth() / 2, window.getHeight() / 2);
    return std::abs (colour.getRed() - expected.getRed()) < 12 && std::abs (colour.getGreen() - expected.getGreen()) < 12
           && std::abs (colour.getBlue() - expected.getBlue()) < 12;
}

const juce::Colour pageColour (200, 30, 40);

/** A folder holding a stand-in browser: a shell script where the browser is looked for. */
juce::File standInBrowserFolder (const juce::File& parent, const juce::String& script)
{
    const auto folder = parent.getChildFile ("stand-in-" + juce::String::toHexString (script.hashCode()));
    const auto executable = folder.getChildFile ("chromium");
    EXPECT_TRUE (folder.createDirectory());
    EXPECT_TRUE (executable.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n"));
    EXPECT_TRUE (executable.setExecutePermission (true));
    return folder;
}

class ChromiumWebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        top.setBounds (0, 0, 460, 424);
        page.replaceWithText (R"HTML(<!doctype html>
<html><body style="margin:0;background:rgb(200,30,40);width:100vw;height:100vh">
<script>
  sendJUCEMessage('loaded ' + typeof window.chrome.webview.postMessage);
  window.addEventListener('mousedown', e => sendJUCEMessage('down ' + e.clientX + ',' + e.clientY + ' ' + e.button));
  window.addEventListener('mousemove', e => { if (e.buttons & 1) sendJUCEMessage('drag ' + e.clientX + ',' + e.clientY); });
  window.addEventListener('mouseup', e => sendJUCEMessage('up ' + e.clientX + ',' + e.clientY));
  try { window.chrome.webview.postMessage({ notText: 1 }); } catch (e) {}
</script></body></html>)HTML");
    }

    void TearDown() override
    {
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::String profile() const { return home.getChildFile (".config/YourCompany/YourPlugin/WebView2Data").getFullPathName(); }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::String previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
    juce::File home = juce::File::createTempFile ("home");
    juce::File page = home.getChildFile ("fixture.html");
    juce::Component top;
};

} // namespace

TEST_F (ChromiumWebViewTest, ShowsThePageCarriesMessagesBothWaysAndLeavesNoBrowserBehind)
{
    juce::StringArray messages;
    {
        QuenbyWebBrowserComponent browser;
        browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
        showPage (top, browser, page);

        ASSERT_TRUE (pumpUntil ([&] { return messages.contains ("loaded function"); }, 30000)) << messages.joinIntoString ("|");
        EXPECT_GE (brevanto::test::countLiveProcessesMentioning (profile()), 1);
        EXPECT_EQ (messages.size(), 1) << "a message that is not text is not delivered as text";

        // The sandbox is off only where this user cannot have it.
        const auto unsandboxed = brevanto::test::liveProcessesMentioning ("--no-sandbox");
        const auto ours = brevanto::test::liveProcessesMentioning (profile());
        const bool anyOfOursUnsandboxed = std::any_of (ours.begin(), ours.end(), [&] (int pid)
                                                       { return std::find (unsandboxed.begin(), unsandboxed.end(), pid) != unsandboxed.end(); });
        EXPECT_EQ (anyOfOursUnsandboxed,
                   brevanto::platform::browserNeedsNoSandbox (brevanto::platform::sandboxFactsFor (brevanto::platform::findBrowserExecutable ({}))));

        // Scripts run in the current document, in order; their messages come back in order.
        for (int i = 0; i < 20; ++i)
            browser.evaluateJavascript ("sendJUCEMessage('n' + " + juce::String (i) + ")");
        ASSERT_TRUE (pumpUntil ([&] { return messages.contains ("n19"); }, 10000));
        juce::StringArray numbered;
        for (auto& m : messages)
            if (m.startsWith ("n"))
                numbered.add (m);
        ASSERT_EQ (numbered.size(), 20);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ (numbered[i], "n" + juce::String (i));

        // Text that needs escaping survives the trip.
        browser.evaluateJavascript ("sendJUCEMessage(decodeURIComponent('" + juce::URL::addEscapeChars (juce::String::fromUTF8 ("it's \\ \"naïve\" ☃"), true, true) + "'))");
        ASSERT_TRUE (pumpUntil ([&] { return messages.contains (juce::String::fromUTF8 ("it's \\ \"naïve\" ☃")); }, 10000));

        // The page's frames are painted in the editor.
        ASSERT_TRUE (pumpUntil ([&] { return showsColourInTheMiddle (top, pageColour); }, 15000)) << "no frame of the page was painted";

        // Mouse input over the web view reaches the page at the same coordinates.
        auto* peer = top.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto send = [&] (juce::Point<float> at, juce::ModifierKeys mods)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        send ({ 100.0f, 120.0f }, {});
        send ({ 100.0f, 120.0f }, left);
        send ({ 140.0f, 150.0f }, left);
        send ({ 140.0f, 150.0f }, {});
        ASSERT_TRUE (pumpUntil ([&] { return messages.contains ("up 140,150"); }, 10000)) << messages.joinIntoString ("|");
        EXPECT_TRUE (messages.contains ("down 100,120 0"));
        EXPECT_TRUE (messages.contains ("drag 140,150"));
    }

    // The last reference to the controller went with the component: so did the browser.
    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (profile()), 0);
}

TEST_F (ChromiumWebViewTest, ASlowBrowserLoadsThePageWithItsScriptsAndShowsItOnceLoaded)
{
    // The browser's renderer starts late: a navigation made before it has taken the binding and
    // the document scripts would load a page that cannot talk. It answers no picture asked for
    // during a navigation and sends no screencast frame for a page that does not change: the
    // view must ask again when the document has loaded.
    ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", BREVANTO_FAKE_BROWSER_FOLDER, 1);
    {
        juce::StringArray messages;
        QuenbyWebBrowserComponent browser;
        browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
        showPage (top, browser, page);

        EXPECT_TRUE (pumpUntil ([&] { return showsColourInTheMiddle (top, pageColour); }, 10000)) << "the loaded page was never shown";
        EXPECT_EQ (messages.joinIntoString ("|"), "ready") << "the page loaded without its binding or scripts";
    }
    ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
}

TEST_F (ChromiumWebViewTest, WithoutABrowserTheComponentStaysStalled)
{
    ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", home.getChildFile ("nowhere").getFullPathName().toRawUTF8(), 1);
    QuenbyWebBrowserComponent browser;
    showPage (top, browser, page);
    pumpFor (1500);
    ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    EXPECT_FALSE (browser.isWebViewLive());
    EXPECT_EQ (top.getNumChildComponents(), 2) << "the child window was made all the same";
}

TEST_F (ChromiumWebViewTest, TwoViewsShareOneBrowserEachWithItsOwnPageMessagesAndFrames)
{
    // Two editors of one user: one profile folder, which Chromium lets only one process use.
    auto otherPage = home.getChildFile ("other.html");
    otherPage.replaceWithText (page.loadFileAsString().replace ("rgb(200,30,40)", "rgb(30,60,210)"));

    struct View
    {
        juce::Component top;
        QuenbyWebBrowserComponent browser;
        juce::StringArray messages;
    };
    std::vector<std::unique_ptr<View>> views;
    for (auto* file : { &page, &otherPage })
    {
        auto view = std::make_unique<View>();
        auto* raw = view.get();
        raw->browser.onMessageReceived = [raw] (const juce::String& m) { raw->messages.add (m); };
        raw->top.setBounds (static_cast<int> (views.size()) * 500, 0, 460, 424);
        showPage (raw->top, raw->browser, *file);
        views.push_back (std::move (view));
    }

    ASSERT_TRUE (pumpUntil ([&] { return views[0]->messages.contains ("loaded function") && views[1]->messages.contains ("loaded function"); }, 30000))
        << views[0]->messages.joinIntoString ("|") << " / " << views[1]->messages.joinIntoString ("|");
    EXPECT_TRUE (views[0]->browser.isWebViewLive());
    EXPECT_TRUE (views[1]->browser.isWebViewLive());
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 1);

    // Each view's scripts run in its own page, and only its own page's messages reach it.
    for (int i = 0; i < 10; ++i)
    {
        views[0]->browser.evaluateJavascript ("sendJUCEMessage('first' + " + juce::String (i) + ")");
        views[1]->browser.evaluateJavascript ("sendJUCEMessage('second' + " + juce::String (i) + ")");
    }
    ASSERT_TRUE (pumpUntil ([&] { return views[0]->messages.contains ("first9") && views[1]->messages.contains ("second9"); }, 10000));
    for (auto& m : views[0]->messages)
        EXPECT_FALSE (m.startsWith ("second")) << m;
    for (auto& m : views[1]->messages)
        EXPECT_FALSE (m.startsWith ("first")) << m;

    // Each paints its own page's frames.
    EXPECT_TRUE (pumpUntil ([&]
    {
        return showsColourInTheMiddle (views[0]->top, pageColour) && showsColourInTheMiddle (views[1]->top, juce::Colour (30, 60, 210));
    }, 15000));

    // The first closes; the second goes on in the same browser.
    views.erase (views.begin());
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 1);
    views[0]->browser.evaluateJavascript ("sendJUCEMessage('still here')");
    EXPECT_TRUE (pumpUntil ([&] { return views[0]->messages.contains ("still here"); }, 10000));
    EXPECT_GE (brevanto::test::countLiveProcessesMentioning (profile()), 1);

    views.clear();
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (profile()), 0) << "the browser went with the last view";
}

TEST_F (ChromiumWebViewTest, ChildWindowHandlesAreNeverGivenTwice)
{
    // A controller that outlived its window (the editor closed while the view was being made)
    // keeps that window's handle: it must find nothing, never a newer editor's window.
    top.addToDesktop (0);
    const auto parent = static_cast<HWND> (top.getWindowHandle());
    auto& platform = brevanto::platform::builtInPlatform();

    std::set<HWND> given;
    HWND previous = nullptr;
    for (int i = 0; i < 20; ++i)
    {
        const auto handle = platform.createChildWindow ("static", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent);
        ASSERT_NE (handle, nullptr);
        EXPECT_TRUE (given.insert (handle).second) << "a handle given a second time";
        if (previous != nullptr)
        {
            EXPECT_FALSE (platform.moveWindow (previous, 0, 0, 10, 10, false)) << "an old handle reached a window";
            EXPECT_EQ (platform.dpiForWindow (previous), 0u);
            EXPECT_FALSE (platform.destroyWindow (previous));
        }
        EXPECT_TRUE (platform.moveWindow (handle, 0, 0, 10, 10, false));
        EXPECT_TRUE (platform.destroyWindow (handle));
        previous = handle;
    }
    EXPECT_EQ (top.getNumChildComponents(), 0);
}

TEST_F (ChromiumWebViewTest, ABrowserThatDiesWhileSettingUpIsReapedAndTheViewStaysStalled)
{
    // Gone before it read anything, or after the first commands were written to it.
    for (const juce::String script : { "touch \"$HOME/started\"; exit 1", "touch \"$HOME/started\"; sleep 0.3; exit 1" })
    {
        SCOPED_TRACE (script);
        const auto started = home.getChildFile ("started");
        started.deleteFile();
        ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", standInBrowserFolder (home, script).getFullPathName().toRawUTF8(), 1);
        {
            juce::Component window;
            window.setBounds (0, 0, 460, 424);
            QuenbyWebBrowserComponent browser;
            showPage (window, browser, page);

            // While the view is still there: its dead browser is not kept (nor left a zombie)
            // by the set-up that was under way.
            EXPECT_TRUE (pumpUntil ([&] { return started.exists() && brevanto::platform::runningBrowserCount() == 0; }, 10000))
                << "browser objects still alive: " << brevanto::platform::runningBrowserCount();
            EXPECT_FALSE (browser.isWebViewLive());
        }
        pumpFor (100);
        ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    }
}

TEST_F (ChromiumWebViewTest, ABrowserThatStopsReadingCountsAsDeadAndHoldsNoWriterForGood)
{
    const auto folder = standInBrowserFolder (home, "exec sleep 120");
    auto session = brevanto::platform::ChromiumSession::launch (folder.getChildFile ("chromium"), home.getChildFile ("profile"));
    ASSERT_NE (session, nullptr);
    const auto pid = session->processId();
    bool closedHeard = false;
    session->onClosed = [&] (const juce::String&) { closedHeard = true; };

    // Without a deadline the writes below wait for good; the watchdog ends the stand-in then,
    // so that the test can report it rather than hang.
    std::atomic<bool> finished { false };
    std::thread watchdog ([&]
    {
        for (int waited = 0; waited < 40000 && ! finished; waited += 50)
            juce::Thread::sleep (50);
        if (! finished)
            ::kill (-pid, SIGKILL);
    });

    const auto start = juce::Time::getMillisecondCounter();
    session->evaluate (juce::String::repeatedString ("x", 16 << 20)); // more than a socket holds
    EXPECT_TRUE (pumpUntil ([&] { return closedHeard; }, 10000)) << "the owner never heard that the browser is gone";
    session->evaluate ("1");
    session.reset(); // closes the page and the browser (Browser.close)
    const auto took = juce::Time::getMillisecondCounter() - start;
    finished = true;
    watchdog.join();

    EXPECT_LT (took, 30000u) << "a write waited for a browser that does not read";
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (home.getChildFile ("profile").getFullPathName()), 0);
}

TEST_F (ChromiumWebViewTest, AnEmbeddedViewWhoseBrowserShowsNoWindowFallsBackToTheScreencastAndTheNextTriesAgain)
{
    // A browser that never makes a window (the stand-in: headless whatever it is asked): after a
    // bounded wait the page is shown by screencast, in a browser of its own, and the reason is
    // logged once. A timeout is not held against the display: the next view tries again.
    struct Log : juce::Logger
    {
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } log;
    juce::Logger::setCurrentLogger (&log);
    ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", BREVANTO_FAKE_BROWSER_FOLDER, 1);
    ::setenv ("BREVANTO_FAKE_BROWSER_WINDOWS", "0", 1);
    ::unsetenv ("BREVANTO_WEBVIEW_MODE"); // the default where a display is there: embedded
    for (int view = 0; view < 2; ++view)
    {
        SCOPED_TRACE (view);
        QuenbyWebBrowserComponent browser;
        showPage (top, browser, page);
        EXPECT_TRUE (pumpUntil ([&] { return showsColourInTheMiddle (top, pageColour); }, 40000)) << "never shown";
        top.removeChildComponent (&browser);
    }
    ::setenv ("BREVANTO_WEBVIEW_MODE", "screencast", 1);
    ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    ::unsetenv ("BREVANTO_FAKE_BROWSER_WINDOWS");
    juce::Logger::setCurrentLogger (nullptr);

    juce::StringArray said;
    for (auto& line : log.lines)
        if (line.startsWith ("Web view: the page is shown by screencast"))
            said.add (line);
    ASSERT_EQ (said.size(), 2) << log.lines.joinIntoString ("\n");
    for (auto& line : said)
        EXPECT_TRUE (line.contains ("showed no window")) << line;
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
}

namespace
{
/** The stand-in browser's windows viewable inside the component's native window: its pages' own. */
size_t pageWindowsInside (juce::Component& component, const juce::String& profile)
{
    brevanto::test::XDisplayProbe probe;
    size_t found = 0;
    for (auto pid : brevanto::test::liveProcessesMentioning (profile))
        found += probe.windowsOfProcessUnder ((::Window) (std::uintptr_t) component.getWindowHandle(), pid).size();
    return found;
}

struct WebViewLog : juce::Logger
{
    WebViewLog() { juce::Logger::setCurrentLogger (this); }
    ~WebViewLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray fallbacks() const
    {
        juce::StringArray said;
        for (auto& line : lines)
            if (line.startsWith ("Web view: the page is shown by screencast"))
                said.add (line);
        return said;
    }
    juce::StringArray lines;
};

/** The stand-in browser for one case, with the embedded mode (the default on a display). */
struct EmbeddedStandIn
{
    explicit EmbeddedStandIn (const juce::File& folder, const char* windows = nullptr)
    {
        ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.getFullPathName().toRawUTF8(), 1);
        if (windows != nullptr)
            ::setenv ("BREVANTO_FAKE_BROWSER_WINDOWS", windows, 1);
        ::unsetenv ("BREVANTO_WEBVIEW_MODE");
    }
    ~EmbeddedStandIn()
    {
        ::setenv ("BREVANTO_WEBVIEW_MODE", "screencast", 1);
        ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
        ::unsetenv ("BREVANTO_FAKE_BROWSER_WINDOWS");
    }
};
} // namespace

TEST_F (ChromiumWebViewTest, ASecondViewWhoseWindowComesTooLateFallsBackAloneOnceAndTheFirstStaysEmbedded)
{
    // The stand-in makes its app window and the first page's window, never the second's.
    WebViewLog log;
    EmbeddedStandIn standIn (juce::File (BREVANTO_FAKE_BROWSER_FOLDER), "2");
    {
        QuenbyWebBrowserComponent first;
        showPage (top, first, page);
        ASSERT_TRUE (pumpUntil ([&] { return pageWindowsInside (top, profile()) == 1; }, 20000))
            << log.lines.joinIntoString ("\n");

        juce::Component secondTop;
        secondTop.setBounds (500, 0, 460, 424);
        QuenbyWebBrowserComponent second;
        showPage (secondTop, second, page);
        EXPECT_TRUE (pumpUntil ([&] { return showsColourInTheMiddle (secondTop, pageColour); }, 40000)) << "never shown";
        ASSERT_EQ (log.fallbacks().size(), 1) << log.lines.joinIntoString ("\n");
        EXPECT_TRUE (log.fallbacks()[0].contains ("window for a page did not appear")) << log.fallbacks()[0];

        // The fallback has a browser of its own, and nothing starts again by itself.
        EXPECT_EQ (brevanto::platform::runningBrowserCount(), 2);
        const auto linesBefore = log.lines.size();
        pumpFor (1500);
        EXPECT_EQ (brevanto::platform::runningBrowserCount(), 2);
        EXPECT_EQ (log.lines.size(), linesBefore) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (pageWindowsInside (top, profile()), 1u) << "the first view left its window";
        EXPECT_TRUE (second.isWebViewLive());
        EXPECT_TRUE (first.isWebViewLive());
        top.removeChildComponent (&first);
    }
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (profile()), 0);
}

TEST_F (ChromiumWebViewTest, AnEmbeddedBrowserThatExitsAtStartFallsBackToAScreencastSayingWhy)
{
    // As a browser that cannot open the display does: embedded, it exits at once; headless, it runs.
    WebViewLog log;
    const auto folder = standInBrowserFolder (home, "case \"$*\" in *--app=*) exit 1;; esac\nexec \""
                                                        + juce::String (BREVANTO_FAKE_BROWSER_FOLDER) + "/chromium\" \"$@\"");
    EmbeddedStandIn standIn (folder);
    {
        QuenbyWebBrowserComponent browser;
        showPage (top, browser, page);
        EXPECT_TRUE (pumpUntil ([&] { return showsColourInTheMiddle (top, pageColour); }, 20000)) << "never shown";
        ASSERT_EQ (log.fallbacks().size(), 1) << log.lines.joinIntoString ("\n");
        EXPECT_TRUE (log.fallbacks()[0].contains ("exited with status 1")) << log.fallbacks()[0];
        top.removeChildComponent (&browser);
    }
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
}

namespace
{
/** Holds a process folder's lock, as the host process whose browser uses the folder does. */
struct HeldLock
{
    explicit HeldLock (const juce::File& folder)
        : fd (::open (folder.getSiblingFile (folder.getFileName() + ".lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { ::close (fd); }
    int fd;
};
} // namespace

TEST_F (ChromiumWebViewTest, EachProcessKeepsItsBrowserInAFolderOfItsOwnGoneWithItAndThoseOfEndedProcessesGoToo)
{
    // Chromium hands whatever a second browser of one profile folder is asked to do over to the
    // first: two host processes must never share one. A folder is in use while its lock is held;
    // folders left by processes that ended (a host that crashed) are removed when a browser is
    // next started, whatever their names say; others' are left alone.
    const juce::File userData (profile());
    ASSERT_TRUE (userData.createDirectory());
    const auto startTime = [] (int pid) { return brevanto::test::processStatFields (pid)[19]; }; // since boot
    struct Folder
    {
        juce::String name;
        bool locked; // its browser lives
    };
    const Folder others[] = {
        { "process-999999999-1-embedded", false },                                    // a process that is gone
        { "process-1-0-screencast", false },                                          // an id given to another process since
        { "process-1-" + startTime (1) + "-embedded", false },                        // a process still running, its browser gone
        { "process-1-" + startTime (1) + "-screencast", true },                       // one whose browser lives (or its id in another PID namespace)
        { "process-" + juce::String (::getpid()) + "-" + startTime (::getpid()) + "-embedded", true }, // this one's other mode
    };
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (auto& folder : others)
    {
        ASSERT_TRUE (userData.getChildFile (folder.name).getChildFile ("Local State").create().wasOk());
        if (folder.locked)
            locks.push_back (std::make_unique<HeldLock> (userData.getChildFile (folder.name)));
    }
    ASSERT_TRUE (userData.getChildFile ("Default").getChildFile ("Local State").create().wasOk()); // not a process folder
    ASSERT_TRUE (userData.getChildFile ("process-2-2-embedded.lock").create().wasOk());              // a lock whose folder went

    ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", BREVANTO_FAKE_BROWSER_FOLDER, 1);
    const auto own = userData.getChildFile ("process-" + juce::String (::getpid()) + "-" + startTime (::getpid()) + "-screencast");
    {
        juce::StringArray messages;
        QuenbyWebBrowserComponent browser;
        browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
        showPage (top, browser, page);
        ASSERT_TRUE (pumpUntil ([&] { return messages.contains ("ready"); }, 20000)) << messages.joinIntoString ("|");

        EXPECT_TRUE (own.isDirectory());
        EXPECT_EQ (brevanto::test::countLiveProcessesMentioning ("--user-data-dir=" + own.getFullPathName()), 1);
        for (auto& folder : others)
            EXPECT_EQ (userData.getChildFile (folder.name).exists(), folder.locked) << folder.name;
        EXPECT_TRUE (userData.getChildFile ("Default").exists());
        EXPECT_FALSE (userData.getChildFile ("process-2-2-embedded.lock").exists());
        top.removeChildComponent (&browser);
    }
    ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    EXPECT_FALSE (own.exists()) << "the folder went with its browser";
    EXPECT_FALSE (own.getSiblingFile (own.getFileName() + ".lock").exists());
}

TEST_F (ChromiumWebViewTest, ALiveProfileOfAHostInAnotherPidNamespaceIsNeverRemoved)
{
    // Another host sharing this user-data folder from PID (and user and mount) namespaces of its
    // own, as a host in a container does: its folder is named after its own ids (process 1 there),
    // which name another process here.
    const auto unshare = [] (const juce::StringArray& command)
    {
        juce::StringArray full { "/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc" };
        full.addArray (command);
        return full;
    };
    {
        juce::ChildProcess probe;
        if (! probe.start (unshare ({ "/bin/true" }), 0) || ! probe.waitForProcessToFinish (10000) || probe.getExitCode() != 0)
            GTEST_SKIP() << "no namespaces can be made here";
    }
    const juce::File userData (profile());
    ASSERT_TRUE (userData.createDirectory());
    const auto running = home.getChildFile ("other-running"), release = home.getChildFile ("other-release");
    const auto fake = juce::File (BREVANTO_FAKE_BROWSER_FOLDER).getChildFile ("chromium");
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (unshare ({ BREVANTO_PROFILE_HOLDER, fake.getFullPathName(), userData.getFullPathName(),
                                         running.getFullPathName(), release.getFullPathName() }),
                             juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    ASSERT_TRUE (pumpUntil ([&] { return running.exists() || ! other.isRunning(); }, 30000) && running.exists())
        << other.readAllProcessOutput();
    const auto folders = userData.findChildFiles (juce::File::findDirectories, false, "process-*");
    ASSERT_EQ (folders.size(), 1);
    const auto otherFolder = folders[0];

    // This process starts a browser in the same user-data folder, which clears out folders left
    // behind first.
    ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", BREVANTO_FAKE_BROWSER_FOLDER, 1);
    {
        juce::StringArray messages;
        QuenbyWebBrowserComponent browser;
        browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
        showPage (top, browser, page);
        ASSERT_TRUE (pumpUntil ([&] { return messages.contains ("ready"); }, 20000)) << messages.joinIntoString ("|");
        EXPECT_TRUE (otherFolder.isDirectory()) << otherFolder.getFileName() << " was removed while its browser lives";
        EXPECT_EQ (brevanto::test::countLiveProcessesMentioning ("--user-data-dir=" + otherFolder.getFullPathName()), 1);
        top.removeChildComponent (&browser);
    }
    ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");

    ASSERT_TRUE (release.create().wasOk());
    EXPECT_TRUE (other.waitForProcessToFinish (30000));
    EXPECT_EQ (other.getExitCode(), 0u);
    EXPECT_FALSE (otherFolder.exists()) << "its own host removes it as its browser closes";
}

namespace
{
/** A window of a host that holds the editor's window, and what the screen shows. */
struct HostWindow
{
    HostWindow()
    {
        auto* screen = xcb_setup_roots_iterator (xcb_get_setup (connection.get())).data;
        root = screen->root;
        window = xcb_generate_id (connection.get());
        xcb_create_window (connection.get(), XCB_COPY_FROM_PARENT, window, root, 0, 0, 460, 424, 0,
                           XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        setMapped (true);
    }

    /** As a host hides and shows a plug-in's window: the plug-in is told nothing. */
    void setMapped (bool mapped)
    {
        if (mapped)
            xcb_map_window (connection.get(), window);
        else
            xcb_unmap_window (connection.get(), window);
        std::free (xcb_get_input_focus_reply (connection.get(), xcb_get_input_focus (connection.get()), nullptr)); // a round trip: done
    }

    /** The colour on screen at a point of the root window (a 24-bit display). */
    juce::Colour colourAt (int x, int y)
    {
        juce::Colour colour;
        if (auto* image = xcb_get_image_reply (connection.get(), xcb_get_image (connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root, (int16_t) x, (int16_t) y, 1, 1, ~0u), nullptr))
        {
            if (xcb_get_image_data_length (image) >= 3)
            {
                const auto* bgr = xcb_get_image_data (image);
                colour = juce::Colour (bgr[2], bgr[1], bgr[0]);
            }
            std::free (image);
        }
        return colour;
    }

    std::unique_ptr<xcb_connection_t, void (*) (xcb_connection_t*)> connection { xcb_connect (nullptr, nullptr), xcb_disconnect };
    xcb_window_t root = 0, window = 0;
};

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 12 && std::abs (a.getGreen() - b.getGreen()) < 12 && std::abs (a.getBlue() - b.getBlue()) < 12;
}
} // namespace

TEST_F (ChromiumWebViewTest, AViewThatCannotBeSeenDrawsNothingAndShowsItsCurrentStateOnceSeenAgain)
{
    // The page counts its animation frames; the editor, in its window, sits in a host's window.
    // Hidden (the host unmaps its window, the editor's own window is hidden, or the editor in it),
    // the page must stop drawing; a change made meanwhile must be on screen once shown again.
    page.replaceWithText (R"HTML(<!doctype html>
<html><body style="margin:0;background:rgb(200,30,40);width:100vw;height:100vh">
<script>
  let frames = 0;
  (function count() { ++frames; requestAnimationFrame(count); })();
  window.report = () => sendJUCEMessage('frames ' + frames);
  sendJUCEMessage('loaded');
</script></body></html>)HTML");
    const juce::Colour changedColour (30, 60, 210);

    struct Way
    {
        const char* name;
        std::function<void (HostWindow&, juce::Component& window, juce::Component& editor, bool shown)> show;
    };
    const Way ways[] = {
        { "the host's window unmapped", [] (HostWindow& host, juce::Component&, juce::Component&, bool shown) { host.setMapped (shown); } },
        { "the editor's window hidden", [] (HostWindow&, juce::Component& window, juce::Component&, bool shown) { window.setVisible (shown); } },
        { "the editor hidden in its window", [] (HostWindow&, juce::Component&, juce::Component& editor, bool shown) { editor.setVisible (shown); } },
    };

    for (const char* mode : { "screencast", "embedded" })
    {
        SCOPED_TRACE (mode);
        ::setenv ("BREVANTO_WEBVIEW_MODE", mode, 1);
        {
            HostWindow host;
            juce::StringArray messages;
            juce::Component editor;
            QuenbyWebBrowserComponent browser;
            browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
            browser.goToURL (page.getFullPathName());
            top.addAndMakeVisible (editor);
            editor.setBounds (top.getLocalBounds());
            editor.addAndMakeVisible (browser);
            browser.setBounds (editor.getLocalBounds());
            top.addToDesktop (0, reinterpret_cast<void*> (static_cast<std::uintptr_t> (host.window)));
            top.setVisible (true);

            const auto middle = [&] { return host.colourAt (230, 212); };
            ASSERT_TRUE (pumpUntil ([&] { return messages.contains ("loaded") && near (middle(), pageColour); }, 30000))
                << messages.joinIntoString ("|");
            // Painted by the editor by screencast; embedded, the browser's own window shows it.
            ASSERT_EQ (showsColourInTheMiddle (top, pageColour), juce::String (mode) == "screencast");

            const auto framesNow = [&]
            {
                messages.clear();
                browser.evaluateJavascript ("report()");
                if (! pumpUntil ([&] { return ! messages.isEmpty(); }, 20000)) // a busy machine delays a hidden page
                    return -1;
                return messages[0].fromFirstOccurrenceOf ("frames ", false, false).getIntValue();
            };

            for (auto& way : ways)
            {
                SCOPED_TRACE (way.name);
                const auto colourBefore = middle();

                way.show (host, top, editor, false);
                pumpFor (1000);
                const auto hiddenAt = framesNow();
                pumpFor (1000);
                const auto hiddenLater = framesNow();
                EXPECT_GT (hiddenAt, 0);
                EXPECT_EQ (hiddenLater, hiddenAt) << "the hidden page kept drawing";

                // A change from the host while hidden: the page's scripts still run.
                const auto next = near (colourBefore, changedColour) ? pageColour : changedColour;
                browser.evaluateJavascript ("document.body.style.background = '#" + next.toDisplayString (false) + "'");

                way.show (host, top, editor, true);
                EXPECT_TRUE (pumpUntil ([&] { return near (middle(), next); }, 20000)) << "the change is not on screen";
                pumpFor (300);
                EXPECT_GT (framesNow(), hiddenLater + 5) << "shown again, the page does not draw";
            }
            top.removeChildComponent (&editor);
            top.removeFromDesktop();
        }
        EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    }
    ::setenv ("BREVANTO_WEBVIEW_MODE", "screencast", 1);
}

TEST_F (ChromiumWebViewTest, AHiddenPageHasABlankTabOfItsOwnThatGoesWhenItIsShownOrClosedAndLeavesOtherPagesAlone)
{
    // Two pages of one browser; the second one counts the browser's pages.
    using brevanto::platform::ChromiumSession;
    const auto executable = brevanto::platform::findBrowserExecutable ({});
    auto first = ChromiumSession::launch (executable, home.getChildFile ("profile"));
    auto second = ChromiumSession::launch (executable, home.getChildFile ("profile"));
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    int attached = 0;
    first->attach (460, 424, 1.0, [&] (bool ok) { attached += ok ? 1 : 0; });
    second->attach (460, 424, 1.0, [&] (bool ok) { attached += ok ? 1 : 0; });
    ASSERT_TRUE (pumpUntil ([&] { return attached == 2; }, 30000));

    const auto pages = [&]
    {
        int count = -1;
        second->send ("Target.getTargets", {}, [&] (const juce::var& result, bool ok)
        {
            count = 0;
            if (auto* infos = result.getProperty ("targetInfos", {}).getArray(); ok && infos != nullptr)
                for (auto& info : *infos)
                    count += info.getProperty ("type", {}).toString() == "page" ? 1 : 0;
        });
        pumpUntil ([&] { return count >= 0; }, 10000);
        return count;
    };
    const auto pagesAtFirst = pages();
    ASSERT_GE (pagesAtFirst, 2);
    const auto pagesBecome = [&] (int expected) { return pumpUntil ([&] { return pages() == expected; }, 10000); };

    first->setVisible (false);
    EXPECT_TRUE (pagesBecome (pagesAtFirst + 1)) << "no blank tab in front of the hidden page";
    first->setVisible (true);
    EXPECT_TRUE (pagesBecome (pagesAtFirst)) << "the blank tab stayed when the page was shown";

    // Hidden and shown again before the blank tab is there, then hidden for good and closed.
    first->setVisible (false);
    first->setVisible (true);
    first->setVisible (false);
    EXPECT_TRUE (pagesBecome (pagesAtFirst + 1));
    first->close();
    EXPECT_TRUE (pagesBecome (pagesAtFirst - 1)) << "the closed page's blank tab stayed";
    EXPECT_TRUE (second->isOpen());

    first.reset();
    second.reset();
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
}

namespace
{
/** When a process ended, as a thread of its own sees it through a pidfd. */
class EndWatch
{
public:
    explicit EndWatch (pid_t pid) : fd (static_cast<int> (::syscall (SYS_pidfd_open, pid, 0)))
    {
        thread = std::thread ([this]
        {
            pollfd ended { fd, POLLIN, 0 };
            while (! stop && ::poll (&ended, 1, 50) <= 0) {}
            endedAt = juce::Time::getMillisecondCounterHiRes();
        });
    }

    ~EndWatch()
    {
        stop = true;
        thread.join();
        ::close (fd);
    }

    /** When it ended, in juce::Time::getMillisecondCounterHiRes's terms; 0 if not yet. */
    double waitForEnd (int timeoutMs)
    {
        for (int waited = 0; endedAt == 0 && waited < timeoutMs; waited += 5)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return endedAt;
    }

private:
    int fd;
    std::atomic<bool> stop { false };
    std::atomic<double> endedAt { 0 };
    std::thread thread;
};

/** This process's unreaped children, but for the framework's own: it asks gsettings for the
    desktop's scale, waits 200 ms for it, and leaves it unreaped when it takes longer (a busy
    machine). */
juce::String zombiesOfOurs()
{
    juce::StringArray ours;
    for (const auto& zombie : juce::StringArray::fromLines (brevanto::test::zombieChildren()))
        if (zombie.isNotEmpty() && ! zombie.startsWith ("gsettings "))
            ours.add (zombie);
    return ours.joinIntoString ("\n");
}

juce::StringArray shownAgainLines (const WebViewLog& log)
{
    juce::StringArray said;
    for (auto& line : log.lines)
        if (line.contains ("the page is shown again"))
            said.add (line);
    return said;
}

/** The browser process itself among those that name the folder: the one that is no helper. */
int browserProcessFor (const juce::String& folder)
{
    for (auto pid : brevanto::test::liveProcessesMentioning (folder))
        if (! brevanto::test::commandLineOf (pid).contains ("--type="))
            return pid;
    return 0;
}
} // namespace

TEST_F (ChromiumWebViewTest, AHostThatIgnoresOrReapsItsChildrenClosesItsBrowserAsSoonAsTheBrowserHasGone)
{
    // Its children's exit statuses never reach the web view: closing must still wait no longer
    // than the browser takes to go, and leave nothing behind.
    using Kind = HostWayWithChildren::Kind;
    struct Case
    {
        const char* name;
        Kind way;
        bool chromium; // else the stand-in, which goes at once when asked
    };
    const Case cases[] = {
        { "SIGCHLD ignored, the stand-in", Kind::ignoresSigchld, false },
        { "SA_NOCLDWAIT, the stand-in", Kind::noChildWait, false },
        { "a thread reaps every child, the stand-in", Kind::reapsInAThread, false },
        { "SIGCHLD ignored, Chromium", Kind::ignoresSigchld, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostWayWithChildren host (c.way);
        const auto executable = c.chromium ? brevanto::platform::findBrowserExecutable ({})
                                           : juce::File (BREVANTO_FAKE_BROWSER_FOLDER).getChildFile ("chromium");
        auto session = brevanto::platform::ChromiumSession::launch (executable, home.getChildFile ("profile"));
        ASSERT_NE (session, nullptr);
        bool attached = false;
        session->attach (460, 424, 1.0, [&] (bool ok) { attached = ok; });
        ASSERT_TRUE (pumpUntil ([&] { return attached; }, 30000));

        const auto pid = session->processId();
        EndWatch watch (pid);
        const auto closing = juce::Time::getMillisecondCounterHiRes();
        session.reset(); // the last page: the browser closes with it
        const auto closed = juce::Time::getMillisecondCounterHiRes();
        const auto ended = watch.waitForEnd (10000);
        ASSERT_GT (ended, 0.0) << "the browser never went";
        std::cout << "    " << c.name << ": the browser went " << juce::roundToInt (ended - closing) << " ms after the close began, which returned after "
                  << juce::roundToInt (closed - closing) << " ms" << std::endl;

        // A close that waits for a status that never comes waits its full deadline (2 s) after the browser went.
        EXPECT_LT (closed - ended, 1000.0) << "the close waited on after the browser had gone";
        EXPECT_FALSE (brevanto::test::isLiveProcess (pid));
        EXPECT_EQ (zombiesOfOurs(), "");
        EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
        EXPECT_TRUE (pumpUntil ([&] { return brevanto::test::countLiveProcessesMentioning (home.getChildFile ("profile").getFullPathName()) == 0; }, 10000));
    }
}

TEST_F (ChromiumWebViewTest, ABrowserThatEndsWhileItsPageIsShownIsReapedAndThePageComesBackOnceWithNoStalePixels)
{
    // The stand-in's page is a red picture by screencast; embedded, its page's window is green.
    const juce::Colour standInWindowColour (0x2e, 0x8b, 0x57);
    for (const juce::String mode : { "screencast", "embedded" })
    {
        SCOPED_TRACE (mode);
        WebViewLog log;
        EmbeddedStandIn standIn ((juce::File (BREVANTO_FAKE_BROWSER_FOLDER)));
        ::setenv ("BREVANTO_WEBVIEW_MODE", mode.toRawUTF8(), 1);
        const auto shown = mode == "screencast" ? pageColour : standInWindowColour;
        {
            HostWindow host;
            juce::StringArray messages;
            QuenbyWebBrowserComponent browser;
            browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
            showPage (top, browser, page, host.window);
            const auto middle = [&] { return host.colourAt (230, 212); };

            ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 1 && near (middle(), shown); }, 30000))
                << messages.joinIntoString ("|") << "\n" << log.lines.joinIntoString ("\n");
            const auto first = browserProcessFor (profile());
            ASSERT_GT (first, 0);

            // Killed: reaped at once; its page comes back in a new browser of the same mode, with
            // its scripts (the stand-in's page says "ready" only with the binding and all of them).
            ::kill (first, SIGKILL);
            EXPECT_TRUE (pumpUntil ([&] { return brevanto::test::processStatFields (first).isEmpty(); }, 10000)) << "the killed browser stays a zombie";
            ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 2 && near (middle(), shown); }, 30000))
                << messages.joinIntoString ("|") << "\n" << log.lines.joinIntoString ("\n");
            EXPECT_EQ (messages[1], "ready");
            ASSERT_EQ (shownAgainLines (log).size(), 1) << log.lines.joinIntoString ("\n");
            EXPECT_TRUE (shownAgainLines (log)[0].contains ("signal 9")) << shownAgainLines (log)[0];
            EXPECT_TRUE (log.fallbacks().isEmpty()) << log.lines.joinIntoString ("\n");
            const auto second = browserProcessFor (profile());
            EXPECT_NE (second, first);
            ASSERT_GT (second, 0);

            // It exits by itself, again: nothing of it stays on screen, and it is not started a
            // third time.
            browser.evaluateJavascript ("fakeBrowserExit(3)");
            EXPECT_TRUE (pumpUntil ([&] { return brevanto::test::processStatFields (second).isEmpty(); }, 10000)) << "the browser that exited stays a zombie";
            EXPECT_TRUE (pumpUntil ([&] { return ! near (middle(), shown); }, 10000)) << "the ended browser's pixels stayed on screen";
            pumpFor (1500);
            EXPECT_FALSE (near (middle(), shown));
            EXPECT_EQ (messages.size(), 2) << messages.joinIntoString ("|");
            EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (profile()), 0) << "started again";
            EXPECT_EQ (shownAgainLines (log).size(), 1) << log.lines.joinIntoString ("\n");
            EXPECT_EQ (zombiesOfOurs(), "");
            top.removeChildComponent (&browser);
            top.removeFromDesktop();
        }
        EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    }
}

TEST_F (ChromiumWebViewTest, AKilledChromiumLeavesNoZombieAndItsPageComesBackEmbeddedAndAnswers)
{
    WebViewLog log;
    ::unsetenv ("BREVANTO_WEBVIEW_MODE"); // the default where a display is there: embedded
    {
        HostWindow host;
        juce::StringArray messages;
        QuenbyWebBrowserComponent browser;
        browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
        showPage (top, browser, page, host.window);
        const auto middle = [&] { return host.colourAt (230, 212); };
        const auto loads = [&] { return (int) std::count (messages.begin(), messages.end(), juce::String ("loaded function")); };

        ASSERT_TRUE (pumpUntil ([&] { return loads() == 1 && near (middle(), pageColour); }, 30000)) << messages.joinIntoString ("|");
        const auto killed = browserProcessFor (profile());
        ASSERT_GT (killed, 0);

        ::kill (killed, SIGKILL);
        EXPECT_TRUE (pumpUntil ([&] { return brevanto::test::processStatFields (killed).isEmpty(); }, 10000)) << "the killed browser stays a zombie";
        ASSERT_TRUE (pumpUntil ([&] { return loads() == 2 && near (middle(), pageColour); }, 60000))
            << "the page did not come back: " << messages.joinIntoString ("|") << "\n" << log.lines.joinIntoString ("\n");
        EXPECT_EQ (zombiesOfOurs(), "");
        EXPECT_TRUE (log.fallbacks().isEmpty()) << "shown again by screencast, not embedded: " << log.lines.joinIntoString ("\n");
        EXPECT_EQ (shownAgainLines (log).size(), 1) << log.lines.joinIntoString ("\n");

        browser.evaluateJavascript ("sendJUCEMessage('answers again')");
        EXPECT_TRUE (pumpUntil ([&] { return messages.contains ("answers again"); }, 20000)) << messages.joinIntoString ("|");
        top.removeChildComponent (&browser);
        top.removeFromDesktop();
    }
    ::setenv ("BREVANTO_WEBVIEW_MODE", "screencast", 1);
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    EXPECT_TRUE (pumpUntil ([&] { return brevanto::test::countLiveProcessesMentioning (profile()) == 0; }, 10000));
}

TEST_F (ChromiumWebViewTest, NothingOfChromiumStaysOutsideItsFolderOrOutlivesItsClose)
{
    // Chromium writes its crash reports' settings in the user's configuration folder, and its
    // crash handler forks itself away from the browser. The user's home here is the test's own.
    for (const char* mode : { "screencast", "embedded" })
    {
        SCOPED_TRACE (mode);
        ::setenv ("BREVANTO_WEBVIEW_MODE", mode, 1);
        {
            juce::StringArray messages;
            QuenbyWebBrowserComponent browser;
            browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
            showPage (top, browser, page);
            ASSERT_TRUE (pumpUntil ([&] { return messages.contains ("loaded function"); }, 30000)) << messages.joinIntoString ("|");

            // Whatever runs of it (a crash handler too) is this process's descendant.
            for (auto pid : brevanto::test::liveProcessesMentioning (home.getFullPathName()))
            {
                int ancestor = pid;
                while (ancestor > 1 && ancestor != (int) ::getpid())
                    ancestor = brevanto::test::processStatFields (ancestor)[1].getIntValue();
                EXPECT_EQ (ancestor, (int) ::getpid()) << brevanto::test::commandLineOf (pid).substring (0, 200) << " runs outside this process's tree";
            }
            top.removeChildComponent (&browser);
        }
        EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
        EXPECT_TRUE (pumpUntil ([&] { return brevanto::test::countLiveProcessesMentioning (home.getFullPathName()) == 0; }, 5000))
            << brevanto::test::commandLineOf (brevanto::test::liveProcessesMentioning (home.getFullPathName()).front()).substring (0, 200);

        // Only the page and the (emptied) user-data folder are left in the home, and what this
        // program writes itself (the framework asks gsettings for the desktop's look: dconf).
        juce::StringArray left;
        const auto ours = home.getChildFile (".cache/dconf");
        for (const auto& entry : home.findChildFiles (juce::File::findFilesAndDirectories, true))
            if (entry != page && ! juce::File (profile()).isAChildOf (entry) && entry != juce::File (profile())
                && entry != ours && ! entry.isAChildOf (ours) && ! ours.isAChildOf (entry))
                left.add (entry.getRelativePathFrom (home));
        EXPECT_TRUE (left.isEmpty()) << left.joinIntoString ("\n");
        EXPECT_FALSE (home.getChildFile (".config/chromium").exists());
    }
    ::setenv ("BREVANTO_WEBVIEW_MODE", "screencast", 1);
}

TEST_F (ChromiumWebViewTest, APageWhoseBrowserEndsAndCannotBeEmbeddedAgainIsShownAgainByScreencast)
{
    // The stand-in runs embedded once; started embedded again, it exits at once.
    WebViewLog log;
    const auto folder = standInBrowserFolder (home, "case \"$*\" in *--app=*) [ -e \"$HOME/embedded-once\" ] && exit 1; touch \"$HOME/embedded-once\";; esac\nexec \""
                                                        + juce::String (BREVANTO_FAKE_BROWSER_FOLDER) + "/chromium\" \"$@\"");
    EmbeddedStandIn standIn (folder);
    {
        juce::StringArray messages;
        QuenbyWebBrowserComponent browser;
        browser.onMessageReceived = [&] (const juce::String& m) { messages.add (m); };
        showPage (top, browser, page);
        ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 1 && pageWindowsInside (top, profile()) == 1; }, 30000))
            << messages.joinIntoString ("|") << "\n" << log.lines.joinIntoString ("\n");
        const auto embedded = browserProcessFor (profile());
        ASSERT_GT (embedded, 0);

        ::kill (embedded, SIGKILL);
        EXPECT_TRUE (pumpUntil ([&] { return messages.size() == 2 && showsColourInTheMiddle (top, pageColour); }, 40000))
            << messages.joinIntoString ("|") << "\n" << log.lines.joinIntoString ("\n");
        EXPECT_EQ (shownAgainLines (log).size(), 1) << log.lines.joinIntoString ("\n");
        ASSERT_EQ (log.fallbacks().size(), 1) << log.lines.joinIntoString ("\n");
        EXPECT_TRUE (log.fallbacks()[0].contains ("exited with status 1")) << log.fallbacks()[0];
        EXPECT_EQ (zombiesOfOurs(), "");
        top.removeChildComponent (&browser);
    }
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (profile()), 0);
}
