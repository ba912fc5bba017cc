#pragma once

// Shared pieces of the host tests: the JUCE runtime for the whole test program, the bundle
// under test, and readers of the state that the bundle hands the host.

#include "Vst3PluginHost.h"
#include "Vst3StateFraming.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <array>

namespace brevanto::host::test
{
inline constexpr double sampleRate = 48000.0;
inline constexpr int blockSize = 512;
inline constexpr const char* uniqueID = "19c82h2oc";

// The eight host parameters as the embedded engine document defines them, in document order.
struct ParameterRow
{
    const char* id;
    const char* name;
    double min, max, defaultValue;
};

inline constexpr std::array<ParameterRow, 8> expectedParameters { {
    { "NoiseFrequency", "Noise Frequency", 300.0, 18000.0, 2323.0 },
    { "ToneFrequency", "Tone Frequency", 300.0, 18000.0, 2323.0 },
    { "NoiseShape", "Noise Shape", 0.1, 2.5, 1.3 },
    { "ToneShape", "Tone Shape", 0.1, 2.5, 1.3 },
    { "NoiseAmount", "Noise Amount", 0.0, 200.0, 50.0 },
    { "ToneAmount", "Tone Amount", 0.0, 200.0, 0.0 },
    { "UseStereoNoise", "Use Stereo Noise", 0.0, 1.0, 0.0 },
    { "Power", "Power", 0.0, 1.0, 1.0 },
} };

// The bundle that the build made; BREVANTO_TEST_PLUGIN_BINARY is the shared library inside it.
inline juce::File bundleUnderTest()
{
    return juce::File (BREVANTO_TEST_PLUGIN_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// One plug-in instance per test, loaded from the bundle as a DAW would, at 48 kHz.
class HostTest : public ::testing::Test
{
protected:
    std::unique_ptr<Vst3PluginHost> loadPlugin()
    {
        juce::String error;
        auto plugin = Vst3PluginHost::load (bundleUnderTest(), sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    // The processor's state text inside the component state, after checking the framing.
    static juce::String stateTextOf (Vst3PluginHost& plugin)
    {
        const auto decoded = decodeComponentState (plugin.getComponentState());
        EXPECT_TRUE (decoded.has_value());
        EXPECT_TRUE (decoded && decoded->hasPrivateData);
        return decoded ? stateBytesAsText (decoded->stateBytes) : juce::String();
    }

    static void restoreStateText (Vst3PluginHost& plugin, const juce::String& text)
    {
        juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        plugin.setComponentState (encodeComponentState (bytes, false));
    }
};

// Element `index` of a JSON array, or void: juce::var's own operator[] trusts the index.
inline juce::var elementOf (const juce::var& array, int index)
{
    auto* elements = array.getArray();
    return elements != nullptr && juce::isPositiveAndBelow (index, elements->size()) ? (*elements)[index] : juce::var();
}

// The parameter entries of the first processor of a state text's engine document.
inline juce::var engineParametersIn (const juce::String& stateText)
{
    const auto state = juce::JSON::parse (stateText);
    const auto engine = juce::JSON::parse (state["audioEngineState"].toString());
    return elementOf (elementOf (engine, 0)["processors"], 0)["parameters"];
}

// The value of one parameter entry inside a state text's engine document; NaN when absent.
inline double engineValueIn (const juce::String& stateText, const juce::String& parameterID)
{
    const auto entries = engineParametersIn (stateText);

    if (auto* parameters = entries.getArray())
        for (const auto& entry : *parameters)
            if (entry["id"].toString() == parameterID)
                return (double) entry["value"];

    return std::numeric_limits<double>::quiet_NaN();
}

// What the host parameter reports for a value in its own units: snapped onto the 0.01 grid,
// clamped into the range, single precision.
inline float hostParameterValue (const ParameterRow& row, double value)
{
    juce::AudioParameterFloat parameter (juce::ParameterID { row.id, 1 }, row.name,
                                         juce::NormalisableRange<float> ((float) row.min, (float) row.max, 0.01f),
                                         (float) row.defaultValue);
    return parameter.convertFrom0to1 (parameter.convertTo0to1 ((float) value));
}

inline const ParameterRow& rowFor (const juce::String& id)
{
    for (const auto& row : expectedParameters)
        if (id == row.id)
            return row;

    throw std::out_of_range (id.toStdString());
}
} // namespace brevanto::host::test
