#pragma once

#include "engine/Processor.h"

#include <array>
#include <atomic>
#include <functional>

// Plays a standard MIDI file into the chain: after a load, every block's MIDI buffer is
// replaced with the file's events that fall into the block, at the speed set by
// "MIDIPLAYER_Tempo".
//
// Threads: loads (handleAction, loadAndPlay, updateEndTime) run on any thread but the audio
// thread and are serialised by loadLock. A load builds its sequence in a slot that the audio
// thread does not read and publishes it through a lock-free triple buffer; the audio thread
// takes the newest published sequence at the start of a block and restarts from position 0.
// The play state (position, cursor, playing) belongs to the audio thread alone. Nothing on the
// audio path allocates, locks or waits.
//
// MIDI storage: each load also allocates storage for the densest block its sequence can give,
// every event at one instant, since the tempo can squeeze any stretch into one block, and never
// less than minimumBlockStorage. The audio thread takes that storage with the sequence and
// hands it to a block's MIDI buffer that has less room, so no event is ever left out for want
// of room. A host reuses its buffer from block to block and adds its own events to it before
// the player runs: the buffer never comes back with less room than the host gave it.
class MIDIPlayerProcessor : public Processor
{
public:
    using Callback = std::function<void (bool, juce::String)>;

    explicit MIDIPlayerProcessor (juce::String uniqueID);

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void process (ProcessContext& context) override;
    void parametersChanged() override;
    void handleAction (juce::var actionParameters, Callback onComplete) override;

    void loadAndPlay (juce::String filePath, Callback callback);
    void updateEndTime();

    // True from the first successful load on.
    bool isPlaying() const noexcept { return playbackStarted.load (std::memory_order_acquire); }

    // Samples played since the sequence now playing was taken up by the audio thread.
    int getPlayPosition() const noexcept { return playPositionSeen.load (std::memory_order_relaxed); }

    double getTempo() const noexcept { return tempo.load (std::memory_order_relaxed); }

    // The least room a load's MIDI storage has, in bytes (about 1,800 three-byte events): more
    // than hosts reserve for their own events (JUCE's VST3 wrapper reserves 2,048).
    static constexpr int minimumBlockStorage = 16384;

private:
    struct LoadedSequence
    {
        juce::MidiMessageSequence sequence;  // time stamps are twice the event time in seconds
        double fileTempo = 120.0;
        juce::MidiBuffer blockStorage;       // room for every event of the sequence at once
    };

    // One writer (a load, under loadLock) and one reader (the audio thread). The writer fills
    // the back slot and swaps it with the middle one; the reader swaps its front slot with the
    // middle one when the middle holds something new. No slot is ever read and written at once.
    class SequenceHandOver
    {
    public:
        LoadedSequence& slotToFill() noexcept { return slots[(size_t) back]; }
        void publish() noexcept;

        bool takeNewest() noexcept;
        LoadedSequence& current() noexcept { return slots[(size_t) front]; }

    private:
        static constexpr int freshBit = 4, indexMask = 3;

        std::array<LoadedSequence, 3> slots;
        std::atomic<int> middle { 1 };
        int back = 2;   // writer's
        int front = 0;  // reader's
    };

    double tempoRatio (double fileTempoToUse) const noexcept;

    // Audio thread.
    void restartIfNewSequence() noexcept;
    void seekCursor (const juce::MidiMessageSequence& events, double rate, double ratio) noexcept;
    void fillBlock (juce::MidiBuffer& out, const juce::MidiMessageSequence& events,
                    double rate, double ratio, juce::int64 blockEnd) noexcept;
    juce::MidiBuffer& bufferToFill (juce::MidiBuffer& blockMidi) noexcept;

    // Loader side, guarded by loadLock.
    juce::CriticalSection loadLock;
    juce::MidiFile midiFile;
    double fileTempo = 120.0;
    bool fileHasTempo = false;

    // Shared.
    SequenceHandOver handOver;
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> tempo { 120.0 };
    std::atomic<bool> playbackStarted { false };
    std::atomic<int> playPositionSeen { 0 };

    // Audio thread (and prepareToPlay, which the host never runs alongside a block).
    bool playing = false;
    int playPosition = 0;
    int cursor = 0;
    double cursorRate = 0.0, cursorRatio = 0.0;
    bool cursorValid = false;
    juce::MidiBuffer spare;  // storage that no block's buffer holds: a load's, or a host's given up
};
