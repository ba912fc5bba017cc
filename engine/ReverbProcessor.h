#pragma once

#include "engine/Processor.h"

#include <array>
#include <atomic>

// The framework's reverb as a chain processor, over the first two channels of every block.
//
// Threads: parametersChanged runs on whichever thread merges (under the base's parameterLock);
// process runs on the audio thread. The hook never touches the reverb itself: it leaves the
// new settings in a lock-free hand-over that the audio thread applies at the start of its next
// block, so a block is never processed with half-written settings.
class ReverbProcessor : public Processor
{
public:
    explicit ReverbProcessor (juce::String uniqueID);

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void process (ProcessContext& context) override;
    void parametersChanged() override;

    // The settings last handed over to the reverb (merge side).
    juce::Reverb::Parameters getParameters() const;

    // The reverb as the audio thread last left it; for inspection while no block runs.
    const juce::Reverb& getReverb() const noexcept { return reverb; }

private:
    // Six settings written by the merge thread, taken by the audio thread when `changed` is set.
    // A block that reads while a write is under way may see a mix, but the writer's flag makes
    // the next block take the complete set.
    class SettingsHandOver
    {
    public:
        void publish (const juce::Reverb::Parameters& settings) noexcept;
        bool takeIfChanged (juce::Reverb::Parameters& settings) noexcept;

    private:
        std::array<std::atomic<float>, 6> values {};
        std::atomic<bool> changed { false };
    };

    void applyPendingSettings() noexcept;

    juce::Reverb::Parameters params;
    juce::Reverb reverb;
    SettingsHandOver handOver;
};
