#include "engine/Brevanto_ErosionProcessor.h"

#include "engine/Identifiers.h"

namespace
{
constexpr double absentParameterValue = -2.0;

// The eight ids in the order the hook applies them; the index is also the real-time slot.
const juce::String* const erosionParameterIds[] = {
    &NoiseFrequency, &ToneFrequency, &NoiseShape, &ToneShape,
    &NoiseAmount, &ToneAmount, &UseStereoNoise, &Power,
};
} // namespace

Brevanto_ErosionProcessor::Brevanto_ErosionProcessor (juce::String uniqueIDToUse)
    : Processor (AUDIO_EFFECT, BREVANTO_TESSALINE, std::move (uniqueIDToUse))
{
    // The engine document's defaults; Power starts on without a call.
    erosion.setNoiseFrequency (2323.0f);
    erosion.setToneFrequency (2323.0f);
    erosion.setNoiseShape (1.3f);
    erosion.setToneShape (1.3f);
    erosion.setNoiseAmount (50.0f);
    erosion.setToneAmount (0.0f);
    erosion.setUseStereoNoise (false);
}

void Brevanto_ErosionProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Always two channels: the effect is prepared for stereo whatever the bus layout.
    juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (samplesPerBlock), 2 };
    erosion.prepare (spec);
}

void Brevanto_ErosionProcessor::process (ProcessContext& context)
{
    auto& buffer = *context.buffer;
    auto* const* channels = buffer.getArrayOfWritePointers();
    const auto numChannels = buffer.getNumChannels();

    erosion.process (channels, channels, buffer.getNumSamples(), numChannels, numChannels);
}

void Brevanto_ErosionProcessor::parametersChanged()
{
    // Outside a merge every present id is applied. Inside one only the entry being merged is:
    // the others already hold what the effect was last given, unless a newer value reached the
    // effect through the real-time path, which a re-apply would undo.
    const auto merging = mergingParameterIndex >= 0 && mergingParameterIndex < parameters.size()
                             ? parameters.getReference (mergingParameterIndex).id
                             : juce::String();

    for (int slot = 0; slot < (int) std::size (erosionParameterIds); ++slot)
    {
        const auto& id = *erosionParameterIds[slot];

        if (merging.isNotEmpty() && id != merging)
            continue;

        const auto v = getParameterValue (id);

        if (v != absentParameterValue)
            setRealtimeParameter (slot, v);
    }
}

int Brevanto_ErosionProcessor::getRealtimeParameterSlot (const juce::String& id) const
{
    for (int slot = 0; slot < (int) std::size (erosionParameterIds); ++slot)
        if (*erosionParameterIds[slot] == id)
            return slot;

    return -1;
}

void Brevanto_ErosionProcessor::setRealtimeParameter (int slot, double v)
{
    // Narrowed to single precision for the setters; the switches compare in double precision,
    // so a NaN counts as on.
    switch (slot)
    {
        case 0: erosion.setNoiseFrequency (static_cast<float> (v)); break;
        case 1: erosion.setToneFrequency (static_cast<float> (v)); break;
        case 2: erosion.setNoiseShape (static_cast<float> (v)); break;
        case 3: erosion.setToneShape (static_cast<float> (v)); break;
        case 4: erosion.setNoiseAmount (static_cast<float> (v)); break;
        case 5: erosion.setToneAmount (static_cast<float> (v)); break;
        case 6: erosion.setUseStereoNoise (v != 0.0); break;
        case 7: erosion.setEnabled (v != 0.0); break;
        default: break;
    }
}
