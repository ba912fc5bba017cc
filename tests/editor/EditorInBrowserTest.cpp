// The real processor and editor with the embedded page, shown by Chromium in both of the web
// view's modes: embedded (the page's own browser window inside the editor's native window) and
// screencast. Input is real X input, as a user's mouse gives it.

#include "EditorPageFixture.h"

#include <optional>

using namespace brevanto::testing;

namespace
{

class EditorInBrowserTest : public brevanto::test::EditorPageFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    const char* forcedMode() const override { return GetParam(); }
};

} // namespace

TEST_P (EditorInBrowserTest, ThePageShowsTheStateFollowsRestoresAndDrivesTheHost)
{
    NewProjectAudioProcessor processor;
    const auto profile = this->profile();
    {
        const auto opened = juce::Time::getMillisecondCounterHiRes();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<NewProjectAudioProcessorEditor*> (editor.get()), nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // The page asks for the state and applies it: its answer is the size it shows.
        ASSERT_TRUE (pumpUntil ([&] { return log.contains ("Received message: {\"screenSize\":{\"width\":460,\"height\":424}}"); }, 30000))
            << log.lines.joinIntoString ("\n");
        const auto stateShownMs = juce::Time::getMillisecondCounterHiRes() - opened;
        RecordProperty ("OpenToStateShownMs", juce::String (stateShownMs, 0).toStdString());
        std::printf ("editor opened to page showing the state: %.0f ms\n", stateShownMs);
        EXPECT_TRUE (log.contains ("Received message: {\"getStateInfo\":{}}"));
        EXPECT_GE (brevanto::test::countLiveProcessesMentioning (profile), 1);
        pumpFor (1000);
        EXPECT_TRUE (brevanto::host::showsAPage (onScreen (*editor)));
        saveScreenshot (*editor, juce::String ("editor-460x424-") + GetParam() + ".png");
        expectPageWindowFills (*editor);

        auto* editorImpl = static_cast<NewProjectAudioProcessorEditor*> (editor.get());
        const auto bodyText = [&] { return pageText (*editorImpl, "document.body.innerText"); };
        EXPECT_TRUE (bodyText().contains ("Noise")) << bodyText();

        // Host automation reaches the page's labels.
        auto* noiseAmount = processor.apvts.getParameter ("NoiseAmount|19c82h2oc");
        noiseAmount->setValueNotifyingHost (noiseAmount->convertTo0to1 (150.0f));
        ASSERT_TRUE (pumpUntil ([&] { return log.contains ("Received JUCE Parameter message: "); }, 5000));
        pumpFor (500);
        const auto afterAutomation = bodyText();
        EXPECT_TRUE (afterAutomation.contains ("75")) << afterAutomation; // the page shows half the host value

        // Real clicks and drags on the page change host parameters, with no echo to the page.
        const auto parameterMessagesBefore = log.lines.size();
        std::vector<float> before;
        for (auto* p : processor.getParameters())
            before.push_back (p->getValue());
        const auto origin = editor->getScreenPosition();
        const auto mouse = [&] (juce::Point<int> at, std::optional<bool> down)
        {
            probe.moveTo (origin + at);
            if (down.has_value())
                probe.button (*down);
            pumpFor (30);
        };
        for (int y = 120; y < 400; y += 40) // across the controls: clicks, then drags
        {
            mouse ({ 230, y }, std::nullopt);
            mouse ({ 230, y }, true);
            for (int step = 1; step <= 6; ++step)
                mouse ({ 230 + step * 15, y - step * 8 }, std::nullopt);
            mouse ({ 320, y - 48 }, false);
        }
        ASSERT_TRUE (pumpUntil ([&] { return log.contains ("Received message: {\"onParameterChanged\""); }, 5000))
            << log.lines.joinIntoString ("\n");
        pumpFor (300);
        int changed = 0;
        for (size_t i = 0; i < before.size(); ++i)
            changed += processor.getParameters()[(int) i]->getValue() != before[i] ? 1 : 0;
        EXPECT_GT (changed, 0);
        for (int i = parameterMessagesBefore; i < log.lines.size(); ++i)
            EXPECT_FALSE (log.lines[i].startsWith ("Received JUCE Parameter message: ")) << "echo: " << log.lines[i];
        if (embedded())
        {
            // A click on the page gives it the keyboard; the wheel and the keys reach it as they are.
            EXPECT_EQ (pageWindowsIn (*editor), std::vector<::Window> { probe.focus() });
            static_cast<QuenbyWebBrowserComponent*> (editorImpl->getChildComponent (0))
                ->evaluateJavascript ("window.seen = []; addEventListener('wheel', () => seen.push('wheel'));"
                                      "addEventListener('keydown', e => seen.push(e.key));");
            pumpFor (300);
            probe.moveTo (origin + juce::Point<int> (230, 200));
            probe.wheelDown();
            probe.typeLetterA();
            EXPECT_TRUE (pumpUntil ([&] { return pageText (*editorImpl, "seen.join()").contains ("wheel") && pageText (*editorImpl, "seen.join()").contains ("a"); }, 5000))
                << pageText (*editorImpl, "seen.join()");
        }

        // A state restored by the host at 690 x 636 resizes the editor and the page.
        auto state = processor.getStateJSON();
        state = state.replace ("\"windowWidth\": 460.0", "\"windowWidth\": 690.0").replace ("\"windowHeight\": 424.0", "\"windowHeight\": 636.0");
        processor.setStateInformation (state.toRawUTF8(), (int) state.getNumBytesAsUTF8());
        ASSERT_TRUE (pumpUntil ([&] { return editor->getWidth() == 690 && editor->getHeight() == 636; }, 5000));
        ASSERT_TRUE (pumpUntil ([&] { return pageText (*editorImpl, "window.innerWidth") == "690"; }, 10000));
        pumpFor (1000);
        saveScreenshot (*editor, juce::String ("editor-690x636-") + GetParam() + ".png");
        EXPECT_TRUE (brevanto::host::showsAPage (onScreen (*editor)));
        expectPageWindowFills (*editor);
        expectNoBrowserWindowMappedAtTop();

        // What a shown editor costs: this process and its browser's (other programs' browsers
        // on the machine use profiles of their own), over two seconds.
        const auto cpuSeconds = [&]
        {
            auto total = brevanto::test::cpuSecondsOf (static_cast<int> (::getpid()));
            for (auto pid : brevanto::test::liveProcessesMentioning (profile))
                total += brevanto::test::cpuSecondsOf (pid);
            return total;
        };
        const auto cpuBefore = cpuSeconds();
        pumpFor (2000);
        const auto cpuPercent = (cpuSeconds() - cpuBefore) / 2.0 * 100.0;
        RecordProperty ("ShownEditorCpuPercent", juce::String (cpuPercent, 1).toStdString());
        std::printf ("shown editor: %.1f%% of one core (plug-in process and browser)\n", cpuPercent);
    }

    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (profile), 0) << "the browser went with the editor";
}

TEST_P (EditorInBrowserTest, TwoInstancesShareOneBrowserAndEachEditorShowsItsOwnState)
{
    // Two instances of the plug-in in one host, with their editors open at once: one browser for
    // the user's profile, one page per editor (embedded: each in a window of its own inside its
    // editor), each page showing its own instance's values.
    const auto profile = this->profile();
    NewProjectAudioProcessor first, second;
    auto* amount = second.apvts.getParameter ("NoiseAmount|19c82h2oc");
    amount->setValueNotifyingHost (amount->convertTo0to1 (150.0f));

    const auto open = [] (NewProjectAudioProcessor& processor, int x)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->setTopLeftPosition (x, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        return editor;
    };
    auto firstEditor = open (first, 0);
    auto secondEditor = open (second, 500);

    const auto countLines = [&] (const juce::String& line)
    {
        int n = 0;
        for (auto& l : log.lines)
            n += l == line ? 1 : 0;
        return n;
    };
    ASSERT_TRUE (pumpUntil ([&] { return countLines ("Received message: {\"screenSize\":{\"width\":460,\"height\":424}}") == 2; }, 30000))
        << log.lines.joinIntoString ("\n");
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 1);

    const auto amountShown = [&] (juce::AudioProcessorEditor& editor)
    {
        return pageText (static_cast<NewProjectAudioProcessorEditor&> (editor),
                         "document.querySelector('.amount-value').textContent");
    };
    ASSERT_TRUE (pumpUntil ([&] { return amountShown (*secondEditor) == "75%"; }, 10000)) << amountShown (*secondEditor);
    EXPECT_EQ (amountShown (*firstEditor), "25%");
    expectPageWindowFills (*firstEditor);
    expectPageWindowFills (*secondEditor);
    if (embedded())
    {
        EXPECT_NE (pageWindowsIn (*firstEditor), pageWindowsIn (*secondEditor));
    }
    pumpFor (500);
    EXPECT_TRUE (brevanto::host::showsAPage (onScreen (*firstEditor)));
    EXPECT_TRUE (brevanto::host::showsAPage (onScreen (*secondEditor)));
    expectNoBrowserWindowMappedAtTop();

    // The first closes; the second's page still follows its instance.
    firstEditor.reset();
    amount->setValueNotifyingHost (amount->convertTo0to1 (60.0f));
    EXPECT_TRUE (pumpUntil ([&] { return amountShown (*secondEditor) == "30%"; }, 10000)) << amountShown (*secondEditor);
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 1);

    secondEditor.reset();
    EXPECT_EQ (brevanto::platform::runningBrowserCount(), 0);
    EXPECT_EQ (brevanto::test::countLiveProcessesMentioning (profile), 0) << "the browser went with the last editor";
}

TEST_P (EditorInBrowserTest, AHostThatExitsWithoutClosingTheEditorLeavesNoBrowserBehind)
{
    // The host is a child process (this program run again for this case alone) that opens the
    // editor, waits until the page shows the state, and exits without closing anything.
    const auto profileFolder = home.getChildFile ("exiting-host-profile");
    ::setenv ("WEBVIEW2_USER_DATA_FOLDER", profileFolder.getFullPathName().toRawUTF8(), 1);
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            NewProjectAudioProcessor processor;
            auto* editor = processor.createEditorIfNeeded();
            editor->addToDesktop (0);
            editor->setVisible (true);
            const bool shown = pumpUntil ([&] { return log.contains ("Received message: {\"screenSize\""); }, 30000);
            std::_Exit (shown && brevanto::test::countLiveProcessesMentioning (profileFolder.getFullPathName()) > 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode (0), "");

    ::unsetenv ("WEBVIEW2_USER_DATA_FOLDER");
    EXPECT_TRUE (pumpUntil ([&] { return brevanto::test::countLiveProcessesMentioning (profileFolder.getFullPathName()) == 0; }, 10000))
        << "the browser outlived the host";
}

INSTANTIATE_TEST_SUITE_P (Modes, EditorInBrowserTest, ::testing::Values ("embedded", "screencast"),
                          [] (const auto& mode) { return std::string (mode.param); });
