// Renders a test tone through brevanto::ErosionProcessor into a WAV file and prints a summary.
// Usage: erosion_demo [output.wav]

#include "dsp/ErosionProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr double toneHz = 440.0;
constexpr double seconds = 3.0;
constexpr double powerOffAt = 2.0; // the Power switch turns off here and the dry tone returns

// Peak and RMS over every sample passed to add, across all calls.
struct Level
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    long count = 0;

    void add (const float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            peak = std::max (peak, std::abs (samples[i]));
            // Summed in double so that 144000 squared samples lose no precision.
            sumOfSquares += (double) samples[i] * samples[i];
        }
        count += n;
    }

    // Zero when no samples were added, rather than dividing by zero.
    double rms() const { return count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0; }
};
} // namespace

int main (int argc, char* argv[])
{
    const juce::File outputFile = juce::File::getCurrentWorkingDirectory()
                                      .getChildFile (argc > 1 ? argv[1] : "erosion-demo.wav");

    brevanto::ErosionProcessor erosion;
    erosion.setRandomSeed (1); // the same file on every run
    erosion.setNoiseFrequency (2323.0f);
    erosion.setToneFrequency (7.0f);
    erosion.setNoiseShape (1.3f);
    erosion.setToneShape (1.3f);
    erosion.setNoiseAmount (50.0f);
    erosion.setToneAmount (200.0f);
    erosion.setUseStereoNoise (true);
    erosion.prepare (juce::dsp::ProcessSpec { sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });

    // 3 s at 48 kHz gives 144000 samples, so the loop runs 282 blocks and the last holds 128
    // (144000 − 281 × 512).
    const auto totalSamples = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> rendered (numChannels, totalSamples);
    Level input, output;

    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const auto n = std::min (blockSize, totalSamples - start);
        // The switch falls at block granularity: 2.0 s is sample 96000, which lies in the block
        // starting at 95744 (187 × 512), so setEnabled (false) is called exactly once, before that
        // whole block is processed.
        if (start <= (int) (powerOffAt * sampleRate) && (int) (powerOffAt * sampleRate) < start + n)
            erosion.setEnabled (false);

        // Both channels get the same sine; its phase comes from the absolute sample index, so it
        // stays continuous across blocks.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                rendered.setSample (c, start + i,
                                    0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz
                                                             * (double) (start + i) / sampleRate));
        // Channel 0 is measured before processing, because process writes its result over the same
        // samples.
        input.add (rendered.getReadPointer (0, start), n);

        float* channels[numChannels];
        for (int c = 0; c < numChannels; ++c)
            channels[c] = rendered.getWritePointer (c, start);
        // Inputs and outputs are the same pointers, so the buffer is processed in place.
        erosion.process (channels, channels, n, numChannels, numChannels);

        output.add (rendered.getReadPointer (0, start), n);
    }

    outputFile.getParentDirectory().createDirectory();
    // Deleted first because a FileOutputStream on an existing file appends to it.
    outputFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (outputFile), sampleRate, (unsigned int) numChannels, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (rendered, 0, totalSamples))
    {
        std::fprintf (stderr, "Could not write %s\n", outputFile.getFullPathName().toRawUTF8());
        return 1;
    }
    // Destroying the writer finishes the file before it is reported as written.
    writer.reset();

    std::printf ("Erosion demo: %.0f Hz sine, %.1f s, %d channels at %.0f Hz, blocks of %d\n",
                 toneHz, seconds, numChannels, sampleRate, blockSize);
    // These values are literal text and only match the setters above while both are kept the same
    // by hand.
    std::printf ("Settings: NoiseFrequency 2323, NoiseShape 1.3, NoiseAmount 50, ToneFrequency 7, "
                 "ToneShape 1.3, ToneAmount 200, UseStereoNoise on; Power off at %.1f s\n", powerOffAt);
    std::printf ("Input:  peak %.3f, RMS %.3f\n", input.peak, input.rms());
    std::printf ("Output: peak %.3f, RMS %.3f\n", output.peak, output.rms());
    std::printf ("Wrote %s\n", outputFile.getFullPathName().toRawUTF8());
    return 0;
}
