#pragma once

#include "platform/x11/X11WindowNest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace brevanto::platform
{

class ChromiumBrowser;

/**
    One page of a Chromium driven over the DevTools protocol (see DevToolsPipe). Pages of one
    profile folder share one browser process (see ChromiumBrowser), as Chromium allows one process
    per profile and as WebView2 shares one between the controllers of an environment: each page
    is a target of its own, attached with a flat session whose id routes the browser's messages.
    The browser goes with its last page.

    Everything the owner sees (replies, page messages, frames) arrives on the message thread, in
    the order the browser sent it, and only while the page is open.
*/
class ChromiumSession : public std::enable_shared_from_this<ChromiumSession>
{
public:
    using Reply = std::function<void (const juce::var& result, bool succeeded)>;

    /** A new page in the browser of this profile folder, started when there is none; null when
        it cannot be started. With a nest, a browser started here is embedded: it runs with
        windows on the X display, and each page gets a window of its own, found in the nest
        (an existing browser keeps the way it was started). Call on the message thread. */
    static std::shared_ptr<ChromiumSession> launch (const juce::File& executable, const juce::File& profileFolder,
                                                    std::shared_ptr<X11WindowNest> nest = {});

    ~ChromiumSession();

    /** Makes this session's page target and prepares it (page messages; frames, or in an
        embedded browser the page's window). */
    void attach (int cssWidth, int cssHeight, double scale, std::function<void (bool succeeded)> onDone);

    /** Sends a command to the attached page (or to the browser itself when there is no page). */
    void send (const juce::String& method, juce::DynamicObject::Ptr params = {}, Reply reply = {});

    /** Loads a URL once every document script and binding asked for so far is in effect. */
    void navigate (const juce::String& url);
    /** A script that runs in every new document before the document's own. */
    void addDocumentScript (const juce::String& source);
    void evaluate (const juce::String& expression);
    void setViewport (int cssWidth, int cssHeight, double scale);

    enum class MouseAction { press, move, release };
    void dispatchMouse (MouseAction action, juce::Point<float> cssPosition, bool leftButtonDown);

    /** Whether the page's view can be seen. A headless page that cannot stops drawing (a blank
        tab of its own lies in front of it, so the page is hidden as a background tab is), and its
        frames are not wanted; seen again, it draws its current state at once. Scripts run in it
        all the while. An embedded page's window is hidden by its holder (see X11WindowNest). */
    void setVisible (bool visible);

    /** Stops the screencast and closes the page; the browser stops with its last page (and
        this waits for its processes). Safe to call twice. */
    void close();

    bool isOpen() const noexcept { return open; }
    /** The page's own X window once attached in an embedded browser, else 0. */
    XWindowId pageWindow() const noexcept { return window; }
    /** Why an embedded page got no window of its own (empty when it did, or when not embedded). */
    const juce::String& embeddingFailure() const noexcept { return windowFailure; }
    /** The browser process this page lives in. */
    pid_t processId() const noexcept;

    /** Text that the page gave to window.chrome.webview.postMessage; false when it was not a string. */
    std::function<void (const juce::String& text, bool isString)> onPageMessage;
    /** A decoded frame of the page, in physical pixels; an invalid image for a frame that was
        not decoded because frames were not wanted. */
    std::function<void (const juce::Image& frame)> onFrame;
    /** The browser went away (crashed, killed or closed); why says how. */
    std::function<void (const juce::String& why)> onClosed;

    static const char* const bindingName;

    /** What the browser's reader thread needs of a page: whether to decode its frames. */
    struct Route
    {
        std::mutex lock;
        bool framesWanted = true;  // guarded by lock
        juce::String skippedFrame; // guarded by lock: the latest frame not decoded (base64 JPEG), for when it is wanted again
    };

private:
    friend class ChromiumBrowser;
    explicit ChromiumSession (std::shared_ptr<ChromiumBrowser> browser);

    void handleEvent (const juce::String& method, const juce::var& params);
    /** Whether frames are worth decoding (the view that shows them is on screen). Wanted again,
        the latest frame skipped meanwhile is delivered at once: a still page sends no more. */
    void setFramesWanted (bool wanted);
    static juce::DynamicObject::Ptr screencastParameters();
    // Every frame: the browser sends one only when the page changed, and a change that makes a
    // single frame (a label on a still page) would be lost one time in N with a larger N.
    static constexpr int screencastEveryNthFrame = 1;
    static constexpr int screencastQuality = 85;
    /** A command that new documents need in effect: navigations wait until it is answered. */
    void sendDocumentSetup (const juce::String& method, juce::DynamicObject::Ptr params = {});
    void captureCurrentFrame();
    void deliverFrame (const juce::Image& frame);
    void updateCover();
    static void closeCovers (const std::weak_ptr<ChromiumBrowser>& browser, const juce::String& page, std::function<void()> then);

    std::shared_ptr<ChromiumBrowser> browser;   // null once closed
    std::shared_ptr<Route> route = std::make_shared<Route>();
    std::atomic<bool> open { true };
    juce::String targetId, pageSession;         // message thread
    bool screencasting = false;                 // message thread
    int documentSetupPending = 0;               // message thread
    juce::String deferredNavigation;            // message thread
    juce::uint64 framesDelivered = 0;           // message thread
    XWindowId window = 0;                       // message thread
    juce::String windowFailure;                 // message thread
    bool visible = true;                        // message thread: whether the view can be seen
    bool covered = false, coverChanging = false; // message thread: the blank tab in front of a headless page
};

/** Where Chromium is found: "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", then the given folder, then the installed one. */
juce::File findBrowserExecutable (const juce::String& browserFolder);

/** The browser processes running for this program (for tests and diagnostics). */
int runningBrowserCount();

} // namespace brevanto::platform
