#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace brevanto::host
{
// Walks the "--flag value" pairs of a command line (the flags in `switches` stand alone) and
// hands each pair to `take`, which answers false for a flag it does not know. On failure it
// returns false and says why.
inline bool takeOptions (const juce::StringArray& arguments, const juce::StringArray& switches,
                         const std::function<bool (const juce::String& flag, const juce::String& value)>& take,
                         juce::String& error)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& flag = arguments[i];

        if (switches.contains (flag))
            continue;

        if (i + 1 >= arguments.size())
        {
            error = "missing value after " + flag;
            return false;
        }

        if (! take (flag, arguments[++i]))
        {
            if (error.isEmpty())
                error = "unknown option " + flag;

            return false;
        }
    }

    return true;
}

// A file named on the command line, relative to the working folder.
inline juce::File fileArgument (const juce::String& value)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (value);
}
} // namespace brevanto::host
