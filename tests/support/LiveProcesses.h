#pragma once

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
/** What /proc/<pid>/stat holds after the command's closing parenthesis: state, parent, ...,
    user time (12th), system time (13th). The last ") " counts: a process name may hold one. */
inline juce::StringArray processStatFields (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (") ", false, false), " ", "");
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

            // The arguments are separated by zero bytes: read them as data, not as one string.
            juce::MemoryBlock arguments;
            juce::File ("/proc/" + pid + "/cmdline").loadFileAsData (arguments);
            auto* bytes = static_cast<char*> (arguments.getData());

            for (size_t i = 0; i < arguments.getSize(); ++i)
                if (bytes[i] == 0)
                    bytes[i] = ' ';

            const auto commandLine = juce::String::fromUTF8 (bytes, (int) arguments.getSize());

            if (commandLine.contains (text) && ! processStatFields (pid.getIntValue())[0].startsWith ("Z"))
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
