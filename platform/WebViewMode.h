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
    otherwise embedded where an X display can be opened and embedding has not failed before in
    this process, else screencast. A forced embedded mode without a display is a screencast too. */
WebViewChoice chooseWebViewMode();

/** Embedding did not work (why says what was missing): logged once, and from now on new
    browsers of this process use the screencast, unless the mode is forced. */
void embeddingFailed (const juce::String& why);

const char* nameOf (WebViewMode mode);

} // namespace brevanto::platform
