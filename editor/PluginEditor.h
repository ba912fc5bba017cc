#pragma once

#include "editor/QuenbyWebBrowserComponent.h"
#include "platform/system/PrivateFile.h"
#include "platform/x11/X11ErrorGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class NewProjectAudioProcessor;

/**
    The plug-in's editor: the web page in a web view, and the plug-in's end of the page's message
    protocol (page messages in; parameter and state messages out as page scripts).
*/
class NewProjectAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit NewProjectAudioProcessorEditor (NewProjectAudioProcessor& processor);
    ~NewProjectAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void setupCallbacks();
    void handlePageMessage (const juce::String& message);
    void handleParameterMessage (const juce::String& message);
    void handleStateMessage (const juce::String& stateText, juce::Rectangle<float> bounds);
    void sendParameterMessageToPage (const juce::String& message);

    /** The script that hands one message text to the page. */
    static juce::String makePageScript (const juce::String& message);

    /** The page file shown: "index.html" in a folder only this user can have made; none when
        there was no such place. */
    juce::File getPageFile() const;

    static constexpr int defaultWidth = 460;
    static constexpr int defaultHeight = 424;

private:
    void setSizeFrom (float width, float height);
    static float readPageWindowSide (const juce::var& side, int defaultSide);

    NewProjectAudioProcessor& audioProcessor;
    brevanto::platform::X11ErrorGuard xErrorGuard; // before the editor has a window, until it has none
    std::shared_ptr<const brevanto::platform::PrivateFile> pageFile; // outlives the browser that shows it
    QuenbyWebBrowserComponent browser;

    // What work posted to the message thread reaches: the editor while it lives, then nothing.
    // Shared by value, so that any thread may take a copy for a closure.
    struct Target
    {
        NewProjectAudioProcessorEditor* editor;
    };
    std::shared_ptr<Target> target = std::make_shared<Target> (Target { this });

    void postToMessageThread (std::function<void (NewProjectAudioProcessorEditor&)> work);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessorEditor)
};
