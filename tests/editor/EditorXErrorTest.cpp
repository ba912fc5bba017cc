/*
 * Checks that while either of two editors is open, an X error raised on the framework's own
 * display connection stays away from the host's error handler, but errors on the host's own
 * connection still reach it. The editors open and close in a host-like order over one process.
 * After each step the test asks both connections about a window that is already gone. Whenever no
 * editor is open, the host's handler must again be the process's handler and must see the
 * framework's errors too.
 */
#include "editor/HostXErrors.h"
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include "platform/MessagePump.h"
#include "platform/ScriptedPlatform.h"

#include <gtest/gtest.h>

#include <memory>

using namespace brevanto::testing;

namespace
{
// The comma expression runs prepareBareDisplay once during static initialisation, before any test;
// the bool only gives the call somewhere to run.
const bool displayPrepared = (prepareBareDisplay(), true);
} // namespace

TEST (EditorXErrors, TheFrameworksOwnAreKeptFromTheHostWhileAnEditorIsOpen)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScriptedPlatform platform;
    HostXErrors host;
    NewProjectAudioProcessor processors[2];
    std::unique_ptr<NewProjectAudioProcessorEditor> editors[2];

    // Editors opened and closed in turn, as a host does: which are open at each step.
    struct Step
    {
        bool first, second;
    };
    // The order covers a first open, two editors overlapping, closing the first while the second
    // stays open, and reopening after all have closed, so the handler is handed back and taken
    // again more than once.
    for (const auto step : { Step { false, false }, Step { true, false }, Step { true, true }, Step { false, true },
                             Step { false, false }, Step { true, false }, Step { false, false } })
    {
        const bool open[] = { step.first, step.second };
        for (int i = 0; i < 2; ++i)
        {
            // An editor that should stay open is kept rather than rebuilt, so each step only opens
            // or closes the editor whose state changed.
            if (! open[i])
                editors[i].reset();
            else if (editors[i] == nullptr)
                editors[i] = std::make_unique<NewProjectAudioProcessorEditor> (processors[i]);
        }
        const bool anyOpen = step.first || step.second;
        SCOPED_TRACE (juce::String ("open: ") + (step.first ? "first " : "") + (step.second ? "second" : ""));
        // On the framework's connection the host should hear of the error only when no editor is
        // open, e.g. true at the first and last steps and false at the step with both open.
        EXPECT_EQ (host.hostSeesQuestionAboutGoneWindow (true), ! anyOpen);
        EXPECT_TRUE (host.hostSeesQuestionAboutGoneWindow (false));
        if (! anyOpen)
        {
            EXPECT_TRUE (host.hostHandlerIsTheProcesss());
        }
    }
}
