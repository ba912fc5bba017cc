#include "platform/browser/ChromiumBrowser.h"

#include "platform/browser/BrowserSandbox.h"
#include "platform/browser/DevToolsObject.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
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
/** When this process started, in clock ticks since boot: with the process id, it names a process
    that ran at some time, even after the id has been given to another. */
juce::String startTimeOf (pid_t pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
    std::string stat ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and brackets: the fields are counted after its last ')'.
    const auto nameEnd = stat.rfind (')');
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream fields (stat.substr (nameEnd + 1));
    std::string field;
    for (int i = 0; i < 20 && (fields >> field); ++i) {}
    return fields ? juce::String (field) : juce::String();
}

const char* const processFolderPrefix = "process-";

/** The folder that this process's browser of one mode keeps its profile in, inside the user-data
    folder: Chromium allows one browser per profile folder and hands whatever a second one is
    asked to do over to the first, so browsers of two host processes, or of the two modes in one,
    must never share one. Folders of processes that have ended are removed first. */
juce::File processFolderIn (const juce::File& userDataFolder, bool embedded)
{
    // Found first, removed after: a folder read while entries are removed may skip some.
    for (const auto& folder : userDataFolder.findChildFiles (juce::File::findDirectories, false, juce::String (processFolderPrefix) + "*"))
    {
        const auto parts = juce::StringArray::fromTokens (folder.getFileName().fromFirstOccurrenceOf (processFolderPrefix, false, false), "-", {});
        const auto owner = static_cast<pid_t> (parts[0].getIntValue());
        if (parts.size() == 3 && owner > 0 && startTimeOf (owner) != parts[1])
            folder.deleteRecursively();
    }

    const auto self = ::getpid();
    return userDataFolder.getChildFile (processFolderPrefix + juce::String (self) + "-" + startTimeOf (self) + "-"
                                        + (embedded ? "embedded" : "screencast"));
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
    const auto profileFolder = processFolderIn (userDataFolder, embedded);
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

    auto pipe = DevToolsPipe::launch (arguments);
    if (pipe == nullptr)
        return nullptr;

    auto browser = std::shared_ptr<ChromiumBrowser> (new ChromiumBrowser (pipe, profileFolder));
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

    // Watched before the browser runs, so that not even its first window escapes.
    if (embedded)
        browser->opener = std::make_unique<BrowserWindowOpener> (
            std::move (nest), pipe->processId(),
            [weak] (const juce::String& method, juce::DynamicObject::Ptr params, const juce::String& sessionId,
                    ChromiumSession::Reply reply)
            {
                if (auto self = weak.lock())
                    self->send (method, params, sessionId, std::move (reply));
            });

    pipe->run();
    if (browser->opener != nullptr)
        browser->opener->start();
    return browser;
}

ChromiumBrowser::~ChromiumBrowser()
{
    pipe->close();
    opener.reset();
    // Nothing of a page is kept between editors: the folder goes with its browser.
    profileFolder.deleteRecursively();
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

void ChromiumBrowser::handleExit (const juce::String& why)
{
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
