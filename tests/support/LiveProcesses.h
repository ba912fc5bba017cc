#pragma once

#include <juce_core/juce_core.h>

#include <dirent.h>

namespace brevanto::test
{
// The number of running (not zombie) processes whose command line mentions the text: a
// browser and its helpers name their profile folder, so this tells whether any is left.
inline int countLiveProcessesMentioning (const juce::String& text)
{
    int found = 0;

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
            // The state follows the last ") ": a process name may itself hold one.
            const auto state = juce::File ("/proc/" + pid + "/stat").loadFileAsString().fromLastOccurrenceOf (") ", false, false);

            if (commandLine.contains (text) && ! state.startsWith ("Z"))
                ++found;
        }

        ::closedir (proc);
    }

    return found;
}
} // namespace brevanto::test
