/*
 * Tests the plugin editor against a scripted web view platform, which records each call made on
 * the view and lets a test post messages as if they came from the page. The EditorTest fixture
 * opens an editor on the desktop, waits for it to ask for a web view environment and then brings
 * the scripted view up, so that every test starts with the page navigated. Those tests cover how
 * messages to the page are escaped, how page messages are dispatched and sizes checked, and how
 * work from host threads reaches the page only through the message loop and stops when the editor
 * closes. The PageFileTest fixture points TMPDIR and XDG_RUNTIME_DIR at private folders to check
 * where the page file is written and that folders made beforehand by someone else are refused.
 */
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include "platform/MessagePump.h"
#include "platform/ScriptedPlatform.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <thread>

using namespace brevanto::testing;

namespace
{

// Runs prepareBareDisplay once, at static initialisation, before any test here opens a window; the
// bool exists only to carry the call.
const bool displayPrepared = (prepareBareDisplay(), true);

// The web view's context-menu script as a String, the argument messagesToPage hands to
// executedScripts.
const juce::String menuScript (QuenbyWebBrowserComponent::contextMenuScript);

class EditorTest : public ::testing::Test
{
protected:
    // Steps are ordered: adding the editor to the desktop leads to the environment request, and
    // bringUp is only called once that request has been counted, within 5000 ms.
    void SetUp() override
    {
        editor = std::make_unique<NewProjectAudioProcessorEditor> (processor);
        editor->addToDesktop (0);
        ASSERT_TRUE (pumpUntil ([&] { return platform.environmentsRequested > 0; }, 5000));
        platform.bringUp();
    }

    // Destroys the editor while the processor and platform it uses still exist.
    void TearDown() override { editor.reset(); }

    /** The scripts the editor ran in the page, decoded back to their message texts. */
    juce::StringArray messagesToPage()
    {
        juce::StringArray result;
        for (auto& script : platform.view().executedScripts (menuScript))
        {
            // Every message must come wrapped exactly this way; a script of another shape is
            // reported but still decoded.
            EXPECT_TRUE (script.startsWith ("receiveJUCEMessage(decodeURIComponent('") && script.endsWith ("'));")) << script;
            // Keeps the text between the first "decodeURIComponent('" and the last "'));" and
            // undoes the percent escapes, so "%7B%7D" comes back as "{}".
            result.add (juce::URL::removeEscapeChars (script.fromFirstOccurrenceOf ("decodeURIComponent('", false, false)
                                                          .upToLastOccurrenceOf ("'));", false, false)));
        }
        return result;
    }

    // Declaration order matters: JUCE is initialised before the platform, processor and editor,
    // and the editor, declared last, is destroyed first.
    juce::ScopedJuceInitialiser_GUI gui;
    ScriptedPlatform platform;
    NewProjectAudioProcessor processor;
    std::unique_ptr<NewProjectAudioProcessorEditor> editor;
};

} // namespace

TEST (PageScript, EscapesEverythingThatCouldCloseTheLiteral)
{
    // The input holds a double quote, an apostrophe, a backslash, spaces, a non-ASCII letter and a
    // newline; each is percent-escaped, the letter as its two UTF-8 bytes %C3%A9, so none can end
    // the single-quoted literal.
    const auto script = NewProjectAudioProcessorEditor::makePageScript (juce::String::fromUTF8 ("{\"a\": 'it\\s' é}\n"));
    EXPECT_EQ (script, "receiveJUCEMessage(decodeURIComponent('%7B%22a%22%3A%20%27it%5Cs%27%20%C3%A9%7D%0A'));");
}

TEST_F (EditorTest, StartsAt460By424AndLoadsThePageFileFirst)
{
    EXPECT_EQ (editor->getWidth(), 460);
    EXPECT_EQ (editor->getHeight(), 424);
    EXPECT_FALSE (editor->isResizable());
    ASSERT_FALSE (platform.view().calls.empty());
    // The navigation is expected as the second call recorded on the view, with the editor's page
    // file path as its text.
    EXPECT_EQ (platform.view().calls[1].kind, "navigate");
    EXPECT_EQ (platform.view().calls[1].text, editor->getPageFile().getFullPathName());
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
    // With both keys present the first case expects only the resize and no state message; a width
    // given as the string "690" is read as a number; a missing width gives the default 460; 690.7
    // sizes the editor to 690 but is stored as 690.7; a width of -3 and a height of "x" leave the
    // defaults 460 by 424.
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
        // Resets the editor to 100 by 100 and the stored size to 0 by 0, which counts as unset, so
        // each case shows only what its own message did.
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
        // Only a getStateInfo message adds one message to the page.
        ASSERT_EQ (sent.size(), before + (c.sendsState ? 1 : 0));
        if (c.sendsState)
        {
            EXPECT_EQ (sent[sent.size() - 1], processor.getStateJSON());
            // The state sent back carries the defaults because the stored sizes were reset to 0
            // just before.
            EXPECT_TRUE (sent[sent.size() - 1].contains ("\"windowWidth\": 460.0, \"windowHeight\": 424.0"));
        }
    }

    // Not JSON, not an object, or no known key: nothing happens.
    const auto before = messagesToPage().size();
    for (auto* ignored : { "not json", "[1,2]", "null", "42", R"({"other":{}})" })
        platform.view().postFromPage (ignored);
    // A cut-off text opening 300000 nested arrays cannot be parsed either and must send nothing.
    platform.view().postFromPage ("{\"getStateInfo\":[-', " + juce::String::repeatedString ("[", 300000));
    EXPECT_EQ (messagesToPage().size(), before);
}

// Window sizes from outside: a side that is not finite, is above 8192 or is under one pixel once
// whole counts as one of 0 or less, from the page ("screenSize") and from a stored state
// ("windowWidth").
TEST_F (EditorTest, WindowSidesFromOutsideBeyondAnyScreenCountAsUnset)
{
    struct Case
    {
        const char* width;
        int editorWidth;
    };
    // Above 8192, non-finite or at most 0 gives the default 460, while 8192 itself is kept. As a
    // float, 0.99999999 rounds to 1.0 and so becomes 1 pixel, while 0.9999999 stays below 1 and is
    // cut to 0, which counts as unset.
    const Case cases[] = {
        { "\"inf\"", 460 }, { "\"-inf\"", 460 }, { "\"nan\"", 460 }, { "5e9", 460 }, { "8193", 460 },
        { "1e300", 460 }, { "0", 460 }, { "-3", 460 }, { "8192", 8192 }, { "690", 690 },
        // Below one pixel once the editor cuts the fraction off.
        { "0.5", 460 }, { "1e-45", 460 }, { "\".5e-0009999\"", 460 }, { "0.9999999", 460 },
        { "0.99999999", 1 }, { "1", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        // An unset side is saved as the default: a width of 8193 gives "windowWidth": 460.0 beside
        // the height 636.0.
        const auto expectedText = "\"windowWidth\": " + juce::String (c.editorWidth) + ".0, \"windowHeight\": 636.0";

        editor->setSize (100, 100);
        platform.view().postFromPage (juce::String ("{\"screenSize\":{\"width\":") + c.width + ",\"height\":636}}");
        EXPECT_EQ (editor->getWidth(), c.editorWidth) << "page";
        EXPECT_EQ (editor->getHeight(), 636) << "page";
        EXPECT_EQ (processor.getWindowBounds().getWidth(), (float) c.editorWidth) << "page";
        EXPECT_TRUE (processor.getStateJSON().contains (expectedText)) << "page";

        editor->setSize (100, 100);
        // The same width again, now from a stored state with an empty engine state, as a host
        // restore would give it.
        const auto state = juce::String ("{\"audioEngineState\": \"\", \"windowWidth\": ") + c.width + ", \"windowHeight\": 636}";
        processor.setStateInformation (state.toRawUTF8(), static_cast<int> (state.getNumBytesAsUTF8()));
        EXPECT_EQ (editor->getWidth(), c.editorWidth) << "state";
        EXPECT_EQ (editor->getHeight(), 636) << "state";
        const auto stored = processor.getWindowBounds().getWidth();
        // The processor keeps the side exactly as the framework's JSON reader gives it, even out
        // of range, while the editor and the saved text use the default; NaN is compared with
        // isnan because NaN never equals itself.
        const auto given = static_cast<float> (juce::JSON::parse (juce::String ("[") + c.width + "]")[0]);
        EXPECT_TRUE (stored == given || (std::isnan (stored) && std::isnan (given))) << "state: the side is kept as given";
        EXPECT_TRUE (processor.getStateJSON().contains (expectedText)) << "state";
    }

    // A size text the framework's number reader cannot take leaves everything as it was.
    editor->setSize (100, 100);
    // Unlike an unset side, which gives 460, this leaves the editor at 100.
    platform.view().postFromPage (R"({"screenSize":{"width":"1e9999999999","height":1}})");
    EXPECT_EQ (editor->getWidth(), 100);
}

TEST_F (EditorTest, PageEditsReachTheHostParameterWithoutAnEcho)
{
    // The host parameter's ID joins the page's id and uniqueID with '|'.
    auto* noiseAmount = processor.apvts.getParameter ("NoiseAmount|19c82h2oc");
    ASSERT_NE (noiseAmount, nullptr);
    const auto before = messagesToPage().size();
    // The value 120 is in the parameter's own units, checked by converting the normalised value
    // back.
    platform.view().postFromPage (R"({"onParameterChanged":{"uniqueID":"19c82h2oc","parameters":[{"id":"NoiseAmount","value":120}]}})");
    // Gives any echo time to be posted; the count of page messages must stay the same.
    pumpFor (200);
    EXPECT_NEAR (noiseAmount->convertFrom0to1 (noiseAmount->getValue()), 120.0f, 0.01f);
    EXPECT_EQ (messagesToPage().size(), before) << "no echo to the page";
}

TEST_F (EditorTest, AHostRestoreWhileOpenResizesAndForwardsTheWholeText)
{
    // Relies on getStateJSON writing the sizes exactly as "460.0" and "424.0" to swap in 690 by
    // 636.
    auto state = processor.getStateJSON().replace ("\"windowWidth\": 460.0", "\"windowWidth\": 690.0")
                                         .replace ("\"windowHeight\": 424.0", "\"windowHeight\": 636.0");
    // The restore runs on another thread and is joined; its effect on the editor and page comes
    // only once the message loop runs, hence pumpUntil.
    std::thread host ([&] { processor.setStateInformation (state.toRawUTF8(), static_cast<int> (state.getNumBytesAsUTF8())); });
    host.join();
    // The page gets the whole state text unchanged.
    ASSERT_TRUE (pumpUntil ([&] { return messagesToPage().contains (state); }, 5000));
    EXPECT_EQ (editor->getWidth(), 690);
    EXPECT_EQ (editor->getHeight(), 636);
}

TEST_F (EditorTest, AHostChangeOnAnotherThreadReachesThePageAfterTheMessageLoopRuns)
{
    auto* shape = processor.apvts.getParameter ("NoiseShape|19c82h2oc");
    ASSERT_NE (shape, nullptr);
    // Makes the later set to 1.3 a change, so the automation thread notifies.
    shape->setValueNotifyingHost (shape->convertTo0to1 (2.0f)); // away from its default, 1.3
    std::thread automation ([&] { shape->setValueNotifyingHost (shape->convertTo0to1 (1.3f)); });
    automation.join();

    // The float 1.3 is written as the double 1.299999952316284.
    const auto expected = juce::String ("{\"onParameterChanged\": {\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"NoiseShape\", \"value\": 1.299999952316284}]}}");
    ASSERT_TRUE (pumpUntil ([&] { return messagesToPage().contains (expected); }, 5000)) << messagesToPage().joinIntoString ("\n");
}

TEST_F (EditorTest, ClosingStopsMessagesAndDropsWorkStillPosted)
{
    // The host restores and saves on threads of its own with automation pending: the state
    // message and the automation's parameter messages are posted to the message thread. Then it
    // closes the editor before the message loop runs.
    auto* power = processor.apvts.getParameter ("Power|19c82h2oc");
    auto* shape = processor.apvts.getParameter ("NoiseShape|19c82h2oc");
    const auto state = processor.getStateJSON();
    std::thread host ([&]
    {
        // Power, restore, shape and save all run on the host thread, so each message they cause is
        // posted rather than sent at once.
        power->setValueNotifyingHost (0.0f);
        processor.setStateInformation (state.toRawUTF8(), static_cast<int> (state.getNumBytesAsUTF8()));
        shape->setValueNotifyingHost (shape->convertTo0to1 (2.0f));
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
    });
    const auto callsBefore = platform.view().calls.size();
    host.join();
    // No call on the view yet shows that everything the host caused is still waiting in the queue.
    ASSERT_EQ (platform.view().calls.size(), callsBefore) << "the host's messages wait in the message queue";

    // The editor closes before any of that queued work runs.
    editor.reset();

    // Work posted now runs after everything posted before it: once it has run, so has all that
    // the host posted for the editor, which is gone by then (run under AddressSanitizer, work
    // that touched it would be reported).
    bool ranPostedWork = false;
    juce::MessageManager::callAsync ([&ranPostedWork] { ranPostedWork = true; });
    ASSERT_TRUE (pumpUntil ([&] { return ranPostedWork; }, 5000));
    EXPECT_EQ (platform.view().calls.size(), callsBefore) << "nothing of the closed editor reached the page";
    // Closing the editor clears both callbacks the processor used to reach it.
    EXPECT_FALSE (processor.parameterMessageCallback);
    EXPECT_FALSE (processor.stateMessageCallback);
    // A host change after closing must find no editor; pumping lets any work it posts run.
    power->setValueNotifyingHost (1.0f);
    pumpFor (200);
}

namespace
{

/** The runtime and temporary folders for the page, private to the test, put back afterwards. */
class PageFileTest : public ::testing::Test
{
protected:
    // Points TMPDIR at a folder under root and removes XDG_RUNTIME_DIR, so each test sets the
    // runtime folder only when it needs one.
    void SetUp() override
    {
        ASSERT_TRUE (root.createDirectory());
        ASSERT_TRUE (temporary.createDirectory());
        ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_RUNTIME_DIR");
    }

    void TearDown() override
    {
        // Puts back the values read when the fixture was built; a variable unset before is unset
        // again.
        restore ("TMPDIR", previousTemporary);
        restore ("XDG_RUNTIME_DIR", previousRuntime);
        root.deleteRecursively();
    }

    static void restore (const char* name, const char* value)
    {
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    // The page bytes built into the plugin, the content every shown file must match byte for byte.
    static juce::MemoryBlock embeddedPage()
    {
        return juce::MemoryBlock (BinaryData::index_html, static_cast<size_t> (BinaryData::index_htmlSize));
    }

    /** Opens an editor, brings its web view up and answers what it navigated to, each a file
        that holds exactly the embedded page while the editor is open. */
    juce::StringArray navigationsOfAnEditor()
    {
        // A platform and editor of this call only; both go on return, so a page in a temporary
        // folder is removed again.
        ScriptedPlatform platform;
        NewProjectAudioProcessorEditor editor (processor);
        editor.addToDesktop (0);
        EXPECT_TRUE (pumpUntil ([&] { return platform.environmentsRequested > 0; }, 5000));
        platform.bringUp();

        juce::StringArray navigations;
        for (auto& call : platform.view().calls)
            if (call.kind == "navigate")
                navigations.add (call.text);

        // Each file is read while the editor is still open, since it may be removed once the
        // editor goes.
        for (auto& shown : navigations)
        {
            juce::MemoryBlock contents;
            EXPECT_TRUE (juce::File (shown).loadFileAsData (contents)) << shown;
            EXPECT_EQ (contents, embeddedPage()) << shown;
        }
        return navigations;
    }

    const char* previousTemporary = std::getenv ("TMPDIR");
    const char* previousRuntime = std::getenv ("XDG_RUNTIME_DIR");
    // The test's unique root; the temporary folder lies inside it, so deleting root in TearDown
    // removes both.
    juce::File root = juce::File::createTempFile ("page-file-test");
    juce::File temporary = root.getChildFile ("tmp");

    juce::ScopedJuceInitialiser_GUI gui;
    NewProjectAudioProcessor processor;
};

struct LogCapture final : juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

} // namespace

TEST_F (PageFileTest, APlantedFolderIsNeverShown)
{
    // Another user may make a folder before us wherever its name can be guessed: the runtime
    // folder named by the environment, the page's folder in it, or the fixed folder of the
    // temporary folder used before.
    enum class Place { runtimeFolder, pageFolderInRuntimeFolder, fixedTemporaryFolder };
    enum class Plant { otherOwner, symbolicLink, openToOthers };
    struct Case
    {
        const char* name;
        Place place;
        Plant plant;
    };
    // Three places a name can be guessed, each planted in three ways: owned by another user, a
    // symbolic link, or open to all.
    const Case cases[] = {
        { "runtime folder of another user", Place::runtimeFolder, Plant::otherOwner },
        { "runtime folder is a link", Place::runtimeFolder, Plant::symbolicLink },
        { "runtime folder open to others", Place::runtimeFolder, Plant::openToOthers },
        { "page folder of another user", Place::pageFolderInRuntimeFolder, Plant::otherOwner },
        { "page folder is a link", Place::pageFolderInRuntimeFolder, Plant::symbolicLink },
        { "page folder open to others", Place::pageFolderInRuntimeFolder, Plant::openToOthers },
        { "fixed temporary folder of another user", Place::fixedTemporaryFolder, Plant::otherOwner },
        { "fixed temporary folder is a link", Place::fixedTemporaryFolder, Plant::symbolicLink },
        { "fixed temporary folder open to others", Place::fixedTemporaryFolder, Plant::openToOthers },
    };
    const juce::String planted ("<script>sendJUCEMessage('planted')</script>");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto caseFolder = root.getChildFile ("case");
        caseFolder.deleteRecursively();
        ASSERT_TRUE (caseFolder.createDirectory());
        ::chmod (caseFolder.getFullPathName().toRawUTF8(), 0700);

        const auto runtime = caseFolder.getChildFile ("runtime");
        // The fixed temporary folder's name ends with the user's numeric id, so a planter can
        // guess it.
        const auto folder = c.place == Place::runtimeFolder               ? runtime
                          : c.place == Place::pageFolderInRuntimeFolder ? runtime.getChildFile ("BrevantoTessaline")
                                                                        : temporary.getChildFile ("BrevantoTessaline-" + juce::String ((int) ::getuid()));
        ASSERT_TRUE (runtime.createDirectory());
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);

        // The planted page lies in a folder of the right name (or the link's target).
        auto plantedFolder = c.plant == Plant::symbolicLink ? caseFolder.getChildFile ("elsewhere") : folder;
        // Clears what an earlier case left at the same path.
        folder.deleteRecursively();
        ASSERT_TRUE (plantedFolder.createDirectory());
        ::chmod (plantedFolder.getFullPathName().toRawUTF8(), c.plant == Plant::openToOthers ? 0777 : 0700);
        // When the runtime folder itself is planted, the page lies under the page folder's name
        // inside it.
        const auto plantedPage = plantedFolder.getChildFile (c.place == Place::runtimeFolder ? "BrevantoTessaline/index.html" : "index.html");
        ASSERT_TRUE (plantedPage.getParentDirectory().createDirectory());
        ASSERT_TRUE (plantedPage.replaceWithText (planted));
        if (c.plant == Plant::symbolicLink)
        {
            // The named folder becomes a link to the planted one elsewhere.
            ASSERT_TRUE (plantedFolder.createSymbolicLink (folder, true));
        }
        // Giving the folder to another owner needs privileges; when chown fails, the case is
        // skipped with a note.
        if (c.plant == Plant::otherOwner && ::chown (plantedFolder.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
        {
            std::cout << "  (not run: making a folder of another user takes root)\n";
            continue;
        }

        // The editor must navigate once, to a file outside both the planted folder and the named
        // one.
        const auto navigations = navigationsOfAnEditor();
        ASSERT_EQ (navigations.size(), 1);
        const juce::File shown (navigations[0]);
        EXPECT_FALSE (shown.isAChildOf (plantedFolder)) << shown.getFullPathName();
        EXPECT_FALSE (shown.isAChildOf (folder)) << shown.getFullPathName();
        EXPECT_EQ (plantedPage.loadFileAsString(), planted) << "the planted page is left alone";
    }
}

TEST_F (PageFileTest, APrivateRuntimeFolderHoldsOnePageForEveryEditorReplacedWhole)
{
    const auto runtime = root.getChildFile ("runtime");
    ASSERT_TRUE (runtime.createDirectory());
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
    const auto page = runtime.getChildFile ("BrevantoTessaline/index.html");
    ASSERT_TRUE (page.getParentDirectory().createDirectory());
    ::chmod (page.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
    // About 2.6 MB of old text, larger than the page, so a write in place that did not replace the
    // whole file would leave old bytes behind.
    ASSERT_TRUE (page.replaceWithText (juce::String::repeatedString ("old contents ", 200000)));

    // Two editors in turn both use the same page path in the runtime folder.
    EXPECT_EQ (navigationsOfAnEditor(), juce::StringArray (page.getFullPathName()));
    EXPECT_EQ (navigationsOfAnEditor(), juce::StringArray (page.getFullPathName()));

    juce::MemoryBlock written;
    ASSERT_TRUE (page.loadFileAsData (written));
    EXPECT_EQ (written, embeddedPage());
    // Only the page is left in its folder.
    EXPECT_EQ (page.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1)
        << "no half-written file is left beside it";
}

TEST_F (PageFileTest, WithoutARuntimeFolderAFreshPrivateFolderGoesWithTheLastEditor)
{
    ScriptedPlatform platform;
    // Both editors exist at once without being put on the desktop, which is enough to make the
    // page file.
    auto first = std::make_unique<NewProjectAudioProcessorEditor> (processor);
    auto second = std::make_unique<NewProjectAudioProcessorEditor> (processor);
    const auto page = first->getPageFile();
    EXPECT_EQ (second->getPageFile(), page) << "open editors share the page";
    ASSERT_TRUE (page.getParentDirectory().isAChildOf (temporary));

    struct stat info {};
    // lstat, so a link in place of the folder is seen as a link rather than followed.
    ASSERT_EQ (::lstat (page.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    // The folder must be a real directory, mode 0700, owned by the effective user.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::geteuid());
    juce::MemoryBlock written;
    ASSERT_TRUE (page.loadFileAsData (written));
    EXPECT_EQ (written, embeddedPage());

    // The page stays while any editor is open and its folder goes with the last one.
    first.reset();
    EXPECT_TRUE (page.existsAsFile());
    second.reset();
    EXPECT_FALSE (page.getParentDirectory().exists());

    const auto next = navigationsOfAnEditor();
    ASSERT_EQ (next.size(), 1);
    // The next editor gets a new folder, not the removed one's name.
    EXPECT_NE (juce::File (next[0]).getParentDirectory(), page.getParentDirectory()) << "a folder once removed is never reused";
}

TEST_F (PageFileTest, WithoutAnyPrivatePlaceTheEditorShowsNoPageAndGoesOn)
{
    ::setenv ("TMPDIR", root.getChildFile ("missing").getFullPathName().toRawUTF8(), 1);
    LogCapture log;
    ScriptedPlatform platform;
    NewProjectAudioProcessorEditor editor (processor);
    // No page file is given: the editor gets an empty File and the log holds the stream failure.
    EXPECT_EQ (editor.getPageFile(), juce::File());
    EXPECT_TRUE (log.lines.contains ("Failed to open file stream."));

    editor.addToDesktop (0);
    ASSERT_TRUE (pumpUntil ([&] { return platform.environmentsRequested > 0; }, 5000));
    platform.bringUp();
    // With no page file, the view must never be told to navigate.
    for (auto& call : platform.view().calls)
        EXPECT_NE (call.kind, "navigate") << call;

    // The rest of the editor works as before.
    platform.view().postFromPage (R"({"screenSize":{"width":690,"height":636}})");
    EXPECT_EQ (editor.getWidth(), 690);
}
