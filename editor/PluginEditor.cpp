#include "editor/PluginEditor.h"

#include "engine/BoundedJSON.h"
#include "engine/PluginProcessor.h"
#include "engine/WindowSize.h"

#include <BinaryData.h>

NewProjectAudioProcessorEditor::NewProjectAudioProcessorEditor (NewProjectAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    addAndMakeVisible (browser);

    // A page anywhere else could have been put there by another user, and would drive the
    // plug-in: without a private place the editor shows no page at all.
    pageFile = brevanto::platform::writePrivateFile ("index.html", BinaryData::index_html,
                                                     static_cast<size_t> (BinaryData::index_htmlSize));
    if (pageFile != nullptr)
        browser.goToURL (pageFile->getFile().getFullPathName());
    else
        juce::Logger::writeToLog ("Failed to open file stream.");

    setupCallbacks();
    setResizable (false, false);
    setSize (defaultWidth, defaultHeight);
}

NewProjectAudioProcessorEditor::~NewProjectAudioProcessorEditor()
{
    // Through the processor's setters: a message being delivered finishes before they return,
    // and none starts after.
    audioProcessor.setParameterMessageCallback (nullptr);
    audioProcessor.setStateMessageCallback (nullptr);
    target->editor = nullptr; // the destructor runs on the message thread, where posted work runs
}

void NewProjectAudioProcessorEditor::postToMessageThread (std::function<void (NewProjectAudioProcessorEditor&)> work)
{
    juce::MessageManager::callAsync ([t = target, work = std::move (work)]
    {
        if (t->editor != nullptr)
            work (*t->editor);
    });
}

juce::File NewProjectAudioProcessorEditor::getPageFile() const
{
    return pageFile != nullptr ? pageFile->getFile() : juce::File();
}

void NewProjectAudioProcessorEditor::setupCallbacks()
{
    audioProcessor.setParameterMessageCallback ([this] (const juce::String& message) { handleParameterMessage (message); });
    audioProcessor.setStateMessageCallback ([this] (const juce::String& text, juce::Rectangle<float> bounds)
                                            { handleStateMessage (text, bounds); });
    browser.onMessageReceived = [this] (const juce::String& message) { handlePageMessage (message); };
}

void NewProjectAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour::fromString ("0xff0a0a0a"));
}

void NewProjectAudioProcessorEditor::resized()
{
    browser.setBounds (getLocalBounds());
}

juce::String NewProjectAudioProcessorEditor::makePageScript (const juce::String& message)
{
    return "receiveJUCEMessage(decodeURIComponent('" + juce::URL::addEscapeChars (message, true, true) + "'));";
}

void NewProjectAudioProcessorEditor::setSizeFrom (float width, float height)
{
    setSize (static_cast<int> (brevanto::windowSideOrDefault (width, static_cast<float> (defaultWidth))),
             static_cast<int> (brevanto::windowSideOrDefault (height, static_cast<float> (defaultHeight))));
}

float NewProjectAudioProcessorEditor::readPageWindowSide (const juce::var& side, int defaultSide)
{
    // Read as text, as the page may send either form; text the framework's number reader
    // cannot take counts as no size at all.
    const auto text = side.toString();
    const auto value = brevanto::isReadableAsNumber (text) ? text.getFloatValue() : 0.0f;
    return brevanto::windowSideOrDefault (value, static_cast<float> (defaultSide));
}

void NewProjectAudioProcessorEditor::handlePageMessage (const juce::String& message)
{
    juce::Logger::writeToLog ("Received message: " + message);

    const auto parsed = brevanto::parseBoundedJSON (message);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr) // not JSON, null, or not an object: nothing to act on
        return;

    if (object->hasProperty ("onParameterChanged"))
    {
        audioProcessor.applyParameterChangeFromPage (juce::JSON::toString (object->getProperty ("onParameterChanged")));
    }
    else if (object->hasProperty ("screenSize"))
    {
        const auto size = object->getProperty ("screenSize");
        const auto width = readPageWindowSide (size.getProperty ("width", {}), defaultWidth);
        const auto height = readPageWindowSide (size.getProperty ("height", {}), defaultHeight);
        setSize (static_cast<int> (width), static_cast<int> (height));
        audioProcessor.setWindowSize (width, height);
    }
    else if (object->hasProperty ("getStateInfo"))
    {
        const auto bounds = audioProcessor.getWindowBounds();
        setSizeFrom (bounds.getWidth(), bounds.getHeight());
        browser.evaluateJavascript (makePageScript (audioProcessor.getStateJSON()));
    }
}

void NewProjectAudioProcessorEditor::handleParameterMessage (const juce::String& message)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        sendParameterMessageToPage (message);
        return;
    }

    postToMessageThread ([message] (NewProjectAudioProcessorEditor& editor) { editor.sendParameterMessageToPage (message); });
}

void NewProjectAudioProcessorEditor::sendParameterMessageToPage (const juce::String& message)
{
    juce::Logger::writeToLog ("Received JUCE Parameter message: " + message);
    browser.evaluateJavascript (makePageScript (message));
}

void NewProjectAudioProcessorEditor::handleStateMessage (const juce::String& stateText, juce::Rectangle<float> bounds)
{
    // The host restores state on a thread of its choosing; the component and the web view
    // belong to the message thread.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        postToMessageThread ([stateText, bounds] (NewProjectAudioProcessorEditor& editor)
                             { editor.handleStateMessage (stateText, bounds); });
        return;
    }

    juce::Logger::writeToLog ("Received JUCE Set State message: " + stateText);
    setSizeFrom (bounds.getWidth(), bounds.getHeight());
    browser.evaluateJavascript (makePageScript (stateText));
}
