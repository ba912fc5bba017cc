#include "engine/ReverbProcessor.h"

#include "engine/Identifiers.h"

namespace
{
juce::Reverb::Parameters startSettings()
{
    juce::Reverb::Parameters settings;
    settings.roomSize = 0.5f;
    settings.damping = 0.5f;
    settings.wetLevel = 0.33f;
    settings.dryLevel = 0.4f;
    settings.width = 1.0f;
    settings.freezeMode = 0.0f;
    return settings;
}
} // namespace

ReverbProcessor::ReverbProcessor (juce::String uniqueIDToUse)
    : Processor (AUDIO_EFFECT, REVERB, std::move (uniqueIDToUse)), params (startSettings())
{
    reverb.setParameters (params);
}

void ReverbProcessor::prepareToPlay (double sampleRate, int)
{
    // Off the audio thread, while no block runs: settings still waiting are applied here too.
    applyPendingSettings();
    reverb.setSampleRate (sampleRate);
}

//==============================================================================
// Audio thread.

void ReverbProcessor::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;

    applyPendingSettings();

    auto& buffer = *context.buffer;
    const auto numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() >= 2)
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    else if (buffer.getNumChannels() == 1)
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (0), numSamples);
}

void ReverbProcessor::applyPendingSettings() noexcept
{
    juce::Reverb::Parameters settings;

    if (handOver.takeIfChanged (settings))
        reverb.setParameters (settings);
}

void ReverbProcessor::SettingsHandOver::publish (const juce::Reverb::Parameters& settings) noexcept
{
    values[0].store (settings.roomSize, std::memory_order_relaxed);
    values[1].store (settings.damping, std::memory_order_relaxed);
    values[2].store (settings.wetLevel, std::memory_order_relaxed);
    values[3].store (settings.dryLevel, std::memory_order_relaxed);
    values[4].store (settings.width, std::memory_order_relaxed);
    values[5].store (settings.freezeMode, std::memory_order_relaxed);
    changed.store (true, std::memory_order_release);
}

bool ReverbProcessor::SettingsHandOver::takeIfChanged (juce::Reverb::Parameters& settings) noexcept
{
    if (! changed.exchange (false, std::memory_order_acquire))
        return false;

    settings.roomSize = values[0].load (std::memory_order_relaxed);
    settings.damping = values[1].load (std::memory_order_relaxed);
    settings.wetLevel = values[2].load (std::memory_order_relaxed);
    settings.dryLevel = values[3].load (std::memory_order_relaxed);
    settings.width = values[4].load (std::memory_order_relaxed);
    settings.freezeMode = values[5].load (std::memory_order_relaxed);
    return true;
}

//==============================================================================
// Merge side.

void ReverbProcessor::parametersChanged()
{
    const juce::ScopedLock sl (parameterLock);

    // Only the room size is read from the list, and without the absent-parameter test: before
    // its entry is merged the room size is -2.0. The other five reverb ids are stored and
    // written back like any entry but leave their settings at the start values.
    params.roomSize = static_cast<float> (getParameterValue (REVERB_Room_Size));
    handOver.publish (params);
}

juce::Reverb::Parameters ReverbProcessor::getParameters() const
{
    const juce::ScopedLock sl (parameterLock);
    return params;
}
