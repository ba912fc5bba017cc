/*
 * Exercises a component that hosts a web view in a child native window, run against
 * ScriptedPlatform, which records every call and lets the test finish each asynchronous step by
 * hand. Once its top-level component has a native window, the component makes a child window and
 * requests an environment with a data folder under HOME. It then requests a controller; bringUp
 * completes both steps and makes the view live. Requests made before that are queued, sizes are
 * scaled by the window's DPI, and page messages go to a callback. Further tests check failed or
 * late completions, destruction, and the COM reference counting of the component and of the
 * message handler.
 */
#include "editor/QuenbyWebBrowserComponent.h"
#include "editor/WebMessageReceivedHandler.h"

#include "platform/MessagePump.h"
#include "platform/ScriptedPlatform.h"

#include <gtest/gtest.h>

using namespace brevanto::testing;

namespace
{

// Runs prepareBareDisplay once during static initialisation, before any test in this file.
const bool displayPrepared = (prepareBareDisplay(), true);

/** A private application-data folder for each test, so that the web view's data folder is ours. */
struct ScopedConfigHome
{

    // Points HOME at the temporary folder, so the data folder the component derives from it lands
    // inside the test's own folder; the destructor puts the old value back.
    ScopedConfigHome() { ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1); }
    ~ScopedConfigHome() { ::setenv ("HOME", previous.toRawUTF8(), 1); }
    // The data folder the component is expected to derive below HOME and hand to the environment
    // request.
    juce::File dataFolder() const { return folder.getFile().getChildFile (".config/YourCompany/YourPlugin/WebView2Data"); }

    // Read as members are initialised, before the constructor body changes HOME; it falls back to
    // "/" when HOME is unset.
    juce::String previous = juce::SystemStats::getEnvironmentVariable ("HOME", "/");

    // Only a path is reserved here: SetUp creates it as a directory and TearDown removes it with
    // its contents.
    juce::TemporaryFile folder;
};

class BrowserComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folderHome.folder.getFile().createDirectory();
        top.setBounds (0, 0, 600, 500);
    }

    // Recursive, because the component creates the nested data folder inside it.
    void TearDown() override { folderHome.folder.getFile().deleteRecursively(); }

    /** Puts the top-level component on the desktop and waits for the component to ask for the environment. */
    void showAndWaitForEnvironment (QuenbyWebBrowserComponent& browser)
    {
        top.addAndMakeVisible (browser);
        top.addToDesktop (0);
        // The environment request is the sign that the component found its native parent and made
        // its child window; the wait is capped at five seconds.
        ASSERT_TRUE (pumpUntil ([&] { return platform.environmentsRequested > 0; }, 5000));
    }

    void bringUp (QuenbyWebBrowserComponent& browser)
    {
        showAndWaitForEnvironment (browser);
        // Completes the environment and controller steps the component is waiting on; only then
        // may it report a live view.
        platform.bringUp();
        ASSERT_TRUE (browser.isWebViewLive());
    }

    // Members are destroyed in reverse order, so top and the platform go before the framework
    // shuts down.
    juce::ScopedJuceInitialiser_GUI gui;
    ScopedConfigHome folderHome;
    ScriptedPlatform platform;
    juce::Component top;
};

// Copies of the component's two scripts, so they can be compared with the calls the fake view
// records.
const juce::String sendScript (QuenbyWebBrowserComponent::sendMessageScript);
const juce::String menuScript (QuenbyWebBrowserComponent::contextMenuScript);

} // namespace

TEST (BrowserScripts, HaveTheirExactLengthsAndShape)
{
    // Exact lengths pin the scripts' text character for character, beyond the shape checks that
    // follow.
    EXPECT_EQ (sendScript.length(), 452);
    EXPECT_EQ (menuScript.length(), 107);
    EXPECT_FALSE (sendScript.containsChar ('\t'));
    EXPECT_EQ (juce::StringArray::fromLines (sendScript).size(), 13);
    EXPECT_TRUE (sendScript.contains ("window.chrome.webview.postMessage(message);"));
    EXPECT_TRUE (menuScript.startsWith ("\n        document.addEventListener('contextmenu'"));
}

// Of the requests made before the view is live, at most one runs: a URL wins over a script, and a
// later request of the same kind replaces an earlier one.
TEST_F (BrowserComponentTest, RequestsMadeBeforeTheWebViewRunOneAtMostInPriorityOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<char, const char*>> requests; // 'u' goToURL, 's' evaluateJavascript
        std::vector<Call> expected;
    };

    // In each case the send script is registered first as a document script, then the one kept
    // request runs, then the menu script.
    const std::vector<Case> cases {
        { "two URLs: only the second", { { 'u', "/a.html" }, { 'u', "/b.html" } },
          { { "documentScript", sendScript }, { "navigate", "/b.html" }, { "executeScript", menuScript } } },
        { "URL then script: only the URL", { { 'u', "/a.html" }, { 's', "x()" } },
          { { "documentScript", sendScript }, { "navigate", "/a.html" }, { "executeScript", menuScript } } },
        { "script alone: runs before the menu script", { { 's', "x()" }, { 's', "y()" } },
          { { "documentScript", sendScript }, { "executeScript", "y()" }, { "executeScript", menuScript } } },
        { "nothing pending", {}, { { "documentScript", sendScript }, { "executeScript", menuScript } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has its own platform, window and component, so the recorded calls start empty.
        ScriptedPlatform local;
        juce::Component window;
        window.setBounds (0, 0, 300, 300);
        QuenbyWebBrowserComponent browser;
        for (auto& [kind, text] : c.requests)
            kind == 'u' ? browser.goToURL (text) : browser.evaluateJavascript (text);

        window.addAndMakeVisible (browser);
        window.addToDesktop (0);
        ASSERT_TRUE (pumpUntil ([&] { return local.environmentsRequested > 0; }, 5000));
        local.bringUp();
        EXPECT_EQ (local.view().calls, c.expected);

        // Once live, requests act at once.
        browser.goToURL ("/now.html");
        browser.evaluateJavascript ("now()");
        EXPECT_EQ (local.view().calls.back(), (Call { "executeScript", "now()" }));
        EXPECT_EQ (local.view().calls[local.view().calls.size() - 2], (Call { "navigate", "/now.html" }));
    }
}

TEST_F (BrowserComponentTest, WaitsForTheNativeWindowThenCreatesTheChildAndTheEnvironment)
{
    QuenbyWebBrowserComponent browser;
    top.addAndMakeVisible (browser);
    // Without a native window nothing may be created, however long the component has been visible
    // inside its parent.
    pumpFor (350);
    EXPECT_EQ (platform.windowsMade, 0);
    EXPECT_EQ (platform.environmentsRequested, 0);

    top.addToDesktop (0);
    ASSERT_TRUE (pumpUntil ([&] { return platform.environmentsRequested > 0; }, 5000));
    EXPECT_EQ (platform.windowsMade, 1);
    // The child window hangs from the top-level component's own native window.
    EXPECT_EQ (platform.lastParent, static_cast<HWND> (top.getWindowHandle()));
    // An empty browser folder is passed, and the data folder is the one under HOME, which the
    // component creates.
    EXPECT_EQ (platform.browserFolder, juce::String());
    EXPECT_EQ (platform.userDataFolder, folderHome.dataFolder().getFullPathName());
    EXPECT_TRUE (folderHome.dataFolder().isDirectory());

    pumpFor (300);
    // Once the environment is requested, the component's wait timer does not fire again, so a
    // second request never happens.
    EXPECT_EQ (platform.environmentsRequested, 1) << "the timer never starts again";
}

TEST_F (BrowserComponentTest, AFileInPlaceOfTheDataFolderIsHandedOnAsItIs)
{
    // A plain file is created at the data folder's path before the component runs.
    ASSERT_TRUE (folderHome.dataFolder().create().wasOk());
    ASSERT_TRUE (folderHome.dataFolder().existsAsFile());

    QuenbyWebBrowserComponent browser;
    showAndWaitForEnvironment (browser);
    // The file is left as it was, not replaced with a folder, and its path is still passed as the
    // data folder.
    EXPECT_TRUE (folderHome.dataFolder().existsAsFile());
    EXPECT_EQ (platform.userDataFolder, folderHome.dataFolder().getFullPathName());
}

// A component destroyed before its parent reaches the desktop must leave nothing pending that
// could later make a window or an environment.
TEST_F (BrowserComponentTest, DestroyedWhileWaitingMakesNothing)
{
    {
        QuenbyWebBrowserComponent browser;
        top.addAndMakeVisible (browser);
        pumpFor (150);
    }
    top.addToDesktop (0);
    pumpFor (300);
    EXPECT_EQ (platform.windowsMade, 0);
    EXPECT_EQ (platform.environmentsRequested, 0);
}

// Placements are scaled by dpi/96 with halves rounded up: at 120 dpi, 462 × 1.25 = 577.5 becomes
// 578, and the position 10, 2 becomes 12.5, 2.5, which round to 13, 3.
TEST_F (BrowserComponentTest, ScalesChildWindowAndWebViewWithTheWindowDpi)
{
    struct Case
    {
        UINT dpi;
        juce::Rectangle<int> bounds;
        WindowPlacement expected;
    };
    const std::vector<Case> cases {
        { 96, { 0, 0, 460, 424 }, { 0, 0, 460, 424 } },
        { 120, { 0, 0, 460, 424 }, { 0, 0, 575, 530 } },
        { 144, { 0, 0, 460, 424 }, { 0, 0, 690, 636 } },
        { 120, { 0, 0, 462, 424 }, { 0, 0, 578, 530 } },  // 577.5 goes up
        { 120, { 10, 2, 460, 424 }, { 13, 3, 575, 530 } }, // position scales too (12.5, 2.5 go up)
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.dpi) + " dpi, width " + std::to_string (c.bounds.getWidth()));
        ScriptedPlatform local;
        local.dpi = c.dpi;
        juce::Component window;
        window.setBounds (0, 0, 700, 700);
        QuenbyWebBrowserComponent browser;
        window.addAndMakeVisible (browser);
        browser.setBounds (50, 50, 10, 10); // a size set before the controller exists waits
        window.addToDesktop (0);
        ASSERT_TRUE (pumpUntil ([&] { return local.environmentsRequested > 0; }, 5000));
        // Bounds set after the environment request but before the controller exists are held back:
        // no move and no controller bounds yet.
        browser.setBounds (c.bounds);
        EXPECT_TRUE (local.moves.empty());
        EXPECT_TRUE (local.controller->bounds.empty());

        local.bringUp();
        // Bringing the view up applies the held size once, to the child window and to the
        // controller.
        ASSERT_EQ (local.moves.size(), 1u);
        EXPECT_EQ (local.moves.back(), c.expected);
        ASSERT_EQ (local.controller->bounds.size(), 1u);
        const auto r = local.controller->bounds.back();
        // The controller's rectangle is relative to the child window, so it starts at 0, 0 and its
        // right and bottom equal the scaled width and height.
        EXPECT_EQ ((WindowPlacement { static_cast<int> (r.left), static_cast<int> (r.top), static_cast<int> (r.right), static_cast<int> (r.bottom) }),
                   (WindowPlacement { 0, 0, c.expected.width, c.expected.height }));
    }
}

// The callback in place when the view comes up is copied into the handler, so a later reassignment
// is never called, and non-string messages are dropped.
TEST_F (BrowserComponentTest, PageMessagesGoToTheCallbackCopiedWhenTheWebViewCameUp)
{
    juce::StringArray first, second;
    QuenbyWebBrowserComponent browser;
    browser.onMessageReceived = [&] (const juce::String& m) { first.add (m); };
    bringUp (browser);
    browser.onMessageReceived = [&] (const juce::String& m) { second.add (m); };

    platform.view().postFromPage ("{\"getStateInfo\":{}}");
    platform.view().postFromPage ("naïve ☃");
    // false marks a message that is not a string, which never reaches the callback.
    platform.view().postFromPage ("not a string", false);

    EXPECT_EQ (first, juce::StringArray ({ "{\"getStateInfo\":{}}", "naïve ☃" }));
    EXPECT_TRUE (second.isEmpty());
}

TEST_F (BrowserComponentTest, FailedOrLateCompletionsLeaveItStalledAndHarmless)
{
    {
        SCOPED_TRACE ("environment failure");
        ScriptedPlatform local;
        juce::Component window;
        window.setBounds (0, 0, 100, 100);
        QuenbyWebBrowserComponent browser;
        browser.goToURL ("/page.html");
        window.addAndMakeVisible (browser);
        window.addToDesktop (0);
        ASSERT_TRUE (pumpUntil ([&] { return local.environmentsRequested > 0; }, 5000));
        // When the environment fails, the view never comes up and queued or later requests reach
        // nothing; the environment is expected to hold no handler afterwards.
        local.completeEnvironment (E_FAIL);
        EXPECT_FALSE (local.environment->handler);
        browser.evaluateJavascript ("x()");
        EXPECT_FALSE (browser.isWebViewLive());
        EXPECT_TRUE (local.view().calls.empty());
    }
    {
        SCOPED_TRACE ("controller failure, and a success without a web view");
        for (bool giveView : { false, true })
        {
            ScriptedPlatform local;
            juce::Component window;
            window.setBounds (0, 0, 100, 100);
            QuenbyWebBrowserComponent browser;
            window.addAndMakeVisible (browser);
            window.addToDesktop (0);
            ASSERT_TRUE (pumpUntil ([&] { return local.environmentsRequested > 0; }, 5000));
            local.completeEnvironment();
            // The two runs are a controller that succeeds without giving a view and one that gives
            // a view but reports failure; in both the controller is left with only the platform's
            // reference.
            local.controller->giveView = giveView;
            local.completeController (giveView ? E_FAIL : S_OK);
            EXPECT_FALSE (browser.isWebViewLive());
            EXPECT_EQ (local.controller->count(), 1u) << "no reference kept on a controller it does not use";
        }
    }
    {
        SCOPED_TRACE ("completions after the component went");
        ScriptedPlatform local;
        juce::Component window;
        window.setBounds (0, 0, 100, 100);
        auto browser = std::make_unique<QuenbyWebBrowserComponent>();
        window.addAndMakeVisible (*browser);
        window.addToDesktop (0);
        ASSERT_TRUE (pumpUntil ([&] { return local.environmentsRequested > 0; }, 5000));
        local.completeEnvironment();
        // Destroying the component destroys its child window; a controller completion that arrives
        // afterwards neither touches the view nor keeps a reference.
        browser.reset();
        EXPECT_EQ (local.windowsDestroyed, 1);
        local.completeController();
        EXPECT_TRUE (local.view().calls.empty());
        EXPECT_EQ (local.controller->count(), 1u);
    }
    {
        SCOPED_TRACE ("no child window");
        ScriptedPlatform local;
        // With child-window creation refused, lastParent still shows an attempt was made, and
        // extra pumping confirms no environment request follows.
        local.refuseWindows = true;
        juce::Component window;
        window.setBounds (0, 0, 100, 100);
        QuenbyWebBrowserComponent browser;
        window.addAndMakeVisible (browser);
        window.addToDesktop (0);
        ASSERT_TRUE (pumpUntil ([&] { return local.lastParent != nullptr; }, 5000));
        pumpFor (250);
        EXPECT_EQ (local.environmentsRequested, 0);
    }
}

// Destroying the component releases its references to the controller and the view, but the view
// keeps its message handler, and with it the copied callback, until the view itself ends.
TEST_F (BrowserComponentTest, DestructionLetsGoOfTheWebViewTheControllerAndTheHandler)
{
    auto alive = std::make_shared<int> (0);
    std::weak_ptr<int> watch = alive;
    {
        QuenbyWebBrowserComponent browser;
        browser.onMessageReceived = [alive] (const juce::String&) {};
        // After this only the callback's capture keeps the int alive, so watch expiring shows that
        // the callback copy was destroyed.
        alive.reset();
        bringUp (browser);
        // Two references each: the platform's and the component's; for the view, the controller's
        // and the component's.
        EXPECT_EQ (platform.controller->count(), 2u);
        EXPECT_EQ (platform.view().count(), 2u); // the controller's and the component's
        EXPECT_EQ (platform.view().handlers.size(), 1u);
    }
    EXPECT_EQ (platform.windowsDestroyed, 1);
    EXPECT_EQ (platform.controller->count(), 1u);
    EXPECT_EQ (platform.view().count(), 1u);
    EXPECT_FALSE (watch.expired()) << "the web view still holds its handler";

    platform.controller = {}; // the web view ends: its handler goes with the callback copy
    EXPECT_TRUE (watch.expired());
}

// Both handler interfaces answer IUnknown with the environment side and each of their own IIDs
// with the matching side; any other IID gets E_NOINTERFACE and a null result. AddRef and Release
// always return 1, so the component's lifetime is its owner's, not COM's.
TEST (BrowserComIdentity, AnswersQueryInterfaceWithoutCountingReferences)
{
    juce::ScopedJuceInitialiser_GUI gui;
    QuenbyWebBrowserComponent browser;
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentSide = &browser;
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerSide = &browser;

    struct Case
    {
        const IID* iid;
        void* expected;
        HRESULT result;
    };
    // An IID none of the cases' interfaces use.
    const IID other { 0x12345678, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 } };
    const std::vector<Case> cases {
        { &IID_IUnknown, environmentSide, S_OK },
        { &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, environmentSide, S_OK },
        { &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, controllerSide, S_OK },
        { &IID_ICoreWebView2WebMessageReceivedEventHandler, nullptr, E_NOINTERFACE },
        { &other, nullptr, E_NOINTERFACE },
    };

    for (IUnknown* side : { static_cast<IUnknown*> (environmentSide), static_cast<IUnknown*> (controllerSide) })
    {
        for (const auto& c : cases)
        {
            // Preset to a non-null value, so a refused query is seen to write nullptr.
            void* answer = reinterpret_cast<void*> (1);
            EXPECT_EQ (side->QueryInterface (*c.iid, &answer), c.result);
            EXPECT_EQ (answer, c.expected);
        }
        EXPECT_EQ (side->AddRef(), 1u);
        EXPECT_EQ (side->AddRef(), 1u);
        EXPECT_EQ (side->Release(), 1u);
    }
}

// The message handler counts from zero and deletes itself, with its callback, when Release reaches
// zero; QueryInterface adds no reference, and only string messages reach the callback.
TEST (MessageHandler, CountsReferencesAndDeliversOnlyStrings)
{
    juce::StringArray received;
    auto alive = std::make_shared<int> (0);
    std::weak_ptr<int> watch = alive;

    // Allocated with new because its own final Release destroys it; the capture of alive lets the
    // test see the callback go.
    auto* handler = new WebMessageReceivedHandler ([&received, alive] (const juce::String& m) { received.add (m); });
    alive.reset();

    void* answer = nullptr;
    EXPECT_EQ (handler->QueryInterface (IID_IUnknown, &answer), S_OK);
    EXPECT_EQ (answer, static_cast<ICoreWebView2WebMessageReceivedEventHandler*> (handler));
    EXPECT_EQ (handler->QueryInterface (IID_ICoreWebView2WebMessageReceivedEventHandler, &answer), S_OK);
    EXPECT_EQ (handler->QueryInterface (IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, &answer), E_NOINTERFACE);
    EXPECT_EQ (answer, nullptr);

    EXPECT_EQ (handler->AddRef(), 1u) << "QueryInterface added no reference; counting starts at zero";
    EXPECT_EQ (handler->AddRef(), 2u);

    // The second argument says whether the posted message is a string; only text is passed to the
    // callback.
    ScriptedArgs text ("it's \\ fine", true), notText ("{}", false);
    EXPECT_EQ (handler->Invoke (nullptr, &text), S_OK);
    EXPECT_EQ (handler->Invoke (nullptr, &notText), S_OK);
    EXPECT_EQ (received, juce::StringArray ({ "it's \\ fine" }));

    EXPECT_EQ (handler->Release(), 1u);
    EXPECT_FALSE (watch.expired());
    EXPECT_EQ (handler->Release(), 0u);
    EXPECT_TRUE (watch.expired());

    // A handler with an empty callback still answers S_OK when invoked with a string message.
    auto* empty = new WebMessageReceivedHandler ({});
    empty->AddRef();
    EXPECT_EQ (empty->Invoke (nullptr, &text), S_OK);
    empty->Release();
}
