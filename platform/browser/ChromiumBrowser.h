#pragma once

#include "platform/browser/BrowserWindowOpener.h"
#include "platform/browser/ChromiumSession.h"
#include "platform/browser/DevToolsPipe.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace brevanto::platform
{

/**
    What a browser process is for: one Chromium for one user-data folder, headless for the
    screencast or, with a nest, embedded (windows of its own on the X display), shared by the
    pages opened on it. It routes the pipe's events to its pages by session; screencast frames are
    acknowledged and decoded on the pipe's reader thread.
*/
class ChromiumBrowser : public std::enable_shared_from_this<ChromiumBrowser>
{
public:
    /** The live browser of this process and mode for the user-data folder, else a new one with a
        profile folder of its own inside it; null when none can be started. */
    static std::shared_ptr<ChromiumBrowser> forProfile (const juce::File& executable, const juce::File& profileFolder,
                                                        std::shared_ptr<X11WindowNest> nest);

    ~ChromiumBrowser();

    /** Message thread: writes the command and keeps its reply handler. */
    void send (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId,
               ChromiumSession::Reply reply)
    {
        pipe->send (method, params, sessionId, std::move (reply));
    }
    /** Any thread: a command whose reply nobody waits for. */
    void write (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId)
    {
        pipe->write (method, params, sessionId);
    }

    void addMember (const std::shared_ptr<ChromiumSession>& session) { members.push_back (session); }
    void addPage (const juce::String& sessionId, const std::shared_ptr<ChromiumSession>& session);
    void removePage (const juce::String& sessionId);

    pid_t processId() const noexcept { return pipe->processId(); }
    bool isOpen() const noexcept { return pipe->isOpen(); }

    bool isEmbedded() const noexcept { return opener != nullptr; }
    /** Embedded: a page in a window of its own (see BrowserWindowOpener). */
    void openWindow (int cssWidth, int cssHeight, BrowserWindowOpener::Opened opened)
    {
        opener->open (cssWidth, cssHeight, std::move (opened));
    }

private:
    ChromiumBrowser (std::shared_ptr<DevToolsPipe> devToolsPipe, juce::File folder, int folderLock)
        : pipe (std::move (devToolsPipe)), profileFolder (std::move (folder)), profileLock (folderLock) {}

    static std::shared_ptr<ChromiumBrowser> launch (const juce::File& executable, const juce::File& userDataFolder,
                                                    std::shared_ptr<X11WindowNest> nest);

    bool handleFrameOnReaderThread (const juce::var& message);
    void handleEvent (const juce::var& message);
    void handleExit (const juce::String& why);
    void releaseProfile();

    std::shared_ptr<DevToolsPipe> pipe;
    juce::File profileFolder;                    // this browser's own, inside the user-data folder
    int profileLock;                             // held while the browser lives: no other process removes the folder; -1 once released

    // Message thread only.
    std::map<juce::String, std::weak_ptr<ChromiumSession>> pages;
    std::vector<std::weak_ptr<ChromiumSession>> members;
    std::unique_ptr<BrowserWindowOpener> opener; // embedded browsers only

    // Read by the reader thread for frames.
    std::mutex routesLock;
    std::map<juce::String, std::weak_ptr<ChromiumSession::Route>> routes;
};

/** A screencast frame or screenshot (base64 JPEG) as an image; invalid when it cannot be read. */
juce::Image decodeScreencastFrame (const juce::String& base64);

} // namespace brevanto::platform
