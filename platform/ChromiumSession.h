#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace brevanto::platform
{

/**
    One headless Chromium driven over the DevTools protocol on a socket given to it as fds 3 and
    4 (--remote-debugging-pipe: NUL-delimited JSON). A reader thread takes the browser's
    messages; everything the owner sees (replies, page messages, frames) arrives on the message
    thread, in the order the browser sent it, and only while the session is open.
*/
class ChromiumSession : public std::enable_shared_from_this<ChromiumSession>
{
public:
    using Reply = std::function<void (const juce::var& result, bool succeeded)>;

    /** Starts the browser; null when it cannot be started. Call on the message thread. */
    static std::shared_ptr<ChromiumSession> launch (const juce::File& executable, const juce::File& profileFolder);

    ~ChromiumSession();

    /** Attaches to the browser's page and prepares it (page messages, frames). */
    void attach (int cssWidth, int cssHeight, double scale, std::function<void (bool succeeded)> onDone);

    /** Sends a command to the attached page (or to the browser itself when there is no page). */
    void send (const juce::String& method, juce::DynamicObject::Ptr params = {}, Reply reply = {});

    void navigate (const juce::String& url);
    void addDocumentScript (const juce::String& source);
    void evaluate (const juce::String& expression);
    void setViewport (int cssWidth, int cssHeight, double scale);

    enum class MouseAction { press, move, release };
    void dispatchMouse (MouseAction action, juce::Point<float> cssPosition, bool leftButtonDown);

    /** Stops the screencast and the browser; waits for its processes. Safe to call twice. */
    void close();

    bool isOpen() const noexcept { return open; }
    pid_t processId() const noexcept { return pid; }

    /** Text that the page gave to window.chrome.webview.postMessage; false when it was not a string. */
    std::function<void (const juce::String& text, bool isString)> onPageMessage;
    /** A decoded frame of the page, in physical pixels. */
    std::function<void (const juce::Image& frame)> onFrame;
    /** The browser went away (crashed, killed or closed). */
    std::function<void()> onClosed;

    static const char* const bindingName;

private:
    ChromiumSession (pid_t processId, int socketFd);

    void readLoop();
    void handleOnMessageThread (const juce::var& message);
    void handleFrameOnReaderThread (const juce::var& message);
    int write (const juce::String& method, juce::DynamicObject::Ptr params, bool toPage);
    void post (std::function<void (ChromiumSession&)> work);

    pid_t pid;
    int socket;
    std::thread reader;
    std::mutex writeLock;
    std::atomic<int> nextId { 1 };
    std::atomic<bool> open { true };
    juce::String pageSession;             // written on the message thread before frames start
    std::map<int, Reply> replies;         // message thread only
};

/** Where Chromium is found: "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", then the given folder, then the installed one. */
juce::File findBrowserExecutable (const juce::String& browserFolder);

} // namespace brevanto::platform
