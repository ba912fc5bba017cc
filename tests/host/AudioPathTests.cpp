// Audio through the loaded bundle at 48 kHz: the bare delay, the Power crossfade to the dry
// signal, and the wrapper's bypass.

#include "HostTestSupport.h"

namespace brevanto::host::test
{
namespace
{
constexpr int delaySamples = 240;  // 5 ms at 48 kHz
constexpr int rampSteps = 479;     // 10 ms at 48 kHz, with the ramp time in single precision

juce::AudioBuffer<float> testSignal (int channels, int length)
{
    juce::AudioBuffer<float> signal (channels, length);
    juce::Random random (20240611);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (c, i, random.nextFloat() - 0.5f);

    return signal;
}

// Runs `input` through the plug-in in blocks of `block` samples; `beforeBlock` is called with
// the block index before each block, on the thread that processes (the host's audio thread).
juce::AudioBuffer<float> render (Vst3PluginHost& plugin, const juce::AudioBuffer<float>& input, int block,
                                 const std::function<void (int)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output (input);
    juce::AudioBuffer<float> scratch (input.getNumChannels(), block);

    for (int start = 0, index = 0; start < input.getNumSamples(); start += block, ++index)
    {
        if (beforeBlock)
            beforeBlock (index);

        for (int c = 0; c < input.getNumChannels(); ++c)
            scratch.copyFrom (c, 0, input, c, start, block);

        plugin.processBlock (scratch);

        for (int c = 0; c < input.getNumChannels(); ++c)
            output.copyFrom (c, start, scratch, c, 0, block);
    }

    return output;
}

float delayed (const juce::AudioBuffer<float>& input, int channel, int index)
{
    return index >= delaySamples ? input.getSample (channel, index - delaySamples) : 0.0f;
}

std::unique_ptr<Vst3PluginHost> loadWithoutModulation (const juce::AudioChannelSet& layout, int block)
{
    juce::String error;
    auto plugin = Vst3PluginHost::load (bundleUnderTest(), sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }

    EXPECT_TRUE (plugin->setLayout (layout, layout));
    EXPECT_TRUE (plugin->setParameter ("Noise Amount", 0.0));
    EXPECT_TRUE (plugin->setParameter ("Tone Amount", 0.0));
    plugin->prepare (sampleRate, block);
    return plugin;
}
} // namespace

// Without noise and tone the delay time is exactly 5 ms: the output is the input 240 samples
// later, bit for bit, and silence before that.
TEST_F (HostTest, WithoutModulationTheOutputIsTheInputDelayedBy240Samples)
{
    for (const auto& layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        SCOPED_TRACE (layout.getDescription());
        auto plugin = loadWithoutModulation (layout, blockSize);
        ASSERT_NE (plugin, nullptr);

        const auto input = testSignal (layout.size(), 40 * blockSize);
        const auto output = render (*plugin, input, blockSize);

        for (int c = 0; c < layout.size(); ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), delayed (input, c, i)) << "channel " << c << ", sample " << i;
    }
}

// Power 0 crossfades from the effect to the dry input over 479 gain steps; each block uses
// one step more than it has samples. After the ramp the input passes bit for bit.
TEST_F (HostTest, PowerOffFadesToTheDrySignalIn479StepsThenPassesItUnchanged)
{
    for (const int block : { blockSize, 64 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (block));
        auto plugin = loadWithoutModulation (juce::AudioChannelSet::stereo(), block);
        ASSERT_NE (plugin, nullptr);

        constexpr int switchBlock = 3;
        const auto input = testSignal (2, 24 * block);
        const auto output = render (*plugin, input, block, [&] (int index)
        {
            if (index == switchBlock)
                plugin->setParameter ("Power", 0.0);
        });

        const auto gainAfter = [] (int steps) { return 1.0 - std::min (steps, rampSteps) / (double) rampSteps; };

        for (int b = 0; b * block < input.getNumSamples(); ++b)
        {
            const int j = b - switchBlock; // blocks since the switch
            const bool ramping = j >= 0 && j * (block + 1) < rampSteps;
            const double g0 = j < 0 ? 1.0 : gainAfter (j * (block + 1) + 1);
            const double g1 = j < 0 ? 1.0 : gainAfter ((j + 1) * (block + 1));

            for (int k = 0; k < block; ++k)
            {
                const int i = b * block + k;

                for (int c = 0; c < 2; ++c)
                {
                    const float dry = input.getSample (c, i), wet = delayed (input, c, i), out = output.getSample (c, i);

                    if (j < 0)
                        ASSERT_EQ (out, wet) << "before the switch, sample " << i;
                    else if (! ramping)
                        ASSERT_EQ (out, dry) << "after the ramp, block " << j << " after the switch, sample " << i;
                    else
                    {
                        const double g = g0 + k * (g1 - g0) / block;
                        ASSERT_NEAR (out, dry * (1.0 - g) + wet * g, 2e-5)
                            << "ramp block " << j << ", sample " << k << ", gain " << g;
                    }
                }
            }
        }
    }
}

TEST_F (HostTest, WrapperBypassPassesTheInputUnchanged)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setParameterNormalised ("Bypass", 1.0f));
    plugin->prepare (sampleRate, blockSize);

    const auto input = testSignal (2, 8 * blockSize);
    const auto output = render (*plugin, input, blockSize);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "channel " << c << ", sample " << i;
}
} // namespace brevanto::host::test
