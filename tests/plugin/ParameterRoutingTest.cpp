/*
 * Checks that each of the eight parameter ids drives the matching setter of the effect and no
 * other, on two routes: a one-entry JSON list merged through the adapter's fromJSON, and the
 * fixture processor's host parameter. Both tests take a snapshot of the effect's values, let the
 * row's lambda edit the expected copy, apply the row, and compare all eight values with
 * expectSame. A misrouted id therefore shows twice: as the wrong field changing and as the right
 * field staying put.
 */
#include "tests/plugin/ProcessorFixture.h"

#include <functional>

namespace
{
using brevanto::test::ProcessorFixture;

// The effect's values that the eight parameters set, in the effect's own units.
struct EffectValues
{
    // The order of these fields must match the braced list in of, because aggregate initialisation
    // fills them in declaration order; swapping two lines here would swap values silently.
    float noiseFrequency, toneFrequency, noiseQ, toneHarmonics, noiseAmount, toneAmount;
    bool useStereoNoise, enabled;

    static EffectValues of (const brevanto::ErosionProcessor& effect)
    {
        return { effect.getNoiseFrequency(), effect.getToneFrequency(), effect.getNoiseQ(), effect.getToneHarmonics(),
                 effect.getNoiseAmount(), effect.getToneAmount(), effect.getUseStereoNoise(), effect.isEnabled() };
    }
};

void expectSame (const EffectValues& actual, const EffectValues& expected)
{
    EXPECT_FLOAT_EQ (actual.noiseFrequency, expected.noiseFrequency);
    EXPECT_FLOAT_EQ (actual.toneFrequency, expected.toneFrequency);
    // The shape-derived values get an absolute tolerance, because FLOAT_EQ allows only four ulps,
    // and near ToneShape's expected 0.0 that is far stricter than any float mapping can meet.
    EXPECT_NEAR (actual.noiseQ, expected.noiseQ, 1.0e-4f);
    EXPECT_NEAR (actual.toneHarmonics, expected.toneHarmonics, 1.0e-4f);
    EXPECT_FLOAT_EQ (actual.noiseAmount, expected.noiseAmount);
    EXPECT_FLOAT_EQ (actual.toneAmount, expected.toneAmount);
    EXPECT_EQ (actual.useStereoNoise, expected.useStereoNoise);
    EXPECT_EQ (actual.enabled, expected.enabled);
}

// One id and a value inside its host range that moves exactly one effect value away from the
// defaults, each to a number no other row produces: a swap of any two setters shows.
struct RoutingCase
{
    const char* id;
    float value;
    std::function<void (EffectValues&)> expectedChange;
};

// Worked targets: NoiseAmount's host 120 becomes 0.12 in the effect and ToneAmount's 80 becomes
// 0.04, so the two amounts stay distinct even if their setters were crossed.
const RoutingCase routingCases[] {
    { "NoiseFrequency", 5000.0f, [] (EffectValues& v) { v.noiseFrequency = 5000.0f; } },
    { "ToneFrequency", 700.0f, [] (EffectValues& v) { v.toneFrequency = 700.0f; } },
    { "NoiseShape", 2.5f, [] (EffectValues& v) { v.noiseQ = 0.3f; } },             // 20 - 19.7 x 100 %
    { "ToneShape", 0.1f, [] (EffectValues& v) { v.toneHarmonics = 0.0f; } },        // 0 %
    { "NoiseAmount", 120.0f, [] (EffectValues& v) { v.noiseAmount = 0.12f; } },     // / 1000
    { "ToneAmount", 80.0f, [] (EffectValues& v) { v.toneAmount = 0.04f; } },        // / 2000
    { "UseStereoNoise", 1.0f, [] (EffectValues& v) { v.useStereoNoise = true; } },
    { "Power", 0.0f, [] (EffectValues& v) { v.enabled = false; } },
};

// The value is written with six decimals, so 2.5 becomes "2.500000" and 0.1 becomes "0.100000".
juce::String entryJSON (const juce::String& id, double value)
{
    return "{ \"parameters\": [ { \"id\": \"" + id + "\", \"value\": " + juce::String (value, 6) + " } ] }";
}

TEST (ParameterRouting, AMergedEntryReachesItsOwnSetterOfTheEffect)
{
    for (const auto& row : routingCases)
    {
        SCOPED_TRACE (row.id);
        // Each row builds a fresh adapter, so every row starts from that adapter's defaults, and
        // the expected snapshot is taken from the same instance.
        Brevanto_ErosionProcessor adapter ("u");
        auto expected = EffectValues::of (adapter.getEffect());
        row.expectedChange (expected);

        adapter.fromJSON (juce::JSON::parse (entryJSON (row.id, row.value)));

        expectSame (EffectValues::of (adapter.getEffect()), expected);
    }
}

TEST_F (ProcessorFixture, AHostParameterReachesItsOwnSetterOfTheEffect)
{
    for (const auto& row : routingCases)
    {
        SCOPED_TRACE (row.id);
        const auto before = EffectValues::of (erosion().getEffect());
        auto expected = before;
        row.expectedChange (expected);

        setHostValue (row.id, row.value);
        expectSame (EffectValues::of (erosion().getEffect()), expected);

        // Back to the default, so that each row starts from the defaults.
        setHostValue (row.id, hostParameter (row.id).convertFrom0to1 (hostParameter (row.id).getDefaultValue()));
        // Comparing with before checks that the default value routes to the same setter and brings
        // the effect back to its exact pre-row state before the next row runs.
        expectSame (EffectValues::of (erosion().getEffect()), before);
    }
}
} // namespace
