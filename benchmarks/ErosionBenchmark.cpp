// The erosion effect's cost per sample against juce::dsp::Chorus on the same buffer: stereo,
// 48 kHz, blocks of 512. Prints ns per sample frame (both channels) and the ratio to the chorus.

#include "dsp/ErosionProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;

// Seed 42 gives every benchmark the same block of samples, each in [-0.25, 0.25).
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::Random random (42);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    return buffer;
}

// With false the tone amount is 0, so the tone is never rendered and one noise draw feeds both
// channels; with true the tone depth is 200 / 2000 = 0.1 and each channel draws its own noise.
void runErosion (benchmark::State& state, bool toneAndStereoNoise)
{
    juce::ScopedNoDenormals noDenormals;
    brevanto::ErosionProcessor erosion;
    erosion.setNoiseFrequency (2323.0f);
    erosion.setToneFrequency (2323.0f);
    erosion.setNoiseShape (1.3f);
    erosion.setToneShape (1.3f);
    erosion.setNoiseAmount (50.0f);
    erosion.setToneAmount (toneAndStereoNoise ? 200.0f : 0.0f);
    erosion.setUseStereoNoise (toneAndStereoNoise);
    // Called after the setters: prepare() designs the band-pass their requests asked for, so the
    // timed loop includes no redesign.
    erosion.prepare (juce::dsp::ProcessSpec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });

    auto buffer = makeInput();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (auto _ : state)
    {
        // Processes in place, and the buffer is never refilled, so each iteration runs on the
        // previous iteration's output.
        erosion.process (channels, channels, blockSize, numChannels, numChannels);
        // Marks the output as used, so the processing cannot be optimised away.
        benchmark::DoNotOptimize (channels[0][0]);
    }
    // One item is a sample frame of both channels, blockSize per iteration.
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_ErosionDefaults (benchmark::State& state) { runErosion (state, false); }
void BM_ErosionToneAndStereoNoise (benchmark::State& state) { runErosion (state, true); }

void BM_JuceChorus (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    juce::dsp::Chorus<float> chorus;
    chorus.prepare (juce::dsp::ProcessSpec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });

    auto buffer = makeInput();
    juce::dsp::AudioBlock<float> block (buffer);

    for (auto _ : state)
    {
        chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (BM_JuceChorus);
BENCHMARK (BM_ErosionDefaults);
BENCHMARK (BM_ErosionToneAndStereoNoise);

// Keeps each benchmark's time per block so the summary can compare them.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    // Aggregate rows and failed runs are skipped, and a later run with the same function name
    // overwrites an earlier one.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                nsPerBlock[run.run_name.function_name] = run.GetAdjustedRealTime()
                                                        * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                                                        / benchmark::GetTimeUnitMultiplier (run.time_unit);
    }

    std::map<std::string, double> nsPerBlock;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto chorus = reporter.nsPerBlock.find ("BM_JuceChorus");
    // If the chorus did not run, for example because a filter excluded it, there is no reference
    // and no summary is printed.
    if (chorus == reporter.nsPerBlock.end())
        return 0;

    // For example, 5120 ns per block / 512 = 10 ns per frame; an erosion time of 20 ns per frame
    // then prints ratio 2.00.
    const auto chorusPerSample = chorus->second / blockSize;
    std::printf ("\nns per sample frame (stereo, 48 kHz, blocks of %d):\n", blockSize);
    // The map lists benchmarks in name order, and the chorus itself prints ratio 1.00.
    for (const auto& [name, nsPerBlock] : reporter.nsPerBlock)
    {
        const auto perSample = nsPerBlock / blockSize;
        std::printf ("  %-32s %8.2f ns   ratio to chorus %.2f\n", name.c_str(), perSample, perSample / chorusPerSample);
    }
    return 0;
}
