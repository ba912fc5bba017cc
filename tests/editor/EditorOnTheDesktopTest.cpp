// The editor on a desktop as users have it, in a host's framed window, with and without a window
// manager (the same tests run in a program under each): editors opened one after another, the
// keyboard focus after a primary click and after the wheel, and an editor hidden and shown again.

#include "EditorOnTheDesktop.h"

using namespace brevanto::testing;
using namespace brevanto::test;

TEST_F (EditorOnTheDesktop, TwentyOpensInARowEachEmbedAndNoBrowserWindowReachesTheDesktop)
{
    // Each editor is opened, shows its page, and is closed, as a user does in a DAW; one
    // processor throughout. Meanwhile the browsers that come and go, the window manager's
    // client list and the top-level maps are watched.
    brevanto::test::ProcessesMentioningWatcher browserWatch (profile());
    ClientListWatcher clientList;
    NewProjectAudioProcessor processor;
    constexpr int opens = 20;
    int embeddedOpens = 0;

    for (int i = 1; i <= opens; ++i)
    {
        SCOPED_TRACE ("open " + std::to_string (i));
        const auto firstLine = log.lines.size();
        const auto shownBefore = log.count (stateShownLine);
        const auto opened = juce::Time::getMillisecondCounterHiRes();
        auto window = std::make_unique<HostWindow> (processor);

        const bool shown = pumpUntil ([&] { return log.count (stateShownLine) > shownBefore; }, 30000);
        const auto shownMs = juce::Time::getMillisecondCounterHiRes() - opened;
        const bool inside = shown && pumpUntil ([&] { return pageWindowsIn (window->editor()).size() == 1; }, 10000);
        embeddedOpens += inside ? 1 : 0;
        std::printf ("open %2d: state shown after %.0f ms, %s\n", i, shownMs, inside ? "embedded" : "NOT embedded");
        EXPECT_TRUE (shown) << "the page did not show the state";
        EXPECT_TRUE (inside) << "the page is not a window inside the editor; the log of this open:\n"
                             << juce::StringArray (log.lines.begin() + firstLine, log.lines.size() - firstLine).joinIntoString ("\n");

        window.reset();
    }

    std::printf ("%d of %d opens embedded, %s\n", embeddedOpens, opens, windowManagerNote().toRawUTF8());
    RecordProperty ("EmbeddedOpens", embeddedOpens);
    EXPECT_EQ (embeddedOpens, opens);

    // On this display the test's own windows are the only ones a window manager may take.
    const auto browsers = browserWatch.seen();
    ASSERT_FALSE (browsers.empty());
    for (auto& client : clientList.clientsListed())
        EXPECT_EQ (client.pid, ::getpid()) << "the window manager took window 0x" << std::hex << client.window << std::dec << " (class \""
                                           << client.className << "\") of process " << client.pid
                                           << (browsers.count (client.pid) != 0 ? ", a browser process" : "");
    expectNoBrowserWindowMappedAtTop (browsers);

    // The watchers saw the editors' own windows: they see what there is to see.
    EXPECT_EQ (topLevelMaps.processesMapped().count (::getpid()), 1u);
    if (probe.windowManagerRuns())
    {
        EXPECT_EQ (clientList.processesListed().count (::getpid()), 1u) << clientList.changesSeen() << " changes of the client list seen";
    }
}

TEST_F (EditorOnTheDesktop, APrimaryClickOnThePageGivesItTheKeyboardEveryTime)
{
    NewProjectAudioProcessor processor;
    HostWindow window (processor);
    auto& editor = window.editor();
    ASSERT_TRUE (waitForPage (window, 0)) << log.lines.joinIntoString ("\n");
    const auto page = pageWindowsIn (editor).front();
    webViewOf (editor).evaluateJavascript ("window.keys = []; addEventListener('keydown', e => keys.push(e.key));");
    ASSERT_EQ (pageText (editor, "typeof window.keys"), "object");

    // Another program has the keyboard before each click.
    ForeignWindow other ({ 700, 600, 300, 200 });
    ASSERT_TRUE (pumpUntil ([&] { return other.isViewable(); }, 15000));
    const auto onThePage = editor.getScreenPosition() + juce::Point<int> (440, 200); // beside the controls

    for (int click = 1; click <= 5; ++click)
    {
        SCOPED_TRACE ("click " + std::to_string (click));
        ASSERT_TRUE (focusOn (other));
        probe.moveTo (onThePage);
        pumpFor (50);
        probe.button (true);
        pumpFor (50);
        probe.button (false);
        // The click gives the page the keys, then the window manager and the editor may still act on it.
        pumpUntil ([&] { return probe.focus() == page; }, 15000);
        pumpFor (700);
        const auto focus = probe.focus();
        EXPECT_EQ (focus, page) << "the keyboard is with " << describe (focus, &editor) << ", not the page's " << describe (page, &editor) << ", "
                                << windowManagerNote();
    }

    probe.typeLetterA();
    EXPECT_TRUE (pumpUntil ([&] { return pageText (editor, "keys.join()").contains ("a"); }, 5000))
        << "keys the page saw: " << pageText (editor, "keys.join()");
}

TEST_F (EditorOnTheDesktop, AHostWidgetClickedJustAfterThePageKeepsTheKeyboard)
{
    // Shortly after a primary click on the page, the keys are taken back for the page only from
    // where the host's toolkit puts them when a window manager focuses the host's window on that
    // click; a widget of the host with a window of its own, clicked next, keeps them. Under a
    // window manager the click on the widget focuses the host's window once more, and it is the
    // host's toolkit, which this test has not, that passes the keys on to its widget.
    if (probe.windowManagerRuns())
        GTEST_SKIP() << "the host's toolkit passes the keys to its widget under a window manager";
    NewProjectAudioProcessor processor;
    HostWindow window (processor);
    auto& editor = window.editor();
    ASSERT_TRUE (waitForPage (window, 0)) << log.lines.joinIntoString ("\n");
    const auto page = pageWindowsIn (editor).front();
    webViewOf (editor).evaluateJavascript ("window.presses = 0; addEventListener('mousedown', () => presses++);");
    ASSERT_EQ (pageText (editor, "typeof window.presses"), "number");

    ForeignWindow widget ({ 8, 8, 60, 24 }, window.nativeWindow());
    ASSERT_TRUE (pumpUntil ([&] { return widget.isViewable(); }, 15000));
    const auto onThePage = editor.getScreenPosition() + juce::Point<int> (440, 200); // beside the controls
    const auto onTheWidget = window.getScreenPosition() + juce::Point<int> (20, 20);

    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        probe.moveTo (onThePage);
        pumpFor (50);
        probe.click (1);
        ASSERT_TRUE (pumpUntil ([&] { return probe.focus() == page; }, 15000)) << "the click did not give the page the keys, "
                                                                                << windowManagerNote();
        // The browser has done with the click once its page has it (it focuses its own window on a
        // click, in its own time). Then at once: well within the moment after the click in which
        // the page would take the keys back.
        ASSERT_TRUE (pumpUntil ([&] { return pageText (editor, "presses").getIntValue() == round; }, 15000));
        probe.moveTo (onTheWidget);
        probe.click (1);
        widget.takeFocus(); // as the host's toolkit does for a widget clicked
        pumpFor (1500);
        const auto focus = probe.focus();
        EXPECT_EQ (focus, widget.id()) << "the keyboard is with " << describe (focus, &editor) << ", not the host's widget, "
                                       << windowManagerNote();
    }
}

TEST_F (EditorOnTheDesktop, WindowsThePageOpensItselfStayHiddenAndNoEditorTakesOneForItsPage)
{
    // Any window of the browser that belongs to no view (one the page opens, a dialog) is never
    // shown, nor taken for a view's window: here the first editor's page keeps opening windows
    // while a second editor's page window is on its way.
    brevanto::test::ProcessesMentioningWatcher browserWatch (profile());
    ClientListWatcher clientList;
    NewProjectAudioProcessor processor, secondProcessor;
    HostWindow window (processor);
    auto& editor = window.editor();
    ASSERT_TRUE (waitForPage (window, 0)) << log.lines.joinIntoString ("\n");
    const auto page = pageWindowsIn (editor);
    const auto pageTitle = pageText (editor, "document.title");
    ASSERT_TRUE (pageTitle.isNotEmpty());

    webViewOf (editor).evaluateJavascript ("window.opened = 0; const opening = setInterval(() => {"
                                           "  if (window.open('about:blank', '_blank', opened % 2 ? 'popup,width=300,height=200' : '')) opened++;"
                                           "  if (opened >= 12) clearInterval(opening); }, 40);");
    HostWindow second (secondProcessor, { 560, 40 });
    ASSERT_TRUE (waitForPage (second, 1)) << log.lines.joinIntoString ("\n");
    ASSERT_TRUE (pumpUntil ([&] { return pageText (editor, "window.opened") == "12"; }, 10000)) << "the page did not open its windows";
    pumpFor (1000);

    EXPECT_EQ (pageWindowsIn (editor), page) << "the first editor shows another window than its page's";
    const auto secondPage = pageWindowsIn (second.editor());
    ASSERT_EQ (secondPage.size(), 1u);
    // The browser names the window after its page a moment after the page has its title; a window
    // the page opened keeps the name of its empty document.
    EXPECT_TRUE (pumpUntil ([&] { return probe.titleOf (secondPage.front()) == pageTitle; }, 5000))
        << "the second editor shows a window named \"" << probe.titleOf (secondPage.front()) << "\", not its page's";
    EXPECT_EQ (pageText (second.editor(), "window.opened"), "undefined") << "the second editor talks to the first one's page";

    const auto browsers = browserWatch.seen();
    for (auto& client : clientList.clientsListed())
        EXPECT_EQ (client.pid, ::getpid()) << "the window manager took window 0x" << std::hex << client.window << std::dec
                                           << " of process " << client.pid;
    expectNoBrowserWindowMappedAtTop (browsers);
}

TEST_P (EditorOnTheDesktopInMode, TheWheelAndTheOtherButtonsLeaveAnotherProgramsFocusAlone)
{
    // Scrolling or a middle or secondary click over the plug-in must not take the keys from the
    // program that has them (in a DAW: its shortcuts), while the page still gets the wheel. By
    // screencast the editor's window is the framework's own, which takes the focus on any click
    // as every editor of the framework does: there only the wheel is asked of it.
    NewProjectAudioProcessor processor;
    HostWindow window (processor);
    auto& editor = window.editor();
    ASSERT_TRUE (waitForPage (window, 0)) << log.lines.joinIntoString ("\n");
    webViewOf (editor).evaluateJavascript ("window.wheels = 0; addEventListener('wheel', () => wheels++);"
                                           "window.presses = []; addEventListener('mousedown', e => presses.push(e.button));");
    // The page runs the script in its own time: on a busy machine the first event could come before.
    ASSERT_EQ (pageText (editor, "typeof window.presses"), "object");

    ForeignWindow other ({ 700, 600, 300, 200 });
    ASSERT_TRUE (pumpUntil ([&] { return other.isViewable(); }, 15000));
    const auto overThePage = editor.getScreenPosition() + juce::Point<int> (230, 200);

    struct Case
    {
        const char* what;
        unsigned int button;
        bool byScreencastToo;
        const char* reachedThePage; // true once the page has the event (DOM button numbers)
    };
    for (const auto& [what, button, byScreencastToo, reachedThePage] : { Case { "a wheel notch", 5, true, "wheels >= 1" },
                                                                         Case { "a middle click", 2, false, "presses.includes(1)" },
                                                                         Case { "a secondary click", 3, false, "presses.includes(2)" } })
    {
        if (! (embedded() || byScreencastToo))
            continue;
        SCOPED_TRACE (what);
        ASSERT_TRUE (focusOn (other));
        probe.moveTo (overThePage);
        pumpFor (100);
        probe.click (button);
        // Once the page has the event, the window manager and the editor may still act on it. By
        // screencast the page is not given the wheel: nothing to wait for there.
        if (embedded())
        {
            EXPECT_TRUE (pumpUntil ([&] { return pageText (editor, reachedThePage) == "true"; }, 15000)) << what << " did not reach the page";
        }
        pumpFor (700);
        const auto focus = probe.focus();
        EXPECT_EQ (focus, other.id()) << "the keyboard went to " << describe (focus, &editor) << ", " << windowManagerNote();
    }
    if (embedded())
    {
        EXPECT_EQ (pageText (editor, "wheels"), "1") << "the notch did not reach the page";
    }
}

TEST_P (EditorOnTheDesktopInMode, AHiddenEditorDrawsNothingAndShowsWhatTheHostChangedWhenShownAgain)
{
    // The page's animation frames are counted by the page itself (their times, read when the
    // page answers), both while the editor is shown and while it is hidden; a host changes a
    // parameter while it is hidden, and the page shows the new value once shown again.
    NewProjectAudioProcessor processor;
    HostWindow window (processor);
    auto& editor = window.editor();
    ASSERT_TRUE (waitForPage (window, 0)) << log.lines.joinIntoString ("\n");
    webViewOf (editor).evaluateJavascript ("window.frameTimes = [];"
                                           "const tick = () => { frameTimes.push(Date.now());"
                                           "  if (frameTimes.length > 5000) frameTimes.splice(0, 1000);"
                                           "  requestAnimationFrame(tick); };"
                                           "requestAnimationFrame(tick);");
    ASSERT_TRUE (pumpUntil ([&] { return pageText (editor, "frameTimes.length").getIntValue() > 0; }, 5000));

    // The number of frames the page drew in each span of wall-clock time.
    const auto framesIn = [&] (std::vector<std::pair<juce::int64, juce::int64>> spans)
    {
        juce::StringArray ranges;
        for (auto [from, to] : spans)
            ranges.add ("[" + juce::String (from) + "," + juce::String (to) + "]");
        const auto answer = pageText (editor, "[" + ranges.joinIntoString (",") + "].map(([f, t]) => "
                                                    "frameTimes.filter(x => x >= f && x < t).length)");
        std::vector<int> counts;
        for (auto& n : juce::StringArray::fromTokens (answer, ",", ""))
            counts.push_back (n.getIntValue());
        counts.resize (spans.size(), -1);
        return counts;
    };
    const auto amountShown = [&] { return pageText (editor, "document.querySelector('.amount-value').textContent"); };
    auto* amount = processor.apvts.getParameter ("NoiseAmount|19c82h2oc");

    struct Way
    {
        const char* how;
        std::function<void (bool shown)> show;
        float amount;
        juce::String label;
    };
    const Way ways[] = {
        { "the editor hidden in the host's window", [&] (bool shown) { editor.setVisible (shown); }, 150.0f, "75%" },
        { "the host's window unmapped",
          [&] (bool shown)
          {
              shown ? XMapWindow (probe.get(), window.nativeWindow()) : XUnmapWindow (probe.get(), window.nativeWindow());
              XFlush (probe.get());
          },
          60.0f, "30%" },
    };

    constexpr juce::int64 settleMs = 1000; // for the page to learn that it is hidden
    // A shown page animates: ten frames from the given time on, however long a busy machine takes.
    const auto animatesFrom = [&] (juce::int64 from) { return pumpUntil ([&] { return framesIn ({ { from, nowMs() + 1 } })[0] >= 10; }, 15000); };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.how);
        const auto shownFrom = nowMs();
        EXPECT_TRUE (animatesFrom (shownFrom)) << "a shown page animates";
        const auto shownUntil = nowMs();

        way.show (false);
        const auto hiddenFrom = nowMs();
        pumpFor (1500);
        amount->setValueNotifyingHost (amount->convertTo0to1 (way.amount));
        if (embedded())
        {
            EXPECT_TRUE (pageWindowsIn (editor).empty()) << "the page's window is viewable while the editor is hidden";
        }
        pumpFor (1500);
        const auto hiddenUntil = nowMs();

        way.show (true);
        EXPECT_TRUE (pumpUntil ([&] { return amountShown() == way.label; }, 10000)) << "the page shows " << amountShown();
        const auto shownAgainFrom = nowMs();
        EXPECT_TRUE (animatesFrom (shownAgainFrom)) << "the page animates again once shown";
        const auto shownAgainUntil = nowMs();

        const auto frames = framesIn ({ { shownFrom, shownUntil }, { hiddenFrom + settleMs, hiddenUntil }, { shownAgainFrom, shownAgainUntil } });
        std::printf ("%s, %s: %d frames in %d ms shown, %d in %d ms hidden, %d in %d ms shown again\n", way.how, forcedMode(), frames[0],
                     (int) (shownUntil - shownFrom), frames[1], (int) (hiddenUntil - hiddenFrom - settleMs), frames[2],
                     (int) (shownAgainUntil - shownAgainFrom));
        EXPECT_LE (frames[1], 2) << "frames drawn while hidden, in " << hiddenUntil - hiddenFrom - settleMs << " ms";
        EXPECT_TRUE (pumpUntil ([&] { return brevanto::host::showsAPage (onScreen (editor)); }, 15000)) << "no page on screen once shown";
        if (embedded())
        {
            EXPECT_TRUE (pumpUntil ([&] { return pageWindowsIn (editor).size() == 1; }, 10000)) << "the page's window is not back";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, EditorOnTheDesktopInMode, ::testing::Values ("embedded", "screencast"),
                          [] (const auto& param) { return std::string (param.param); });
