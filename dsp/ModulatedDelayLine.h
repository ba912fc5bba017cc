#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brevanto
{
/*  A fractional delay line with linear interpolation whose delay is set on every read. It gives
    exactly the samples of juce::dsp::DelayLine<float, Linear> used with popSample (channel, delay,
    true) and pushSample (same sizes, same clamping, same interpolation, one current delay shared
    by the channels, a negative or NaN delay keeps the previous one), but wraps its positions
    without integer division, which is most of that class's cost per sample. */
class ModulatedDelayLine
{
public:
    explicit ModulatedDelayLine (int maximumDelayInSamples) { setMaximumDelayInSamples (maximumDelayInSamples); }

    // May allocate: not on the audio thread.
    void setMaximumDelayInSamples (int maximumDelayInSamples)
    {
        totalSize = std::max (4, maximumDelayInSamples + 1);
        buffer.setSize (buffer.getNumChannels(), totalSize, false, false, true);
        channelData = buffer.getArrayOfWritePointers();
        reset();
    }

    // May allocate: not on the audio thread.
    void prepare (int numChannels)
    {
        buffer.setSize (numChannels, totalSize, false, false, true);
        channelData = buffer.getArrayOfWritePointers();
        positions.assign ((size_t) numChannels, 0);
        reset();
    }

    void reset()
    {
        std::fill (positions.begin(), positions.end(), 0);
        buffer.clear();
    }

    int getMaximumDelayInSamples() const noexcept   { return totalSize - 1; }
    int getNumChannels() const noexcept             { return buffer.getNumChannels(); }
    float getDelay() const noexcept                 { return delay; }

    /** Reads channel c at the given delay (the line is read before it is written): for each
        channel and sample, popSample and then pushSample. */
    float popSample (int channel, float delayInSamples) noexcept
    {
        if (delayInSamples >= 0.0f)
            setDelay (delayInSamples);

        const auto position = readPositions()[channel];
        auto index1 = position + delayInt;
        if (index1 >= totalSize)
            index1 -= totalSize;
        auto index2 = index1 + 1;
        if (index2 >= totalSize)
            index2 -= totalSize;

        const auto* data = channelData[channel];
        const auto value1 = data[index1];
        const auto value2 = data[index2];
        return value1 + delayFrac * (value2 - value1);
    }

    /** Writes the next sample of channel c and moves its position on by one sample. */
    void pushSample (int channel, float sample) noexcept
    {
        auto& position = readPositions()[channel];
        channelData[channel][position] = sample;
        position = position == 0 ? totalSize - 1 : position - 1;
    }

    /** Settles a run's delays (one array per channel, delaysInSamples[c][i] for channel c at
        sample i) to the ones that popSample would use when called for each sample and, within
        it, each channel: a negative or NaN delay keeps the one before it. The line's current
        delay becomes the last of them. Then each channel can run on its own (ChannelRun). */
    void settleDelays (float* const* delaysInSamples, int numChannels, int numSamples) noexcept
    {
        if (numChannels <= 0 || numSamples <= 0)
            return;

        int invalid = 0;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                invalid |= delaysInSamples[c][i] >= 0.0f ? 0 : 1;

        if (invalid != 0) // only past the parameter ranges
        {
            auto previous = delay;
            for (int i = 0; i < numSamples; ++i)
                for (int c = 0; c < numChannels; ++c)
                {
                    auto& d = delaysInSamples[c][i];
                    d = d >= 0.0f ? d : previous;
                    previous = d;
                }
        }

        setDelay (delaysInSamples[numChannels - 1][numSamples - 1]);
    }

    /** One channel for a run of samples with settled delays: the reads and writes of popSample
        and pushSample, with the position kept in a register. Hand it back with finishChannelRun. */
    class ChannelRun
    {
    public:
        ChannelRun() = default;

        /** Reads the line at the delay, then writes the input. */
        float process (float input, float delayInSamples) noexcept
        {
            const auto d = std::min (delayInSamples, highest);
            const auto whole = (int) d; // the floor: d is not negative
            const auto fraction = d - (float) whole;

            auto index1 = position + whole;
            if (index1 >= totalSize)
                index1 -= totalSize;
            auto index2 = index1 + 1;
            if (index2 >= totalSize)
                index2 -= totalSize;

            const auto value1 = data[index1];
            const auto value2 = data[index2];
            data[position] = input;
            position = position == 0 ? totalSize - 1 : position - 1;
            return value1 + fraction * (value2 - value1);
        }

    private:
        friend class ModulatedDelayLine;
        ChannelRun (float* channelData, int startPosition, int size) noexcept
            : data (channelData), position (startPosition), totalSize (size), highest ((float) (size - 1)) {}

        float* data = nullptr;
        int position = 0;
        int totalSize = 4;
        float highest = 3.0f;
    };

    ChannelRun startChannelRun (int channel) noexcept
    {
        return { channelData[channel], readPositions()[channel], totalSize };
    }

    void finishChannelRun (int channel, const ChannelRun& run) noexcept
    {
        readPositions()[channel] = run.position;
    }

private:
    void setDelay (float newDelay) noexcept
    {
        delay = juce::jlimit (0.0f, (float) (totalSize - 1), newDelay);
        delayInt = (int) delay; // the floor: delay is not negative here
        delayFrac = delay - (float) delayInt;
    }

    // Read and write positions move together (a read before each write), so one position serves.
    int* readPositions() noexcept { return positions.data(); }

    float* const* channelData = nullptr;

    juce::AudioBuffer<float> buffer;
    std::vector<int> positions;
    int totalSize = 4;
    float delay = 0.0f;
    int delayInt = 0;
    float delayFrac = 0.0f;
};
} // namespace brevanto
