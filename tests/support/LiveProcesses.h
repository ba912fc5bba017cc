#pragma once

#include "platform/system/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace brevanto::test
{
using brevanto::platform::processStatFields;

/** The process's arguments, separated by spaces; empty for one that is gone. */
inline juce::String commandLineOf (int pid)
{
    // The arguments are separated by zero bytes: read them as data, not as one string.
    juce::MemoryBlock arguments;
    juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsData (arguments);
    auto* bytes = static_cast<char*> (arguments.getData());
    for (size_t i = 0; i < arguments.getSize(); ++i)
        if (bytes[i] == 0)
            bytes[i] = ' ';
    return juce::String::fromUTF8 (bytes, (int) arguments.getSize());
}

/** Whether the process is there and not a zombie (ended, not yet reaped by its parent). */
inline bool isLiveProcess (int pid)
{
    const auto state = processStatFields (pid)[0];
    return state.isNotEmpty() && ! state.startsWith ("Z");
}

/** This process's children that ended and were not reaped (shown as <defunct>), by their
    names: "name (pid)", one a line; empty when there are none. */
inline juce::String zombieChildren()
{
    juce::StringArray found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        if (const auto fields = processStatFields (entry.getFileName().getIntValue());
            fields.size() > 1 && fields[0].startsWith ("Z") && fields[1].getIntValue() == (int) ::getpid())
            found.add (juce::File (entry.getChildFile ("stat")).loadFileAsString().fromFirstOccurrenceOf ("(", false, false)
                           .upToLastOccurrenceOf (")", false, false) + " (" + entry.getFileName() + ")");
    return found.joinIntoString ("\n");
}

/** The running (not zombie) processes whose command line mentions the text: a browser and its
    helpers name their profile folder. */
inline std::vector<int> liveProcessesMentioning (const juce::String& text)
{
    std::vector<int> found;

    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            const juce::String pid (entry->d_name);

            if (! pid.containsOnly ("0123456789"))
                continue;

            if (commandLineOf (pid.getIntValue()).contains (text) && isLiveProcess (pid.getIntValue()))
                found.push_back (pid.getIntValue());
        }

        ::closedir (proc);
    }

    return found;
}

inline int countLiveProcessesMentioning (const juce::String& text)
{
    return static_cast<int> (liveProcessesMentioning (text).size());
}

/** Notes, from a thread of its own, every process that mentions the text while it watches: a
    browser that comes and goes between two looks of a test is still known by its id. */
class ProcessesMentioningWatcher
{
public:
    explicit ProcessesMentioningWatcher (juce::String textToWatch) : text (std::move (textToWatch))
    {
        thread = std::thread ([this]
        {
            while (! stop)
            {
                look();
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });
    }

    ~ProcessesMentioningWatcher()
    {
        stop = true;
        thread.join();
    }

    /** Every process seen so far (it looks once more first). */
    std::set<int> seen()
    {
        look();
        std::lock_guard<std::mutex> guard (lock);
        return found;
    }

private:
    void look()
    {
        const auto now = liveProcessesMentioning (text);
        std::lock_guard<std::mutex> guard (lock);
        found.insert (now.begin(), now.end());
    }

    const juce::String text;
    std::mutex lock;
    std::set<int> found;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** User and system CPU time the process has used so far; 0 for one that is gone. */
inline double cpuSecondsOf (int pid)
{
    const auto fields = processStatFields (pid);
    if (fields.size() < 13)
        return 0.0;
    return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) ::sysconf (_SC_CLK_TCK);
}
} // namespace brevanto::test
