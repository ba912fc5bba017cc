/*
 * Checks the Win32 and COM pieces the platform layer provides here: MulDiv's rounding and failure
 * results, the HRESULT tests and interface ids, ComPtr's reference counting, and the order in
 * which findBrowserExecutable looks for a browser. The browser test sets and then unsets
 * WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
 */
#include "platform/browser/ChromiumSession.h"
#include "platform/api/ComPtr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// Each case is number * numerator / denominator rounded half away from zero: 462 * 120 / 96 =
// 577.5 gives 578, -462 gives -578, and 5 / 2 = 2.5 gives 3; a zero denominator or a result beyond
// int (INT_MAX * 2) gives -1, while INT_MAX * INT_MAX / INT_MAX gives INT_MAX, so the product may
// exceed int as long as the result fits.
TEST (MulDiv, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit)
{
    struct Case
    {
        int number, numerator, denominator, expected;
    };
    const Case cases[] = {
        { 460, 120, 96, 575 }, { 424, 120, 96, 530 }, { 462, 120, 96, 578 }, { 460, 144, 96, 690 },
        { 460, 96, 96, 460 },  { -462, 120, 96, -578 }, { 5, 1, 2, 3 },     { -5, 1, 2, -3 },
        { 5, 1, -2, -3 },      { 7, 0, 96, 0 },        { 1, 1, 0, -1 },     { INT_MAX, 2, 1, -1 },
        { INT_MAX, INT_MAX, INT_MAX, INT_MAX },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MulDiv (c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST (Win32Basics, FailureTestAndInterfaceIds)
{
    EXPECT_FALSE (FAILED (S_OK));
    EXPECT_TRUE (FAILED (E_NOINTERFACE));
    EXPECT_TRUE (FAILED (E_FAIL));
    EXPECT_TRUE (SUCCEEDED (1)); // S_FALSE is a success
    EXPECT_EQ (static_cast<std::uint32_t> (E_NOINTERFACE), 0x80004002u);

    // Comparing by value agrees with comparing addresses only when the four ids are pairwise
    // different and each equals itself.
    const IID* all[] = { &IID_IUnknown, &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                         &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                         &IID_ICoreWebView2WebMessageReceivedEventHandler };
    for (auto* a : all)
        for (auto* b : all)
            EXPECT_EQ (*a == *b, a == b);

    // Pins single fields of two ids, so a mistyped constant or a wrong layout of data1 and data4
    // shows up.
    EXPECT_EQ (IID_ICoreWebView2WebMessageReceivedEventHandler.data1, 0x57213F19u);
    EXPECT_EQ (IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler.data4[7], 0x8C);
}

namespace
{
// Counts references without ever deleting, so it can live on the stack and the test can read the
// count after every ComPtr has gone.
struct Counter final : IUnknown
{
    HRESULT QueryInterface (REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    ULONG count = 0;
};
} // namespace

TEST (ComPtr, TakesAndLetsGoOfReferences)
{
    Counter object;
    {
        // Wrapping a raw pointer adds a reference; copying adds another, while moving transfers
        // one and leaves the source empty.
        brevanto::platform::ComPtr<Counter> a (&object);
        EXPECT_EQ (object.count, 1u);
        auto b = a;
        EXPECT_EQ (object.count, 2u);
        auto c = std::move (b);
        EXPECT_EQ (object.count, 2u);
        EXPECT_FALSE (b);
        *c.put() = nullptr; // an out-parameter slot first lets go of what it held
        EXPECT_EQ (object.count, 1u);
    }
    EXPECT_EQ (object.count, 0u);

    // adopt takes over an existing reference without adding one, so the count is set to 1 first
    // and drops to 0 when the adopted pointer ends.
    object.count = 1;
    {
        auto adopted = brevanto::platform::ComPtr<Counter>::adopt (&object);
        EXPECT_EQ (object.count, 1u);
    }
    EXPECT_EQ (object.count, 0u);
}

// Checks the order of the search: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER first, even over a folder
// argument, and a named folder without a chromium file gives an empty File; then the folder
// argument; then /usr/bin/chromium when the argument is empty and that file exists.
TEST (BrowserExecutable, IsFoundLikeTheWebViewLoaderFindsItsRuntime)
{
    // Only its unique path is used; it is made into a folder that holds an executable script named
    // chromium.
    juce::TemporaryFile folderFile;
    const auto folder = folderFile.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto fake = folder.getChildFile ("chromium");
    ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\n"));
    fake.setExecutePermission (true);

    using brevanto::platform::findBrowserExecutable;

    ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (findBrowserExecutable ({}), fake);
    EXPECT_EQ (findBrowserExecutable ("/usr/bin"), fake) << "the environment variable comes first";

    ::setenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.getChildFile ("empty").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (findBrowserExecutable ({}), juce::File()) << "a folder without a browser gives none";

    ::unsetenv ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    EXPECT_EQ (findBrowserExecutable (folder.getFullPathName()), fake);
    if (juce::File ("/usr/bin/chromium").existsAsFile())
    {
        EXPECT_EQ (findBrowserExecutable ({}), juce::File ("/usr/bin/chromium"));
    }

    // Removes the folder together with the fake browser.
    folder.deleteRecursively();
}
