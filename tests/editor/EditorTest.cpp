#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include "platform/MessagePump.h"
#include "platform/ScriptedPlatform.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace brevanto::testing;

namespace
{

const bool displayPrepared = (prepareBareDisplay(), true);

const juce::String menuScript (QuenbyWebBrowserComponent::contextMenuScript);

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = std::make_unique<NewProjectAudioProcessorEditor> (processor);
        editor->addToDesktop (0);
        ASSERT_TRUE (pumpUntil ([&] { return platform.environmentsRequested > 0; }, 5000));
        platform.bringUp();
    }

    void TearDown() override { editor.reset(); }

    /** The scripts the editor ran in the page, decoded back to their message texts. */
    juce::StringArray messagesToPage()
    {
        juce::StringArray result;
        for (auto& script : platform.view().executedScripts (menuScript))
        {
            EXPECT_TRUE (script.startsWith ("receiveJUCEMessage(decodeURIComponent('") && script.endsWith ("'));")) << script;
            result.add (juce::URL::removeEscapeChars (script.fromFirstOccurrenceOf ("decodeURIComponent('", false, false)
                                                          .upToLastOccurrenceOf ("'));", false, false)));
        }
        return result;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ScriptedPlatform platform;
    NewProjectAudioProcessor processor;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
};

} // namespace

TEST (PageScript, EscapesEverythingThatCouldCloseTheLiteral)
{
    const auto script = NewProjectAudioProcessorEditor::makePageScript (juce::String::fromUTF8 ("{\"a\": 'it\\s' é}\n"));
    EXPECT_EQ (script, "receiveJUCEMessage(decodeURIComponent('%7B%22a%22%3A%20%27it%5Cs%27%20%C3%A9%7D%0A'));");
}

TEST_F (EditorTest, StartsAt460By424AndLoadsThePageFileFirst)
{
    EXPECT_EQ (editor->getWidth(), 460);
    EXPECT_EQ (editor->getHeight(), 424);
    EXPECT_FALSE (editor->isResizable());
    ASSERT_FALSE (platform.view().calls.empty());
    EXPECT_EQ (platform.view().calls[1].kind, "navigate");
    EXPECT_EQ (platform.view().calls[1].text, NewProjectAudioProcessorEditor::getPageFile().getFullPathName());
}

TEST_F (EditorTest, DispatchesPageMessagesByTheFirstKnownKey)
{
    struct Case
    {
        const char* message;
        int width, height;
        float storedWidth, storedHeight;
        bool sendsState;
    };
    const Case cases[] = {
        { R"({"getStateInfo":{},"screenSize":{"width":690,"height":636}})", 690, 636, 690.0f, 636.0f, false },
        { R"({"screenSize":{"width":"690","height":636}})", 690, 636, 690.0f, 636.0f, false },
        { R"({"screenSize":{"height":848}})", 460, 848, 460.0f, 848.0f, false },
        { R"({"screenSize":{"width":690.7,"height":636.2}})", 690, 636, 690.7f, 636.2f, false },
        { R"({"screenSize":{"width":-3,"height":"x"}})", 460, 424, 460.0f, 424.0f, false },
        { R"({"getStateInfo":{}})", 460, 424, 460.0f, 424.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto before = messagesToPage().size();
        editor->setSize (100, 100);
        processor.setWindowSize (0.0f, 0.0f);
        if (c.sendsState)
            processor.setWindowSize (0.0f, 0.0f);
        platform.view().postFromPage (c.message);

        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        if (! c.sendsState)
        {
            EXPECT_FLOAT_EQ (processor.getWindowBounds().getWidth(), c.storedWidth);
            EXPECT_FLOAT_EQ (processor.getWindowBounds().getHeight(), c.storedHeight);
        }
        const auto sent = messagesToPage();
        ASSERT_EQ (sent.size(), before + (c.sendsState ? 1 : 0));
        if (c.sendsState)
        {
            EXPECT_EQ (sent[sent.size() - 1], processor.getStateJSON());
            EXPECT_TRUE (sent[sent.size() - 1].contains ("\"windowWidth\": 460.0, \"windowHeight\": 424.0"));
        }
    }

    // Not JSON, not an object, or no known key: nothing happens.
    const auto before = messagesToPage().size();
    for (auto* ignored : { "not json", "[1,2]", "null", "42", R"({"other":{}})" })
        platform.view().postFromPage (ignored);
    EXPECT_EQ (messagesToPage().size(), before);
}

TEST_F (EditorTest, PageEditsReachTheHostParameterWithoutAnEcho)
{
    auto* noiseAmount = processor.apvts.getParameter ("NoiseAmount|19c82h2oc");
    ASSERT_NE (noiseAmount, nullptr);
    const auto before = messagesToPage().size();
    platform.view().postFromPage (R"({"onParameterChanged":{"uniqueID":"19c82h2oc","parameters":[{"id":"NoiseAmount","value":120}]}})");
    pumpFor (200);
    EXPECT_NEAR (noiseAmount->convertFrom0to1 (noiseAmount->getValue()), 120.0f, 0.01f);
    EXPECT_EQ (messagesToPage().size(), before) << "no echo to the page";
}

TEST_F (EditorTest, AHostRestoreWhileOpenResizesAndForwardsTheWholeText)
{
    auto state = processor.getStateJSON().replace ("\"windowWidth\": 460.0", "\"windowWidth\": 690.0")
                                         .replace ("\"windowHeight\": 424.0", "\"windowHeight\": 636.0");
    std::thread host ([&] { processor.setStateInformation (state.toRawUTF8(), static_cast<int> (state.getNumBytesAsUTF8())); });
    host.join();
    ASSERT_TRUE (pumpUntil ([&] { return messagesToPage().contains (state); }, 5000));
    EXPECT_EQ (editor->getWidth(), 690);
    EXPECT_EQ (editor->getHeight(), 636);
}

TEST_F (EditorTest, AHostChangeOnAnotherThreadReachesThePageAfterTheMessageLoopRuns)
{
    auto* shape = processor.apvts.getParameter ("NoiseShape|19c82h2oc");
    ASSERT_NE (shape, nullptr);
    shape->setValueNotifyingHost (shape->convertTo0to1 (2.0f)); // away from its default, 1.3
    std::thread automation ([&] { shape->setValueNotifyingHost (shape->convertTo0to1 (1.3f)); });
    automation.join();

    const auto expected = juce::String ("{\"onParameterChanged\": {\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"NoiseShape\", \"value\": 1.299999952316284}]}}");
    ASSERT_TRUE (pumpUntil ([&] { return messagesToPage().contains (expected); }, 5000)) << messagesToPage().joinIntoString ("\n");
}

TEST_F (EditorTest, ClosingStopsMessagesAndDropsWorkStillPosted)
{
    auto* power = processor.apvts.getParameter ("Power|19c82h2oc");
    std::thread automation ([&] { power->setValueNotifyingHost (0.0f); });
    automation.join();
    editor.reset(); // before the message loop ran the posted work
    pumpFor (300);
    EXPECT_FALSE (processor.parameterMessageCallback);
    EXPECT_FALSE (processor.stateMessageCallback);
    power->setValueNotifyingHost (1.0f);
    pumpFor (200);
}

TEST (PageFile, HoldsExactlyTheEmbeddedPageInAFolderOfTheUsersOwn)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ScriptedPlatform platform;
    NewProjectAudioProcessor processor;
    const auto file = NewProjectAudioProcessorEditor::getPageFile();
    file.getParentDirectory().createDirectory();
    ::chmod (file.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old contents ", 200000)));

    {
        NewProjectAudioProcessorEditor editor (processor);
    }

    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (written, juce::MemoryBlock (BinaryData::index_html, static_cast<size_t> (BinaryData::index_htmlSize)));

    struct stat info {};
    ASSERT_EQ (::lstat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::getuid());
}
