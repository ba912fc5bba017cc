// The loaded bundle on a host's audio thread: no heap call in any block once the first one has
// run, whatever the message thread did in between. Everything the process call passes through
// is counted: the framework's hosting, its VST3 wrapper inside the bundle, and the plug-in. The
// counter sees the bundle's calls because the bundle takes malloc and free from the program.

#include "HostTestSupport.h"

#include "support/AllocationCounter.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brevanto::host::test
{
namespace
{
// A thread that stands in for the host's audio thread: it lives as long as the plug-in plays
// and runs one job at a time, which the message thread hands it and waits for.
class AudioThread
{
public:
    AudioThread() : thread ([this] { serve(); }) {}

    ~AudioThread()
    {
        run ({});
        thread.join();
    }

    // An empty job ends the thread.
    void run (std::function<void()> newJob)
    {
        std::unique_lock lock (mutex);
        job = std::move (newJob);
        pending = true;
        changed.notify_all();
        changed.wait (lock, [this] { return ! pending; });
    }

private:
    void serve()
    {
        for (;;)
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [this] { return pending; });
            const bool last = ! job;

            if (job)
                job();

            pending = false;
            changed.notify_all();

            if (last)
                return;
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool pending = false;
    std::thread thread;
};

constexpr int blocksCounted = 200;

struct HeapCase
{
    const char* name;
    // What the message thread does between the first block and the counted ones.
    std::function<void (Vst3PluginHost&)> change;
};

const HeapCase heapCases[] {
    { "nothing", [] (Vst3PluginHost&) {} },
    { "a state restore", [] (Vst3PluginHost& plugin)
      {
          // A project saved by another instance, with other values, reopened.
          juce::String error;
          auto other = Vst3PluginHost::load (bundleUnderTest(), sampleRate, blockSize, error);
          ASSERT_NE (other, nullptr) << error;
          other->setParameter ("Noise Amount", 150.0);
          other->setParameter ("Tone Amount", 40.0);
          other->setParameter ("Noise Frequency", 900.0);
          plugin.setComponentState (other->getComponentState());
          EXPECT_EQ (plugin.getParameterText ("Noise Frequency"), other->getParameterText ("Noise Frequency"));
      } },
    { "a parameter change", [] (Vst3PluginHost& plugin)
      {
          ASSERT_TRUE (plugin.setParameter ("Tone Amount", 80.0));
          ASSERT_TRUE (plugin.setParameter ("Use Stereo Noise", 1.0));
      } },
    { "a bypass", [] (Vst3PluginHost& plugin) { ASSERT_TRUE (plugin.setParameterNormalised ("Bypass", 1.0f)); } },
    { "a Power switch", [] (Vst3PluginHost& plugin) { ASSERT_TRUE (plugin.setParameter ("Power", 0.0)); } },
};

juce::AudioBuffer<float> noise (int channels, int length)
{
    juce::AudioBuffer<float> signal (channels, length);
    juce::Random random (77);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

    return signal;
}
} // namespace

TEST_F (HostTest, NoBlockOnTheAudioThreadCallsTheHeapAfterTheFirst)
{
    for (const auto& heapCase : heapCases)
    {
        SCOPED_TRACE (std::string ("after the first block and ") + heapCase.name);
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepare (sampleRate, blockSize);

        const auto input = noise (2, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        AudioThread audio;

        const auto processBlocks = [&] (int blocks)
        {
            for (int block = 0; block < blocks; ++block)
            {
                buffer.makeCopyOf (input, true);
                plugin->processBlock (buffer);
            }
        };

        audio.run ([&] { processBlocks (1); });
        heapCase.change (*plugin);
        ASSERT_FALSE (HasFatalFailure());

        brevanto::test::HeapCalls calls;
        audio.run ([&]
        {
            brevanto::test::ScopedAllocationCounter counter;
            processBlocks (blocksCounted);
            calls = counter.calls();
        });

        EXPECT_EQ (calls, brevanto::test::HeapCalls {}) << "in " << blocksCounted << " blocks";
    }
}
} // namespace brevanto::host::test
