// The web view with the real engine: Chromium started headless behind the WebView2 calls.

#include "editor/QuenbyWebBrowserComponent.h"

#include "platform/BrowserSandbox.h"
#include "platform/ChromiumSession.h"
#include "platform/MessagePump.h"

#include "support/LiveProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace brevanto::testing;

namespace
{

const bool displayPrepared = (prepareBareDisplay(), true);

/** Puts the browser in the window, fills it, and shows the window with the page at the path. */
void showPage (juce::Component& window, QuenbyWebBrowserComponent& browser, const juce::File& file)
{
    browser.goToURL (file.getFullPathName());
    window.addAndMakeVisible (browser);
    browser.setBounds (window.getLocalBounds());
    window.addToDesktop (0);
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
