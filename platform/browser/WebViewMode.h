#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace brevanto::platform
{

/**
    How the web view shows its page on this platform. Embedded: the browser runs with windows of
    its own on the X display, and the view's window is taken into the editor's native window.
    Screencast: the browser runs headless and the editor paints the frames it sends.
*/
enum class WebViewMode
{
    embedded,
    screencast
};

class X11WindowNest;

struct WebViewChoice
{
    WebViewMode mode;
    std::shared_ptr<X11WindowNest> nest; // set for embedded
};

/** The mode for a new browser: BREVANTO_WEBVIEW_MODE ("embedded" or "screencast") when set;
    otherwise embedded where an X display can be opened, its browsers can be given a relay of it
    (a local display), and embedding has not failed for good in this process, else screencast. A forced embedded mode without a display is a screencast too. */
WebViewChoice chooseWebViewMode();

/** Embedding did not work (why says what went wrong); the page is shown by screencast. Said in
    one log line. A lasting failure (what this process lacks, such as a display) is remembered:
    from then on new browsers of this process use the screencast, unless the mode is forced, and
    it is said only once. Any other (a browser that exited or came too late) is not: the next
    view tries embedding again. */
void embeddingFailed (const juce::String& why, bool lasting);

const char* nameOf (WebViewMode mode);

} // namespace brevanto::platform
