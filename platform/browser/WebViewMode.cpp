/*
 * Chooses how each new web view shows its page. A mode forced by the environment comes first.
 * Otherwise the page is embedded when an X nest opens and can relay the display, and screencast
 * when it cannot. A lasting failure sets a process-wide flag, which turns every later unforced
 * choice into a screencast.
 */
#include "platform/browser/WebViewMode.h"

#include "platform/x11/X11WindowNest.h"

#include <atomic>

namespace brevanto::platform
{

static std::atomic<bool> embeddingHasFailed { false };

WebViewChoice chooseWebViewMode()
{
    const auto forced = juce::SystemStats::getEnvironmentVariable ("BREVANTO_WEBVIEW_MODE", {}).trim().toLowerCase();
    // A forced embedded mode ignores the remembered failure, yet still falls back below when no
    // nest opens or relays.
    if (forced == "screencast" || (forced != "embedded" && embeddingHasFailed))
        return { WebViewMode::screencast, nullptr };

    auto nest = X11WindowNest::open();
    if (nest == nullptr)
    {
        embeddingFailed ("no X display could be opened", true);
        return { WebViewMode::screencast, nullptr };
    }
    // The browser draws through a relay of the display (see X11WindowNest): one it cannot speak
    // to stays so for the whole process.
    if (juce::String why; ! nest->canRelay (why))
    {
        embeddingFailed (why, true);
        return { WebViewMode::screencast, nullptr };
    }
    return { WebViewMode::embedded, std::move (nest) };
}

void embeddingFailed (const juce::String& why, bool lasting)
{
    if (! lasting)
        juce::Logger::writeToLog ("Web view: the page is shown by screencast, as embedding did not work: " + why);
    else if (! embeddingHasFailed.exchange (true))
        juce::Logger::writeToLog ("Web view: the page is shown by screencast, as embedding is not possible here: " + why);
}

const char* nameOf (WebViewMode mode)
{
    return mode == WebViewMode::embedded ? "embedded" : "screencast";
}

} // namespace brevanto::platform
