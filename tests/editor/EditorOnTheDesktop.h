#pragma once

// The editor on a desktop as users have it: in a host's framed window, with another program's
// window beside it, with or without a window manager.

#include "EditorPageFixture.h"

#include <functional>

namespace brevanto::test
{

/** A host's window holding the editor, with the window manager's frame where one runs. */
class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (NewProjectAudioProcessor& processor, juce::Point<int> position = { 40, 40 })
        : DocumentWindow ("Tessaline test host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (processor.createEditorIfNeeded(), true);
        setTopLeftPosition (position);
        setVisible (true);
    }

    juce::Component& editor() { return *getContentComponent(); }
    ::Window nativeWindow() { return (::Window) (std::uintptr_t) getWindowHandle(); }

    void closeButtonPressed() override {}
};

/** Wall-clock time, as the page's Date.now() gives it. */
inline juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

class EditorOnTheDesktop : public EditorPageFixture
{
protected:
    /** The page has shown the state once more than shownBefore times, and, where it is embedded,
        its window is inside the editor. */
    bool waitForPage (HostWindow& window, int shownBefore)
    {
        if (! brevanto::testing::pumpUntil ([&] { return log.count (stateShownLine) > shownBefore; }, 30000))
            return false;
        // The window is adopted as the page comes up: a moment more, longer on a busy machine.
        return ! embedded() || brevanto::testing::pumpUntil ([&] { return pageWindowsIn (window.editor()).size() == 1; }, 10000);
    }

    /** Gives the other window the focus and waits until it has it. */
    bool focusOn (ForeignWindow& other)
    {
        other.takeFocus();
        return brevanto::testing::pumpUntil ([&] { return probe.focus() == other.id(); }, 15000);
    }

    juce::String windowManagerNote() { return probe.windowManagerRuns() ? "under a window manager" : "without a window manager"; }
};

class EditorOnTheDesktopInMode : public EditorOnTheDesktop, public ::testing::WithParamInterface<const char*>
{
protected:
    const char* forcedMode() const override { return GetParam(); }
};

} // namespace brevanto::test
