#include "engine/AudioPluginProcessor.h"

#include "engine/Identifiers.h"
#include "platform/system/ProcessTimes.h"

#include <cmath>
#include <iostream>
#include <thread>

namespace
{
// juce::File wants an absolute path; anything else names no file here.
juce::File fileAt (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

int channelsNeededBy (const juce::AudioPluginInstance& plugin)
{
    return juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
}
} // namespace

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> MyAudioPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm.load());
    info.setTimeInSamples (timeInSamples.load());
    info.setIsPlaying (isPlaying.load());
    return info;
}

bool MyAudioPlayHead::canControlTransport() { return true; }
void MyAudioPlayHead::transportPlay (bool shouldStartPlaying) { isPlaying = shouldStartPlaying; }
void MyAudioPlayHead::transportRecord (bool) {}
void MyAudioPlayHead::transportRewind() { timeInSamples = 0; }

//==============================================================================
bool waitForCpuIdle (const CpuIdleWait& settings)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + settings.maximumWait;

    auto previous = getProcessUserSeconds();
    int quietIntervals = 0;

    while (quietIntervals < settings.quietIntervalsNeeded)
    {
        const auto remaining = deadline - Clock::now();

        if (remaining <= Clock::duration::zero())
            return false;

        std::this_thread::sleep_for (std::min<Clock::duration> (settings.interval, remaining));

        const auto current = getProcessUserSeconds();
        quietIntervals = std::abs (current - previous) <= settings.quietUserSeconds ? quietIntervals + 1 : 0;
        previous = current;
    }

    return true;
}

//==============================================================================
PluginHost::PluginHost (bool withDefaultFormats)
{
    if (withDefaultFormats)
        formatManager.addDefaultFormats();
}

PluginHost::~PluginHost()
{
    // No block runs any more; the members go in reverse order, the instance first.
    live = nullptr;
}

void PluginHost::findAndLoadPlugin (const juce::String& nameToFind, juce::String presetPath)
{
    const auto types = knownPlugins.getTypes();

    for (const auto& description : types)
    {
        if (description.name.containsIgnoreCase (nameToFind))
        {
            loadPlugin (description, presetPath);
            return;
        }
    }
}

void PluginHost::loadPlugin (const juce::PluginDescription& description, const juce::String& presetPath)
{
    std::unique_lock<std::mutex> lock (instanceLock);

    withdrawInstance();
    instance.reset();

    juce::String error;
    instance = formatManager.createPluginInstance (description, (double) sampleRate, blockSize, error);

    if (instance == nullptr || error.isNotEmpty())
    {
        std::cout << "Error creating plugin instance:  \n";
        std::cout << error.toRawUTF8() << " \n";

        // An instance made together with an error text stays loaded, without a preset.
        if (instance != nullptr)
            setUpAndPublishInstance();

        return;
    }

    const auto presetFile = fileAt (presetPath);

    if (! presetFile.exists())
    {
        std::cout << "Preset file does not exist: \n";
        std::cout << presetPath.toRawUTF8() << " \n";
        setUpAndPublishInstance();
        return;
    }

    juce::MemoryBlock preset;

    if (! presetFile.loadFileAsData (preset))
    {
        std::cout << "Failed to load preset file into memory. \n";
        setUpAndPublishInstance();
        return;
    }

    // The state goes in before the audio thread can reach the instance.
    instance->setStateInformation (preset.getData(), (int) preset.getSize());
    setUpAndPublishInstance();

    const auto settings = cpuIdleWait;
    lock.unlock();
    waitForCpuIdle (settings);
}

void PluginHost::prepare (double newSampleRate, int samplesPerBlock)
{
    const std::lock_guard<std::mutex> lock (instanceLock);

    sampleRate = (int) newSampleRate;
    blockSize = samplesPerBlock;
    prepared = true;

    withdrawInstance();

    if (instance != nullptr)
        setUpAndPublishInstance();

    playHead.timeInSamples = 0;
    playHead.isPlaying = false;
}

void PluginHost::withdrawInstance() noexcept
{
    // With sequentially consistent operations on both flags, either the audio thread sees no
    // instance or this thread sees it inside process and waits for it to leave.
    live = nullptr;

    while (audioInside.load())
        std::this_thread::yield();
}

void PluginHost::setUpAndPublishInstance()
{
    // A new instance is prepared with the processor's settings once the processor itself has
    // been prepared: an unprepared plug-in would leave every block untouched. The warm-up comes
    // after the prepare, which sets up the framework's per-bus channel lists afresh: their first
    // filling allocates, and it is done here rather than in the audio thread's first block.
    if (prepared)
    {
        instance->prepareToPlay ((double) sampleRate, blockSize);
        warmUp (*instance);
    }

    const auto channels = channelsNeededBy (*instance);
    spareChannels.setSize (channels, blockSize);
    noMidi.ensureSize (2048);
    liveChannels = channels;
    live = instance.get();
}

void PluginHost::warmUp (juce::AudioPluginInstance& plugin)
{
    plugin.reset();

    juce::AudioBuffer<float> silence (channelsNeededBy (plugin), blockSize);
    juce::MidiBuffer midi;

    // Sixteen blocks, the first with as many events as the plug-in can be given at once, so
    // that the framework's event lists for a plug-in with a MIDI input grow to their size here
    // rather than on the audio thread: note-offs, which change nothing and which the framework
    // passes as events (a controller may be turned into a parameter change instead). The last
    // ends all notes on every channel. The buffer is refilled for every block: the framework's
    // host hands back the plug-in's own output in the buffer it was given.
    for (int block = 0; block < 16; ++block)
    {
        silence.clear();
        midi.clear();

        if (block == 0)
            for (int event = 0; event < mostEventsInOneBlock; ++event)
                midi.addEvent (juce::MidiMessage::noteOff (1 + event % 16, (event / 16) % 128), 0);

        if (block == 15)
            for (int channel = 1; channel <= 16; ++channel)
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);

        plugin.processBlock (silence, midi);
    }

    plugin.reset();
}

//==============================================================================
// Audio thread.

void PluginHost::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midiMessages) noexcept
{
    audioInside = true;

    if (auto* plugin = live.load())
    {
        playHead.timeInSamples.fetch_add (buffer.getNumSamples(), std::memory_order_relaxed);
        playHead.isPlaying.store (true, std::memory_order_relaxed);

        auto& midi = midiMessages != nullptr ? *midiMessages : noMidi;

        if (buffer.getNumChannels() >= liveChannels.load (std::memory_order_relaxed))
            plugin->processBlock (buffer, midi);
        else
            processWithSpareChannels (*plugin, buffer, midi);
    }

    audioInside = false;
}

void PluginHost::processWithSpareChannels (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer,
                                           juce::MidiBuffer& midiMessages) noexcept
{
    // The plug-in reads and writes every channel of its buses; a block with fewer channels
    // lends it silent spare ones for the rest, which keeps its own channels processed in place.
    constexpr int maxChannels = 31;  // an AudioBuffer refers to that many without allocating
    const auto numSamples = buffer.getNumSamples();
    const auto channels = spareChannels.getNumChannels();

    if (channels > maxChannels || numSamples > spareChannels.getNumSamples())
        return;

    float* pointers[maxChannels] {};

    for (int channel = 0; channel < channels; ++channel)
    {
        if (channel < buffer.getNumChannels())
        {
            pointers[channel] = buffer.getWritePointer (channel);
        }
        else
        {
            spareChannels.clear (channel, 0, numSamples);
            pointers[channel] = spareChannels.getWritePointer (channel);
        }
    }

    juce::AudioBuffer<float> lent (pointers, channels, numSamples);
    plugin.processBlock (lent, midiMessages);
}

//==============================================================================
AudioPluginProcessor::AudioPluginProcessor (juce::String uniqueIDToUse)
    : AudioPluginProcessor (std::move (uniqueIDToUse), std::make_unique<PluginHost>())
{
}

AudioPluginProcessor::AudioPluginProcessor (juce::String uniqueIDToUse, std::unique_ptr<PluginHost> hostToUse)
    : Processor (INSTRUMENT, AUDIO_PLUGIN, std::move (uniqueIDToUse)), host (std::move (hostToUse))
{
}

void AudioPluginProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    host->prepare (sampleRate, samplesPerBlock);
}

void AudioPluginProcessor::process (ProcessContext& context)
{
    host->process (*context.buffer, context.midiMessages);
}

void AudioPluginProcessor::handleAction (juce::var actionParameters, Callback onComplete)
{
    // Called exactly once, and the callback let go, whatever the outcome.
    auto report = [callback = std::move (onComplete)] (bool success, const juce::String& message) mutable
    {
        if (callback)
            callback (success, message);

        callback = nullptr;
    };

    auto* action = actionParameters.getDynamicObject();

    if (action == nullptr)
        return report (false, "Invalid actionParameters Object");

    if (! action->hasProperty ("action") || action->getProperty ("action").toString() != "scanAndLoadPlugin")
        return report (false, "No action property");

    const auto arguments = action->getProperty ("arguments");

    if (! action->hasProperty ("arguments") || ! static_cast<bool> (arguments))
        return report (false, "No arguments property");

    const auto* argumentObject = arguments.getDynamicObject();
    const auto textOf = [argumentObject] (const char* key)
    {
        return argumentObject != nullptr ? argumentObject->getProperty (key).toString() : juce::String();
    };

    const auto pluginDirectory = textOf ("pluginDirectory");
    const auto pluginNameToFind = textOf ("pluginNameToFind");
    const auto presetPath = textOf ("presetPath");

    auto* format = host->formatManager.getFormat (0);

    if (format == nullptr)
        return report (false, "No plug-in format available");

    {
        juce::PluginDirectoryScanner scanner (host->knownPlugins, *format, juce::FileSearchPath (pluginDirectory),
                                              true, juce::File(), false);
        juce::String nameBeingScanned;

        while (scanner.scanNextFile (true, nameBeingScanned))
        {
        }
    }

    host->findAndLoadPlugin (pluginNameToFind, presetPath);
    report (true, {});
}
