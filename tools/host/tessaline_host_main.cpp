// tessaline-host: renders audio through a VST3 plug-in bundle, loaded as a DAW loads it.
// A generated test signal or a WAV file goes in, a WAV file (32-bit float) comes out, and a
// short summary says what was loaded, which parameter values were used and how loud the result is.
// With --editor it opens the plug-in's editor in a window instead (see EditorSession.h).

#include "EditorSession.h"
#include "RenderOptions.h"
#include "Vst3PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
using brevanto::host::RenderOptions;
using brevanto::host::Vst3PluginHost;

// Carries the signal through run: the samples, their rate, and the text that becomes the summary's
// Input line. After processing, audio holds the plug-in's output in place of the input.
struct Source
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    juce::String description;
};

// Rejects anything but one or two channels, and lengths beyond int, because AudioBuffer sizes and
// the block loop in run use int. On failure the reason goes into error and nothing is returned.
std::optional<Source> readWav (const juce::File& file, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "cannot read audio from " + file.getFullPathName();
        return std::nullopt;
    }

    if (reader->numChannels < 1 || reader->numChannels > 2 || reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = "the plug-in takes mono or stereo; " + file.getFileName() + " has "
                + juce::String (reader->numChannels) + " channels";
        return std::nullopt;
    }

    Source source;
    source.sampleRate = reader->sampleRate;
    source.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads the whole file in one call from sample 0 into the buffer, which was sized to the exact
    // channel and sample count.
    reader->read (&source.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    // For example, 96000 samples at 48000 Hz print as "2.00 s".
    source.description = file.getFullPathName() + " (" + juce::String (reader->numChannels) + " ch, "
                         + juce::String (reader->sampleRate, 0) + " Hz, "
                         + juce::String ((double) reader->lengthInSamples / reader->sampleRate, 2) + " s)";
    return source;
}

Source generate (const RenderOptions& options)
{
    Source source;
    source.sampleRate = options.sampleRate;
    // Rounds up so a fractional final sample is kept: 0.5 s at 44100 Hz gives 22050 samples, and
    // 0.01 s gives 441.
    const auto length = (int) std::ceil (options.seconds * options.sampleRate);
    source.audio.setSize (options.channels, length);

    // A fixed seed makes the noise identical on every run, so renders with the same options can be
    // compared.
    juce::Random random (1234);

    for (int i = 0; i < length; ++i)
    {
        // An amplitude of 0.5 is about -6 dBFS. The sine is computed once per frame, so every
        // channel carries the same sample.
        const auto sine = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / options.sampleRate);

        for (int c = 0; c < options.channels; ++c)
            source.audio.setSample (c, i, options.signal == "sine" ? sine : 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    }

    source.description = "generated " + juce::String (options.signal == "sine" ? "440 Hz sine at -6 dBFS" : "white noise at -6 dBFS peak")
                         + " (" + juce::String (options.channels) + " ch, " + juce::String (options.sampleRate, 0)
                         + " Hz, " + juce::String (options.seconds, 2) + " s)";
    return source;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so the old file is removed first to keep a
    // previous render from surviving in front of the new one.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    // 32 bits per sample matches the 32-bit float output this tool promises.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write WAV to " + file.getFullPathName();
        return false;
    }

    // Ownership passes only after the writer exists; on the failure path above, the unique_ptr
    // still deletes the stream.
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The -200 dB floor bounds tiny gains, and zero gain prints "silent". For example, 0.5 prints
// "-6.0 dBFS".
juce::String decibels (float gain)
{
    return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain, -200.0f), 1) + " dBFS" : "silent";
}

// One RMS over all channels and samples together, accumulated in double. An empty buffer gives 0,
// which decibels reports as "silent".
float rms (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample (c, i) * audio.getSample (c, i);

    const auto count = (double) audio.getNumChannels() * audio.getNumSamples();
    return count > 0.0 ? (float) std::sqrt (sum / count) : 0.0f;
}

bool isHostFacingParameter (const juce::String& name)
{
    // The wrapper also publishes 2080 parameters through which hosts send MIDI controllers.
    return ! name.startsWith ("MIDI CC ");
}

// Steps must run in this order: source, load, layout, parameters, prepare, block loop, release,
// write, summary. Every failure prints to stderr and returns 1.
int run (const RenderOptions& options)
{
    juce::String error;

    // A default-constructed File means no --input was given, so a test signal is generated
    // instead.
    auto source = options.input != juce::File() ? readWav (options.input, error) : std::optional<Source> (generate (options));

    if (! source)
    {
        std::cerr << "tessaline-host: " << error << "\n";
        return 1;
    }

    auto plugin = Vst3PluginHost::load (options.plugin, source->sampleRate, options.blockSize, error);

    if (plugin == nullptr)
    {
        std::cerr << "tessaline-host: " << error << "\n";
        return 1;
    }

    const auto channels = source->audio.getNumChannels();
    // One or two channels map to mono or stereo, and the same set is requested for input and
    // output.
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);

    if (! plugin->setLayout (set, set))
    {
        std::cerr << "tessaline-host: the plug-in refuses " << set.getDescription() << " in and out\n";
        return 1;
    }

    // An unknown name stops the run before any audio is processed, listing the names that can be
    // set.
    for (const auto& [name, value] : options.parameters)
    {
        if (! plugin->setParameter (name, value))
        {
            std::cerr << "tessaline-host: no parameter named \"" << name << "\"; the plug-in has:\n";

            for (const auto& known : plugin->getParameterNames())
                if (isHostFacingParameter (known))
                    std::cerr << "  " << known << "\n";

            return 1;
        }
    }

    // Parameter changes reach the plug-in with the first block, as automation does in a DAW.
    plugin->prepare (source->sampleRate, options.blockSize);

    auto& audio = source->audio;
    // Allocated at full block size once. The shorter final block is set with avoidReallocating so
    // no new memory is taken.
    juce::AudioBuffer<float> block (channels, options.blockSize);

    for (int start = 0; start < audio.getNumSamples(); start += options.blockSize)
    {
        // With 1000 samples and blocks of 256, the blocks are 256, 256, 256 and 232.
        const auto length = std::min (options.blockSize, audio.getNumSamples() - start);
        block.setSize (channels, length, false, false, true);

        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, audio, c, start, length);

        // Processed in place; the result is copied back over the same span of the source buffer.
        plugin->processBlock (block);

        for (int c = 0; c < channels; ++c)
            audio.copyFrom (c, start, block, c, 0, length);
    }

    // The plug-in is released before the file is written; the summary below still reads its
    // description and parameters.
    plugin->release();

    if (! writeWav (options.output, audio, source->sampleRate, error))
    {
        std::cerr << "tessaline-host: " << error << "\n";
        return 1;
    }

    const auto& description = plugin->getDescription();
    std::cout << "Loaded:     " << description.name << " " << description.version << " by "
              << description.manufacturerName << " (" << description.pluginFormatName << ", "
              << description.category << ") from " << options.plugin.getFullPathName() << "\n"
              << "Layout:     " << set.getDescription() << " in and out, " << juce::String (source->sampleRate, 0)
              << " Hz, blocks of " << options.blockSize << " samples\n"
              << "Input:      " << source->description << "\n"
              << "Parameters:\n";

    // Values are read back after processing, so the list shows what was in effect, including
    // parameters left at their defaults.
    for (auto* parameter : plugin->getInstance().getParameters())
    {
        const auto name = parameter->getName (1024);

        if (isHostFacingParameter (name))
            std::cout << "  " << name.paddedRight (' ', 18) << parameter->getText (parameter->getValue(), 1024) << "\n";
    }

    float peak = 0.0f;

    // The peak is the largest magnitude over all channels.
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, audio.getMagnitude (c, 0, audio.getNumSamples()));

    std::cout << "Output:     " << options.output.getFullPathName() << ", " << audio.getNumSamples() << " frames, peak "
              << decibels (peak) << ", RMS " << decibels (rms (audio)) << "\n";
    return 0;
}
} // namespace

// Exit codes: 1 with no arguments, 0 for --help, 2 when options fail to parse, otherwise whatever
// the render or editor run returns.
int main (int argc, char* argv[])
{
    // Sets up JUCE's message system, which plug-in loading and the editor window rely on.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty() || arguments.contains ("--help"))
    {
        std::cout << brevanto::host::renderUsage() << brevanto::host::editorUsage();
        return arguments.isEmpty() ? 1 : 0;
    }

    juce::String error;

    // --editor anywhere among the arguments selects editor mode; the render options are then not
    // parsed.
    if (arguments.contains ("--editor"))
    {
        const auto editorOptions = brevanto::host::parseEditorOptions (arguments, error);
        if (! editorOptions)
        {
            std::cerr << "tessaline-host: " << error << "\n" << brevanto::host::editorUsage();
            return 2;
        }
        return brevanto::host::runEditorSession (*editorOptions);
    }

    const auto options = brevanto::host::parseRenderOptions (arguments, error);

    if (! options)
    {
        std::cerr << "tessaline-host: " << error << "\n" << brevanto::host::renderUsage();
        return 2;
    }

    return run (*options);
}
