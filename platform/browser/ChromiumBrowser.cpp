#include "platform/browser/ChromiumBrowser.h"

#include "platform/browser/BrowserSandbox.h"
#include "platform/browser/DevToolsObject.h"

#include "platform/system/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace brevanto::platform
{

juce::Image decodeScreencastFrame (const juce::String& base64)
{
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, base64))
        return {};
    return juce::ImageFileFormat::loadFrom (decoded.getData(), decoded.getDataSize());
}

int runningBrowserCount() { return DevToolsPipe::running(); }

namespace
{
const char* const processFolderPrefix = "process-";

/** The lock file of a process folder: beside it, so that it exists before the folder does. */
juce::File lockFileOf (const juce::File& folder)
{
    return folder.getSiblingFile (folder.getFileName() + ".lock");
}

/** The folder's lock, taken without waiting; -1 while another process holds it (its browser
    lives), or when it cannot be taken. Released when the descriptor closes, also when its
    process ends in any way. */
int takeLock (const juce::File& folder)
{
    const auto fd = ::open (lockFileOf (folder).getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int locked;
    while ((locked = ::flock (fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (locked != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** Removes the folder and its lock file, the lock held. */
void removeLocked (const juce::File& folder, int lock)
{
    folder.deleteRecursively();
    lockFileOf (folder).deleteFile();
    ::close (lock);
}

/** The folder that this process's browser of one mode keeps its profile in, inside the user-data
    folder: Chromium allows one browser per profile folder and hands whatever a second one is
    asked to do over to the first, so browsers of two host processes, or of the two modes in one,
    must never share one. Each is locked while its browser lives, and folders whose lock can be
    taken (their process ended without removing them) are removed first. Whether the process that
    named a folder is alive cannot say it: a host in another PID namespace sharing this folder
    (a container, a network home) has ids that mean nothing here. */
juce::File processFolderIn (const juce::File& userDataFolder, bool embedded, int& lock)
{
    // Found first, removed after: a folder read while entries are removed may skip some. Lock
    // files whose folder went, as the folder is made after its lock.
    const juce::String pattern = juce::String (processFolderPrefix) + "*";
    for (const auto& folder : userDataFolder.findChildFiles (juce::File::findDirectories, false, pattern))
        if (const auto stale = takeLock (folder); stale >= 0)
            removeLocked (folder, stale);
    for (const auto& file : userDataFolder.findChildFiles (juce::File::findFiles, false, pattern + ".lock"))
        if (const auto folder = file.getSiblingFile (file.getFileNameWithoutExtension()); ! folder.exists())
            if (const auto stale = takeLock (folder); stale >= 0)
                removeLocked (folder, stale);

    const auto self = ::getpid();
    const auto folder = userDataFolder.getChildFile (processFolderPrefix + juce::String (self) + "-" + processStartTime (self) + "-"
                                                     + (embedded ? "embedded" : "screencast"));
    lock = takeLock (folder);
    return folder;
}
} // namespace

std::shared_ptr<ChromiumBrowser> ChromiumBrowser::forProfile (const juce::File& executable, const juce::File& profileFolder,
                                                              std::shared_ptr<X11WindowNest> nest)
{
    static std::map<juce::String, std::weak_ptr<ChromiumBrowser>> browsers; // message thread only

    // An embedded browser and a screencast one (a fallback) never stand in for each other.
    const auto key = profileFolder.getFullPathName() + (nest != nullptr ? "\n embedded" : "\n screencast");
    if (auto existing = browsers[key].lock(); existing != nullptr && existing->isOpen())
        return existing;

    auto browser = launch (executable, profileFolder, std::move (nest));
    browsers[key] = browser;
    return browser;
}

std::shared_ptr<ChromiumBrowser> ChromiumBrowser::launch (const juce::File& executable, const juce::File& userDataFolder,
                                                        std::shared_ptr<X11WindowNest> nest)
{
    // Headless for the screencast. Embedded, the browser draws in windows of its own, on the GPU
    // where there is one (Chromium falls back to software by itself where there is none).
    const bool embedded = nest != nullptr;

    // Embedded, the browser's display is made first (see BrowserWindowOpener): it starts on it.
    auto sendTo = std::make_shared<std::weak_ptr<ChromiumBrowser>>();
    std::unique_ptr<BrowserWindowOpener> opener;
    if (embedded)
    {
        opener = std::make_unique<BrowserWindowOpener> (
            std::move (nest),
            [sendTo] (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId, ChromiumSession::Reply reply)
            {
                if (auto self = sendTo->lock())
                    self->send (method, params, sessionId, std::move (reply));
            });
        if (opener->display().isEmpty())
            return nullptr;
    }

    int lock = -1;
    userDataFolder.createDirectory();
    const auto profileFolder = processFolderIn (userDataFolder, embedded, lock);
    if (lock < 0)
        return nullptr; // without its lock, another process could take the folder away
    profileFolder.createDirectory();
    juce::StringArray arguments { executable.getFullPathName(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-extensions",
                                  "--disable-default-apps",
                                  "--mute-audio",
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profileFolder.getFullPathName() };
    if (embedded)
        arguments.addArray ({ "--ozone-platform=x11", "--disable-popup-blocking", "--app=" + BrowserWindowOpener::firstPageURL() });
    else
        arguments.addArray ({ "--headless=new", "--disable-gpu", "about:blank" });
    if (browserNeedsNoSandbox (sandboxFactsFor (executable)))
        arguments.insert (1, "--no-sandbox");

    // What the browser writes in the user's configuration and cache folders (its crash reports'
    // settings, caches) stays in its own folder, and goes with it.
    juce::StringPairArray environment (false);
    environment.set ("XDG_CONFIG_HOME", profileFolder.getChildFile (".config").getFullPathName());
    environment.set ("XDG_CACHE_HOME", profileFolder.getChildFile (".cache").getFullPathName());
    if (opener != nullptr)
        environment.set ("DISPLAY", opener->display());

    auto pipe = DevToolsPipe::launch (arguments, environment);
    if (pipe == nullptr)
    {
        removeLocked (profileFolder, lock);
        return nullptr;
    }

    auto browser = std::shared_ptr<ChromiumBrowser> (new ChromiumBrowser (pipe, profileFolder, lock));
    const std::weak_ptr<ChromiumBrowser> weak (browser);

    // The pipe's reader holds no reference: the browser's destructor closes the pipe, which
    // joins the reader, before anything the reader uses goes.
    pipe->onReaderThread = [raw = browser.get()] (const juce::var& message) { return raw->handleFrameOnReaderThread (message); };
    pipe->onEvent = [weak] (const juce::var& message)
    {
        if (auto self = weak.lock())
            self->handleEvent (message);
    };
    pipe->onExit = [weak] (const juce::String& why)
    {
        if (auto self = weak.lock())
            self->handleExit (why);
    };

    *sendTo = browser;
    browser->opener = std::move (opener);

    pipe->run();
    if (browser->opener != nullptr)
        browser->opener->start (pipe->processId());
    return browser;
}

ChromiumBrowser::~ChromiumBrowser()
{
    pipe->close();
    opener.reset();
    releaseProfile();
}

void ChromiumBrowser::addPage (const juce::String& sessionId, const std::shared_ptr<ChromiumSession>& session)
{
    pages[sessionId] = session;
    std::lock_guard<std::mutex> lock (routesLock);
    routes[sessionId] = session->route;
}

void ChromiumBrowser::removePage (const juce::String& sessionId)
{
    pages.erase (sessionId);
    std::lock_guard<std::mutex> lock (routesLock);
    routes.erase (sessionId);
}

void ChromiumBrowser::releaseProfile()
{
    // Nothing of a page is kept between editors: the folder goes with its browser.
    if (profileLock >= 0)
        removeLocked (profileFolder, std::exchange (profileLock, -1));
}

void ChromiumBrowser::handleExit (const juce::String& why)
{
    // Its processes are gone: so is its folder, at once, so that a browser started in its place
    // (by a page that shows itself again) can have one of the same name.
    releaseProfile();

    // Every page of this browser is gone with it. Its owners hear of it once; then their handler
    // is let go, as what it holds (a controller still being set up) may hold the page, and the
    // page this browser.
    for (auto& weak : members)
        if (auto member = weak.lock(); member != nullptr && member->isOpen())
            if (auto closed = std::exchange (member->onClosed, nullptr))
                closed (why);
    // Pages still waiting for a window wait no longer: what their callbacks hold is let go.
    if (opener != nullptr)
        opener->browserExited (why);
}

bool ChromiumBrowser::handleFrameOnReaderThread (const juce::var& message)
{
    if (message.getProperty ("method", {}).toString() != "Page.screencastFrame")
        return false;

    const auto params = message.getProperty ("params", {});
    const auto sessionId = message.getProperty ("sessionId", {}).toString();

    // Acknowledge first, so that the browser may prepare the next frame while this one decodes.
    write ("Page.screencastFrameAck", object ({ { "sessionId", params.getProperty ("sessionId", {}) } }), sessionId);

    std::shared_ptr<ChromiumSession::Route> route;
    {
        std::lock_guard<std::mutex> lock (routesLock);
        if (auto found = routes.find (sessionId); found != routes.end())
            route = found->second.lock();
    }
    if (route == nullptr)
        return true;

    // A frame that nobody sees is not decoded; its owner still hears of it (as an invalid
    // image), so that it can ask for frames again once its view is back on screen. The test and
    // the keeping are one step under the route's lock, so that a view coming back on screen
    // either finds this frame kept or has made this thread decode it.
    bool wanted;
    {
        std::lock_guard<std::mutex> lock (route->lock);
        wanted = route->framesWanted;
        if (! wanted)
            route->skippedFrame = params.getProperty ("data", {}).toString();
    }

    juce::Image frame;
    if (wanted)
    {
        frame = decodeScreencastFrame (params.getProperty ("data", {}).toString());
        if (! frame.isValid())
            return true;
    }

    juce::MessageManager::callAsync ([weak = weak_from_this(), frame, sessionId]
    {
        auto self = weak.lock();
        if (self == nullptr || ! self->isOpen())
            return;
        if (auto found = self->pages.find (sessionId); found != self->pages.end())
            if (auto page = found->second.lock(); page != nullptr && page->isOpen())
                page->deliverFrame (frame);
    });
    return true;
}

void ChromiumBrowser::handleEvent (const juce::var& message)
{
    // Events of a page carry its session; the browser's own matter only to an embedded one.
    if (! message.hasProperty ("sessionId"))
    {
        if (opener != nullptr)
            opener->handleBrowserEvent (message.getProperty ("method", {}).toString(), message.getProperty ("params", {}));
        return;
    }
    const auto found = pages.find (message.getProperty ("sessionId", {}).toString());
    if (found == pages.end())
        return;
    if (auto page = found->second.lock(); page != nullptr && page->isOpen())
        page->handleEvent (message.getProperty ("method", {}).toString(), message.getProperty ("params", {}));
}

} // namespace brevanto::platform
