#include "EditorSession.h"

#include "CommandLine.h"
#include "Vst3PluginHost.h"
#include "Vst3StateFraming.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace juce
{
// The Linux message loop's single step (not in a public header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace brevanto::host
{
namespace
{
//==============================================================================
// The X connection of this program's own: under a bare X server (Xvfb, no window manager) the
// window manager's atoms do not exist, and JUCE, the host's copy and the plug-in's alike, uses
// them when it places a window. Atoms are server-wide: interning them here, on a connection that
// stays open for the program's life, serves every connection of the process. The same connection
// takes the screenshots, which must come from the screen: the plug-in's view is a window of its
// own embedded in ours, which a snapshot of our components does not contain.
class Display
{
public:
    Display() : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                "_NET_WM_WINDOW_TYPE_NORMAL" })
                XInternAtom (display, name, False);
    }

    ~Display()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

    // What the screen shows in the given area (physical pixels).
    juce::Image grab (juce::Rectangle<int> area) const
    {
        XSync (display, False);
        auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};

        juce::Image result (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const auto channel = [] (unsigned long pixel, unsigned long mask)
        {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0)
            {
                mask >>= 1;
                ++shift;
            }
            return static_cast<juce::uint8> (((pixel >> shift) & mask) * 255 / juce::jmax (1ul, mask));
        };

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (image, x, y);
                result.setPixelAt (x, y, juce::Colour (channel (pixel, image->red_mask), channel (pixel, image->green_mask),
                                                       channel (pixel, image->blue_mask)));
            }

        XDestroyImage (image);
        return result;
    }

    // Maps or unmaps a window at once: JUCE leaves its own request in its connection's buffer until
    // it next reads an event, where a host's toolkit sends it straight away.
    void setMapped (::Window window, bool mapped) const
    {
        if (mapped)
            XMapWindow (display, window);
        else
            XUnmapWindow (display, window);
        XSync (display, False);
    }

    // Whether a viewable window under top is one that one of the processes names as its own:
    // the mark of an embedded page (a screencast's page has no window on the display).
    bool showsWindowOf (::Window top, const std::set<pid_t>& processes) const
    {
        XWindowAttributes attributes {};
        if (! XGetWindowAttributes (display, top, &attributes) || attributes.map_state != IsViewable)
            return false;
        if (processes.count (processOf (top)) != 0)
            return true;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        bool found = false;
        if (XQueryTree (display, top, &root, &parent, &children, &count))
        {
            for (unsigned int i = 0; i < count && ! found; ++i)
                found = showsWindowOf (children[i], processes);
            if (children != nullptr)
                XFree (children);
        }
        return found;
    }

private:
    pid_t processOf (::Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                                &type, &format, &items, &after, &data) == Success && data != nullptr)
        {
            if (format == 32 && items == 1)
                pid = static_cast<pid_t> (*reinterpret_cast<unsigned long*> (data));
            XFree (data);
        }
        return pid;
    }

    ::Display* display;
};

//==============================================================================
// Keeps the program's standard error flowing to where it went, and watches it for a line: the
// plug-in logs each page message there, and the page answers the state it was given with the
// size it shows.
class ErrorTap
{
public:
    explicit ErrorTap (juce::String lineToWatch) : watched (std::move (lineToWatch))
    {
        int ends[2];
        if (::pipe (ends) != 0)
            return;
        original = ::dup (STDERR_FILENO);
        ::dup2 (ends[1], STDERR_FILENO);
        ::close (ends[1]);
        readEnd = ends[0];
        reader = std::thread ([this] { run(); });
    }

    ~ErrorTap()
    {
        if (original < 0)
            return;
        std::cerr.flush();
        ::dup2 (original, STDERR_FILENO); // the pipe's last writer goes: the reader sees its end
        reader.join();
        ::close (readEnd);
        ::close (original);
    }

    bool seen() const noexcept { return found; }

private:
    void run()
    {
        std::string line;
        char buffer[4096];
        for (;;)
        {
            const auto got = ::read (readEnd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            for (ssize_t done = 0; done < got;)
            {
                const auto written = ::write (original, buffer + done, static_cast<size_t> (got - done));
                if (written <= 0)
                    break;
                done += written;
            }
            for (ssize_t i = 0; i < got; ++i)
            {
                if (buffer[i] != '\n')
                {
                    line.push_back (buffer[i]);
                    continue;
                }
                if (juce::String::fromUTF8 (line.data(), (int) line.size()).contains (watched))
                    found = true;
                line.clear();
            }
        }
    }

    juce::String watched;
    int original = -1, readEnd = -1;
    std::thread reader;
    std::atomic<bool> found { false };
};

//==============================================================================
struct ProcessInfo
{
    pid_t parent = 0;
    bool zombie = false;
    double cpuSeconds = 0.0;
};

std::map<pid_t, ProcessInfo> readProcesses()
{
    std::map<pid_t, ProcessInfo> processes;
    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            const juce::String name (entry->d_name);
            if (! name.containsOnly ("0123456789"))
                continue;
            // After the command's closing parenthesis: state, parent, ... utime (12th), stime (13th).
            const auto fields = juce::StringArray::fromTokens (
                juce::File ("/proc/" + name + "/stat").loadFileAsString().fromLastOccurrenceOf (") ", false, false), " ", "");
            if (fields.size() < 13)
                continue;
            ProcessInfo info;
            info.zombie = fields[0] == "Z" || fields[0] == "X";
            info.parent = fields[1].getIntValue();
            info.cpuSeconds = (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) ::sysconf (_SC_CLK_TCK);
            processes[(pid_t) name.getIntValue()] = info;
        }
        ::closedir (proc);
    }
    return processes;
}

// This program's live descendants (the browser the plug-in started and its helpers).
std::set<pid_t> liveDescendants (const std::map<pid_t, ProcessInfo>& processes)
{
    std::set<pid_t> found { ::getpid() };
    for (bool grew = true; grew;)
    {
        grew = false;
        for (auto& [pid, info] : processes)
            if (found.count (info.parent) != 0 && found.insert (pid).second)
                grew = true;
    }
    found.erase (::getpid());
    for (auto it = found.begin(); it != found.end();)
        it = processes.at (*it).zombie ? found.erase (it) : std::next (it);
    return found;
}

// CPU time of this program and its descendants so far.
double cpuSecondsWithDescendants()
{
    const auto processes = readProcesses();
    double total = processes.count (::getpid()) != 0 ? processes.at (::getpid()).cpuSeconds : 0.0;
    for (auto pid : liveDescendants (processes))
        total += processes.at (pid).cpuSeconds;
    return total;
}

bool stillRunning (pid_t pid)
{
    const auto processes = readProcesses();
    const auto found = processes.find (pid);
    return found != processes.end() && ! found->second.zombie;
}

//==============================================================================
void pumpFor (double seconds, const std::function<bool()>& done = [] { return false; })
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

class EditorWindow final : public juce::DocumentWindow
{
public:
    explicit EditorWindow (const juce::String& name)
        : DocumentWindow (name, juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setResizable (false, false);
    }

    void closeButtonPressed() override { closeRequested = true; }

    bool closeRequested = false;
};

// The plug-in's own state with another editor size, restored as a host restores a project.
bool restoreEditorSize (Vst3PluginHost& plugin, juce::Point<int> size)
{
    const auto decoded = decodeComponentState (plugin.getComponentState());
    if (! decoded.has_value())
        return false;
    auto state = juce::JSON::parse (stateBytesAsText (decoded->stateBytes));
    auto* object = state.getDynamicObject();
    if (object == nullptr)
        return false;
    object->setProperty ("windowWidth", size.x);
    object->setProperty ("windowHeight", size.y);
    const auto text = juce::JSON::toString (state, true);
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    plugin.setComponentState (encodeComponentState (bytes, (bool) decoded->privateData.getProperty ("Bypass", false)));
    return true;
}

bool savePicture (const juce::Image& picture, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out);
}
} // namespace

//==============================================================================
juce::String editorUsage()
{
    return "usage: tessaline-host --editor --plugin <bundle.vst3> [--screenshot file.png] [--seconds s]\n"
           "                      [--timeout s] [--size WxH] [--position X,Y] [--hidden]\n"
           "  Opens the plug-in's editor in a window, waits until its page shows the plug-in's state,\n"
           "  saves a picture of it, keeps it shown for --seconds (reporting what that costs), closes it\n"
           "  and checks that no process it started is left. --size gives the editor another size\n"
           "  (for measuring what a larger editor costs). --hidden hides the window for those seconds\n"
           "  instead (reporting what a hidden editor costs), then shows it and checks the page again.\n"
           "  --position places the window (40,40 unless given), so that several hosts can be seen side by side.\n";
}

std::optional<EditorOptions> parseEditorOptions (const juce::StringArray& arguments, juce::String& error)
{
    EditorOptions options;

    options.hidden = arguments.contains ("--hidden");

    const auto take = [&] (const juce::String& flag, const juce::String& value)
    {
        if (flag == "--plugin")             options.plugin = fileArgument (value);
        else if (flag == "--screenshot")    options.screenshot = fileArgument (value);
        else if (flag == "--seconds")       options.seconds = value.getDoubleValue();
        else if (flag == "--timeout")       options.timeoutSeconds = value.getDoubleValue();
        else if (flag == "--size")          options.size = { value.upToFirstOccurrenceOf ("x", false, true).getIntValue(),
                                                             value.fromFirstOccurrenceOf ("x", false, true).getIntValue() };
        else if (flag == "--position")      options.position = { value.upToFirstOccurrenceOf (",", false, true).getIntValue(),
                                                                 value.fromFirstOccurrenceOf (",", false, true).getIntValue() };
        else                                return false;

        return true;
    };

    if (! takeOptions (arguments, { "--editor", "--hidden" }, take, error))
        return std::nullopt;

    if (options.plugin == juce::File())
        error = "--plugin is required";
    else if (options.seconds < 0.0 || options.seconds > 3600.0)
        error = "--seconds lies between 0 and 3600";
    else if (options.timeoutSeconds <= 0.0 || options.timeoutSeconds > 600.0)
        error = "--timeout lies between 0 and 600";
    else if (options.size != juce::Point<int>() && (options.size.x < 100 || options.size.y < 100 || options.size.x > 4000 || options.size.y > 4000))
        error = "--size is WxH, each side between 100 and 4000";
    else if (options.position.x < 0 || options.position.y < 0 || options.position.x > 8000 || options.position.y > 8000)
        error = "--position is X,Y, each between 0 and 8000";

    if (error.isNotEmpty())
        return std::nullopt;
    return options;
}

int runEditorSession (const EditorOptions& options)
{
    Display display;
    if (! display.isOpen())
    {
        std::cerr << "tessaline-host: no X display (set DISPLAY, or run under Xvfb)\n";
        return 1;
    }

    ErrorTap pageLog ("Received message: {\"screenSize\"");

    juce::String error;
    auto plugin = Vst3PluginHost::load (options.plugin, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << "tessaline-host: " << error << "\n";
        return 1;
    }

    auto& instance = plugin->getInstance();
    if (! instance.hasEditor())
    {
        std::cerr << "tessaline-host: the plug-in has no editor\n";
        return 1;
    }

    if (options.size != juce::Point<int>() && ! restoreEditorSize (*plugin, options.size))
    {
        std::cerr << "tessaline-host: the plug-in's state gives no editor size to change\n";
        return 1;
    }

    const auto opened = juce::Time::getMillisecondCounterHiRes();
    auto* editor = instance.createEditorIfNeeded();
    if (editor == nullptr)
    {
        std::cerr << "tessaline-host: the plug-in made no editor\n";
        return 1;
    }

    auto window = std::make_unique<EditorWindow> (plugin->getDescription().name);
    window->setContentOwned (editor, true);
    window->setTopLeftPosition (options.position);
    window->setVisible (true);

    // The plug-in's view lies in the editor's child that embeds it, which the framework keeps at
    // the view's own size when the plug-in cannot be resized: a tiling window manager that gives
    // the window another size leaves the view (and so the page) in one corner of the editor.
    const auto viewArea = [&]
    {
        for (auto* child : editor->getChildren())
            if (child->isVisible() && ! child->getBounds().isEmpty())
                return child->getScreenBounds();
        return editor->getScreenBounds();
    };
    const auto scale = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->scale;
    const auto picture = [&] { return display.grab ((viewArea().toDouble() * scale).toNearestInt()); };

    int failures = 0;
    const auto elapsedMs = [&] { return juce::Time::getMillisecondCounterHiRes() - opened; };

    pumpFor (options.timeoutSeconds, [&] { return pageLog.seen() || window->closeRequested; });
    const auto stateShownMs = elapsedMs();
    const bool stateShown = pageLog.seen();

    // The page's answer is in; its next frames reach the screen shortly after.
    bool visible = false;
    pumpFor (options.timeoutSeconds, [&]
    {
        if (! visible)
            visible = showsAPage (picture());
        return visible || window->closeRequested;
    });
    const auto visibleMs = elapsedMs();

    std::cout << "Loaded:     " << plugin->getDescription().name << " from " << options.plugin.getFullPathName() << "\n"
              << "Editor:     " << viewArea().getWidth() << " x " << viewArea().getHeight()
              << (editor->isResizable() ? ", resizable" : ", not resizable") << "\n"
              << "Window:     " << window->getWidth() << " x " << window->getHeight() << "\n";
    if (stateShown)
        std::cout << "State:      shown by the page " << juce::roundToInt (stateShownMs) << " ms after opening\n";
    else
        std::cout << "State:      the page did not show the state within " << options.timeoutSeconds << " s\n";
    if (visible)
        std::cout << "Page:       on screen " << juce::roundToInt (visibleMs) << " ms after opening\n";
    else
        std::cout << "Page:       not on screen within " << options.timeoutSeconds << " s\n";
    failures += (stateShown ? 0 : 1) + (visible ? 0 : 1);

    if (options.screenshot != juce::File())
    {
        pumpFor (0.5); // a few more frames of the page's own animation
        if (savePicture (picture(), options.screenshot))
            std::cout << "Screenshot: " << options.screenshot.getFullPathName() << "\n";
        else
        {
            std::cout << "Screenshot: cannot write " << options.screenshot.getFullPathName() << "\n";
            ++failures;
        }
    }

    const auto started = liveDescendants (readProcesses());
    std::cout << "Processes:  " << started.size() << " started by the plug-in while the editor is open\n";
    if (display.showsWindowOf ((::Window) (std::uintptr_t) window->getWindowHandle(), started))
        std::cout << "Mode:       embedded (the browser's own window inside the editor)\n";
    else
        std::cout << "Mode:       screencast (the browser's frames painted by the editor)\n";

    if (options.hidden)
    {
        // As a host hides a plug-in's window that the user closed: the window is unmapped, and
        // nothing tells the plug-in. What was started by the hiding settles first.
        window->setVisible (false);
        display.setMapped ((::Window) (std::uintptr_t) window->getWindowHandle(), false);
        pumpFor (1.0);
    }

    if (options.seconds > 0.0)
    {
        const auto cpuBefore = cpuSecondsWithDescendants();
        const auto from = juce::Time::getMillisecondCounterHiRes();
        pumpFor (options.seconds, [&] { return window->closeRequested; });
        const auto wallSeconds = (juce::Time::getMillisecondCounterHiRes() - from) / 1000.0;
        const auto percent = (cpuSecondsWithDescendants() - cpuBefore) / wallSeconds * 100.0;
        std::cout << "CPU:        " << juce::String (percent, 1) << "% of one core over " << juce::String (wallSeconds, 1)
                  << (options.hidden ? " s hidden" : " s shown") << " (host and the processes it started)\n";
    }

    if (options.hidden)
    {
        window->setVisible (true);
        display.setMapped ((::Window) (std::uintptr_t) window->getWindowHandle(), true);
        const auto shownAgain = juce::Time::getMillisecondCounterHiRes();
        bool again = false;
        pumpFor (options.timeoutSeconds, [&]
        {
            again = showsAPage (picture());
            return again || window->closeRequested;
        });
        if (again)
            std::cout << "Shown:      the page on screen again " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - shownAgain)
                      << " ms after showing\n";
        else
            std::cout << "Shown:      the page not on screen again within " << options.timeoutSeconds << " s\n";
        failures += again ? 0 : 1;
    }

    window.reset(); // deletes the editor: the plug-in closes its view
    pumpFor (0.5);

    int left = 0;
    for (auto pid : started)
        left += stillRunning (pid) ? 1 : 0;
    std::cout << "Closed:     " << left << " of those processes left\n";
    failures += left > 0 ? 1 : 0;

    for (auto pid : started) // never leave them to outlive the session
        if (stillRunning (pid))
            ::kill (pid, SIGKILL);

    return failures == 0 ? 0 : 1;
}

bool showsAPage (const juce::Image& picture)
{
    if (! picture.isValid())
        return false;
    std::set<juce::uint32> colours;
    int background = 0, total = 0;
    for (int y = 0; y < picture.getHeight(); y += 2)
        for (int x = 0; x < picture.getWidth(); x += 2)
        {
            const auto c = picture.getPixelAt (x, y);
            colours.insert (c.getARGB());
            background += (c.getRed() < 16 && c.getGreen() < 16 && c.getBlue() < 16) ? 1 : 0;
            ++total;
        }
    return colours.size() > 64 && background < total * 3 / 4;
}
} // namespace brevanto::host
