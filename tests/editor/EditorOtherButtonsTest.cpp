// A middle or secondary click on the editor, with and without a window manager (the same tests
// run in a program under each), leaves the keyboard with the program that has it.

#include "EditorOnTheDesktop.h"

using namespace brevanto::testing;
using namespace brevanto::test;

TEST_P (EditorOnTheDesktopInMode, TheMiddleAndSecondaryButtonsLeaveAnotherProgramsFocusAlone)
{
    // Only a primary click gives the page the keys; the other buttons must not take them from
    // the program that has them (in a DAW: its shortcuts).
    NewProjectAudioProcessor processor;
    HostWindow window (processor);
    auto& editor = window.editor();
    ASSERT_TRUE (waitForPage (window, 0)) << log.lines.joinIntoString ("\n");

    ForeignWindow other ({ 700, 600, 300, 200 });
    ASSERT_TRUE (pumpUntil ([&] { return other.isViewable(); }, 5000));
    const auto overThePage = editor.getScreenPosition() + juce::Point<int> (230, 200);

    struct Case
    {
        const char* what;
        unsigned int button;
    };
    for (const auto& [what, button] : { Case { "a middle click", 2 }, Case { "a secondary click", 3 } })
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (focusOn (other));
        probe.moveTo (overThePage);
        pumpFor (100);
        probe.click (button);
        pumpFor (700);
        const auto focus = probe.focus();
        EXPECT_EQ (focus, other.id()) << "the keyboard went to " << describe (focus, &editor) << ", " << windowManagerNote();
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, EditorOnTheDesktopInMode, ::testing::Values ("embedded", "screencast"),
                          [] (const auto& param) { return std::string (param.param); });
