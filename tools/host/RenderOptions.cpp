/*
 * Turns the render command line into RenderOptions. A lambda maps each flag and its value onto a
 * field, and takeOptions walks the arguments with it. The filled options are then checked as a
 * whole, and only the first broken rule is reported.
 */
#include "RenderOptions.h"

#include "CommandLine.h"

namespace brevanto::host
{
juce::String renderUsage()
{
    return "usage: tessaline-host --plugin <bundle.vst3> --output <out.wav>\n"
           "                      [--input <in.wav> | --signal sine|noise [--seconds s] [--channels 1|2]\n"
           "                       [--sample-rate hz]] [--block-size n] [--set \"Name=value\"]...\n"
           "  --set takes a parameter's display name and a value in its own units,\n"
           "  e.g. --set \"Noise Amount=120\"; it may be given several times.\n";
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;

    // Answers false for a flag it does not know, and also for a malformed --set, the only case
    // that sets error itself. Numeric flags go through getDoubleValue or getIntValue as they
    // stand, so a non-number becomes 0 and fails the range checks below.
    const auto take = [&] (const juce::String& flag, const juce::String& value)
    {
        if (flag == "--plugin")             options.plugin = fileArgument (value);
        else if (flag == "--input")         options.input = fileArgument (value);
        else if (flag == "--output")        options.output = fileArgument (value);
        else if (flag == "--signal")        options.signal = value;
        else if (flag == "--seconds")       options.seconds = value.getDoubleValue();
        else if (flag == "--channels")      options.channels = value.getIntValue();
        else if (flag == "--sample-rate")   options.sampleRate = value.getDoubleValue();
        else if (flag == "--block-size")    options.blockSize = value.getIntValue();
        else if (flag == "--set")
        {
            // Splits at the first "=", so "Noise Amount = 120" gives the name "Noise Amount" and
            // the number "120"; a second "=" stays in the number and fails the character check.
            const auto name = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto number = value.fromFirstOccurrenceOf ("=", false, false).trim();

            if (! value.contains ("=") || name.isEmpty() || ! number.containsOnly ("0123456789.-+eE") || number.isEmpty())
            {
                error = "--set wants \"Name=value\" with a number, not \"" + value + "\"";
                return false;
            }

            // Repeated --set flags are appended in command-line order, repeats of the same name
            // included.
            options.parameters.emplace_back (name, number.getDoubleValue());
        }
        else
            return false;

        return true;
    };

    if (! takeOptions (arguments, {}, take, error))
        return std::nullopt;

    // These checks run only after every flag is taken, in this order. The defaults in
    // RenderOptions pass every range, so only --plugin and --output must be given.
    if (options.plugin == juce::File() || options.output == juce::File())
        error = "--plugin and --output are required";
    else if (options.input == juce::File() && options.signal != "sine" && options.signal != "noise")
        error = "--signal is sine or noise, not " + options.signal;
    else if (options.channels != 1 && options.channels != 2)
        error = "--channels is 1 or 2";
    else if (options.seconds <= 0.0 || options.seconds > 3600.0)
        error = "--seconds lies between 0 and 3600";
    else if (options.sampleRate < 8000.0 || options.sampleRate > 384000.0)
        error = "--sample-rate lies between 8000 and 384000";
    else if (options.blockSize < 1 || options.blockSize > 8192)
        error = "--block-size lies between 1 and 8192";

    if (error.isNotEmpty())
        return std::nullopt;

    return options;
}
} // namespace brevanto::host
