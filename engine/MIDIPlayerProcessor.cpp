#include "engine/MIDIPlayerProcessor.h"

#include "engine/Identifiers.h"

#include <cmath>
#include <limits>

namespace
{
// A MIDI buffer stores each event as a 32-bit sample position, a 16-bit size and its bytes.
constexpr size_t midiBufferEventOverhead = sizeof (juce::int32) + sizeof (juce::uint16);

// The sample position of an event: stored time stamp x 0.5 x sample rate x tempo ratio, in
// that order, truncated toward zero. Not a number when it has none.
double samplePositionOf (const juce::MidiMessageSequence& events, int index, double rate, double ratio) noexcept
{
    return std::trunc (events.getEventPointer (index)->message.getTimeStamp() * 0.5 * rate * ratio);
}

// Positions grow with the sequence's time stamps only for finite, non-negative factors; then a
// cursor gives the same events as a scan of the whole sequence.
bool positionsAreOrdered (double rate, double ratio) noexcept
{
    return std::isfinite (rate) && std::isfinite (ratio) && rate >= 0.0 && ratio >= 0.0;
}

// The bytes a MIDI buffer can hold without allocating. JUCE's array hands out its storage as
// its lock (the storage derives from the lock type), and the storage knows its allocated size.
int roomOf (const juce::MidiBuffer& buffer) noexcept
{
    using Storage = juce::ArrayBase<juce::uint8, juce::DummyCriticalSection>;
    return static_cast<const Storage&> (buffer.data.getLock()).capacity();
}
} // namespace

MIDIPlayerProcessor::MIDIPlayerProcessor (juce::String uniqueIDToUse)
    : Processor (MIDI_EFFECT, MIDI_PLAYER, std::move (uniqueIDToUse))
{
}

void MIDIPlayerProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
}

double MIDIPlayerProcessor::tempoRatio (double fileTempoToUse) const noexcept
{
    const auto playbackTempo = tempo.load (std::memory_order_relaxed);
    return playbackTempo == -1.0 ? 1.0 : fileTempoToUse / playbackTempo;
}

//==============================================================================
// Audio thread.

void MIDIPlayerProcessor::process (ProcessContext& context)
{
    restartIfNewSequence();

    const auto& loaded = handOver.current();
    const auto& events = loaded.sequence;

    if (! playing || events.getNumEvents() == 0)
        return;

    const auto rate = sampleRate.load (std::memory_order_relaxed);
    const auto ratio = tempoRatio (loaded.fileTempo);

    // The position is a 32-bit count: at its limit playback stops advancing, and the blocks
    // from then on get empty MIDI.
    const auto blockEnd = juce::jmin ((juce::int64) playPosition + context.buffer->getNumSamples(),
                                      (juce::int64) std::numeric_limits<int>::max());

    if (context.midiMessages != nullptr)
        fillBlock (bufferToFill (*context.midiMessages), events, rate, ratio, blockEnd);

    playPosition = (int) blockEnd;
    playPositionSeen.store (playPosition, std::memory_order_relaxed);
}

void MIDIPlayerProcessor::restartIfNewSequence() noexcept
{
    if (! handOver.takeNewest())
        return;

    // The new sequence's storage becomes the spare. What the spare held (the previous sequence's
    // storage or a host's own) goes back with the slot and is freed by a later load.
    spare.swapWith (handOver.current().blockStorage);

    playing = true;
    playPosition = 0;
    cursorValid = false;
    playPositionSeen.store (0, std::memory_order_relaxed);
}

juce::MidiBuffer& MIDIPlayerProcessor::bufferToFill (juce::MidiBuffer& blockMidi) noexcept
{
    // The block's incoming events are replaced. A buffer with less room than the spare takes the
    // spare's storage (its own, with the incoming events, becomes the spare), so filling it
    // never allocates, and the host, which adds its own events to the buffer it reuses, never
    // finds less room than it had. A buffer with more room keeps its own.
    if (roomOf (spare) > roomOf (blockMidi))
        blockMidi.swapWith (spare);

    blockMidi.clear();
    return blockMidi;
}

void MIDIPlayerProcessor::seekCursor (const juce::MidiMessageSequence& events, double rate, double ratio) noexcept
{
    // The first event at or after the play position.
    int low = 0, high = events.getNumEvents();

    while (low < high)
    {
        const auto middle = low + (high - low) / 2;

        if (samplePositionOf (events, middle, rate, ratio) < (double) playPosition)
            low = middle + 1;
        else
            high = middle;
    }

    cursor = low;
    cursorRate = rate;
    cursorRatio = ratio;
    cursorValid = true;
}

void MIDIPlayerProcessor::fillBlock (juce::MidiBuffer& out, const juce::MidiMessageSequence& events,
                                     double rate, double ratio, juce::int64 blockEnd) noexcept
{
    const auto blockStart = (double) playPosition;
    const auto end = (double) blockEnd;
    const auto numEvents = events.getNumEvents();

    if (! positionsAreOrdered (rate, ratio))
    {
        // Positions out of order (a negative or non-finite ratio): every event is looked at.
        cursorValid = false;

        for (int i = 0; i < numEvents; ++i)
        {
            const auto position = samplePositionOf (events, i, rate, ratio);

            if (position >= blockStart && position < end)
                out.addEvent (events.getEventPointer (i)->message, (int) (position - blockStart));
        }

        return;
    }

    // A change of rate or tempo moves every event, so the cursor is found again.
    if (! cursorValid || rate != cursorRate || ratio != cursorRatio)
        seekCursor (events, rate, ratio);

    for (; cursor < numEvents; ++cursor)
    {
        const auto position = samplePositionOf (events, cursor, rate, ratio);

        if (! (position < end))
            break;

        if (position >= blockStart)
            out.addEvent (events.getEventPointer (cursor)->message, (int) (position - blockStart));
    }
}

void MIDIPlayerProcessor::SequenceHandOver::publish() noexcept
{
    back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & indexMask;
}

bool MIDIPlayerProcessor::SequenceHandOver::takeNewest() noexcept
{
    if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
        return false;

    front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;
    return true;
}

//==============================================================================
// Merge and load side.

void MIDIPlayerProcessor::parametersChanged()
{
    const juce::ScopedLock sl (parameterLock);

    // Stored without the absent-parameter test: a list without the tempo entry gives -2.0.
    tempo.store (getParameterValue (MIDIPLAYER_Tempo), std::memory_order_relaxed);
}

void MIDIPlayerProcessor::handleAction (juce::var actionParameters, Callback onComplete)
{
    auto* action = actionParameters.getDynamicObject();

    if (action == nullptr || ! action->hasProperty ("action"))
        return;

    if (action->getProperty ("action").toString() != "loadAndPlayMidiFile")
    {
        if (onComplete)
            onComplete (false, "Unsupported action.");

        return;
    }

    const auto arguments = action->getProperty ("arguments");

    if (! action->hasProperty ("arguments") || ! static_cast<bool> (arguments))
        return;

    const auto filePath = arguments.getDynamicObject() != nullptr ? arguments["filePath"].toString() : juce::String();
    loadAndPlay (filePath, onComplete);
}

void MIDIPlayerProcessor::loadAndPlay (juce::String filePath, Callback callback)
{
    const auto report = [&callback] (bool success, const juce::String& message)
    {
        if (callback)
            callback (success, message);
    };

    const juce::ScopedLock sl (loadLock);

    // An empty or relative path names no file (juce::File wants an absolute one).
    const auto file = juce::File::isAbsolutePath (filePath) ? juce::File (filePath) : juce::File();

    // Cleared before the file is tested: a failed load leaves the file empty while the
    // sequence already playing goes on.
    midiFile.clear();

    if (! file.existsAsFile())
    {
        report (false, "MIDI file does not exist.");
        return;
    }

    juce::FileInputStream stream (file);

    if (! stream.openedOk() || ! midiFile.readFrom (stream, true))
    {
        report (false, "Failed to load MIDI file.");
        return;
    }

    auto& loaded = handOver.slotToFill();
    loaded.sequence.clear();
    size_t bytesAtOnce = 0;
    midiFile.convertTimestampTicksToSeconds();
    fileTempo = 120.0;
    fileHasTempo = false;

    for (int track = 0; track < midiFile.getNumTracks(); ++track)
    {
        const auto& events = *midiFile.getTrack (track);

        for (int i = 0; i < events.getNumEvents(); ++i)
        {
            const auto& message = events.getEventPointer (i)->message;

            if (message.isTempoMetaEvent())
            {
                fileTempo = 60.0 / message.getTempoSecondsPerQuarterNote();
                fileHasTempo = true;
            }

            // Stored at twice the event's time.
            loaded.sequence.addEvent (message, message.getTimeStamp());
            bytesAtOnce += midiBufferEventOverhead + (size_t) message.getRawDataSize();
        }
    }

    loaded.fileTempo = fileTempo;
    loaded.blockStorage = juce::MidiBuffer();  // frees what an earlier block left in the slot
    loaded.blockStorage.ensureSize (juce::jmax ((size_t) minimumBlockStorage, bytesAtOnce));
    updateEndTime();

    handOver.publish();
    playbackStarted.store (true, std::memory_order_release);
    report (true, "MIDI file loaded and playback started.");
}

void MIDIPlayerProcessor::updateEndTime()
{
    const juce::ScopedLock loadScope (loadLock);

    const auto lastTime = midiFile.getLastTimestamp();
    const auto b = fileHasTempo ? lastTime : 2.0 * lastTime;
    const auto span = b > 0.0 ? std::pow (2.0, std::ceil (std::log2 (b))) : 0.0;
    const auto endTime = span / (fileTempo / 60.0) * tempoRatio (fileTempo);

    const juce::ScopedLock parameterScope (parameterLock);

    for (auto& parameter : parameters)
    {
        if (parameter.id == MIDIPLAYER_End_Time)
        {
            parameter.value = (double) (float) endTime;
            break;
        }
    }
}
