#pragma once

#include "dsp/ErosionProcessor.h"
#include "engine/Processor.h"

// The chain processor that puts the erosion effect into the engine: it prepares and runs the
// effect and turns the merged parameter list into calls of the effect's setters, which are
// safe to call from any thread while the audio thread processes.
class Brevanto_ErosionProcessor : public Processor
{
public:
    explicit Brevanto_ErosionProcessor (juce::String uniqueID);

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void process (ProcessContext& context) override;
    void parametersChanged() override;

    int getRealtimeParameterSlot (const juce::String& id) const override;
    void setRealtimeParameter (int slot, double value) override;

    const brevanto::ErosionProcessor& getEffect() const noexcept { return erosion; }

private:
    brevanto::ErosionProcessor erosion;
};
