/*
 * Provides the checks that the fuzz targets share. Any failed check prints what broke and aborts.
 * textFromBytes turns raw input into text. holdSameValues compares two JSON texts by value, with a
 * tolerance on numbers and a recursive step into strings that themselves hold JSON. The audio
 * checks prepare a processor, run one deterministic stereo block through it and require every
 * sample to be finite. checkProcessor runs the state-restore, host-parameter and audio checks in
 * that order. LLVMFuzzerInitialize starts the framework once, with a logger that discards
 * messages.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "engine/BoundedJSON.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace brevanto::fuzz
{
namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

struct SilentLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// Two channels of a 0.5-amplitude sine; channel 1 is shifted by 7 samples, so the two channels
// differ while every run gets the same block.
juce::AudioBuffer<float> makeBlock()
{
    juce::AudioBuffer<float> block (2, blockSize);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (channel, i, 0.5f * std::sin (0.05f * (float) (i + 7 * channel)));

    return block;
}

// Ints, 64-bit ints and doubles all count as numbers, so 1 and 1.0 compare equal below.
bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

bool sameNumber (double a, double b)
{
    const auto difference = std::abs (a - b);
    // The equality test covers equal infinities. The absolute bound covers values near zero, and
    // the relative bound covers everything else. For example, 1.0 and 1.0 + 1e-15 differ by 1e-15,
    // which is within 1e-14 × 1.0, so they match.
    return a == b || difference <= 1.0e-300 || difference <= 1.0e-14 * std::max (std::abs (a), std::abs (b));
}

bool sameValues (const juce::var& a, const juce::var& b)
{
    if (isNumber (a) && isNumber (b))
        return sameNumber ((double) a, (double) b);

    if (a.isString() && b.isString())
    {
        if (a.toString() == b.toString())
            return true;

        const auto parsedA = brevanto::parseBoundedJSON (a.toString());
        const auto parsedB = brevanto::parseBoundedJSON (b.toString());
        // Unequal strings match only when A's text parses to an array or object. Two different
        // plain strings such as "1" and "1.0" therefore never match as numbers.
        return (parsedA.isArray() || parsedA.getDynamicObject() != nullptr) && sameValues (parsedA, parsedB);
    }

    if (auto* arrayA = a.getArray())
    {
        auto* arrayB = b.getArray();

        if (arrayB == nullptr || arrayA->size() != arrayB->size())
            return false;

        for (int i = 0; i < arrayA->size(); ++i)
            if (! sameValues (arrayA->getReference (i), arrayB->getReference (i)))
                return false;

        return true;
    }

    if (auto* objectA = a.getDynamicObject())
    {
        auto* objectB = b.getDynamicObject();

        // Objects must have the same number of properties with the same names in the same order,
        // so a reordered key counts as a difference.
        if (objectB == nullptr || objectA->getProperties().size() != objectB->getProperties().size())
            return false;

        for (int i = 0; i < objectA->getProperties().size(); ++i)
            if (objectA->getProperties().getName (i) != objectB->getProperties().getName (i)
                || ! sameValues (objectA->getProperties().getValueAt (i), objectB->getProperties().getValueAt (i)))
                return false;

        return true;
    }

    // Bools, void and any other kind must have the same type as well as equal values.
    return a.hasSameTypeAs (b) && a == b;
}

// Stops at the first non-finite sample and reports its channel and index.
void checkFinite (const juce::AudioBuffer<float>& block)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (! std::isfinite (block.getSample (channel, i)))
                fail ("processed audio is finite", "channel " + juce::String (channel) + ", sample " + juce::String (i));
}
} // namespace

// Identical text is accepted without parsing; otherwise both texts are parsed and compared by
// value.
bool holdSameValues (const juce::String& a, const juce::String& b)
{
    return a == b || sameValues (brevanto::parseBoundedJSON (a), brevanto::parseBoundedJSON (b));
}

namespace
{
void initialiseRuntime()
{
    // Never shut down: the framework's own statics may be gone by the time an exit handler
    // would run the shutdown.
    juce::initialiseJuce_GUI();
    // The logger is static so that the pointer handed to juce::Logger stays valid after this
    // function returns.
    static SilentLogger logger;
    juce::Logger::setCurrentLogger (&logger);
}
} // namespace

void check (bool condition, const char* what, const juce::String& detail)
{
    if (! condition)
        fail (what, detail);
}

void fail (const char* what, const juce::String& detail)
{
    // The detail is cut to 2000 characters so that a huge input does not flood the report. abort()
    // lets libFuzzer keep the input that caused the failure.
    std::fprintf (stderr, "\nInvariant broken: %s\n%s\n", what, detail.substring (0, 2000).toRawUTF8());
    std::abort();
}

juce::String textFromBytes (const uint8_t* data, size_t size)
{
    // The page's messages and the engine documents are Unicode text; bytes that are not UTF-8
    // cannot reach the plug-in as such, so they are read one character per byte.
    const auto* chars = reinterpret_cast<const char*> (data);

    // Valid UTF-8 is decoded as such; any other bytes fall through to the one-character-per-byte
    // reading below.
    if (juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return juce::String::fromUTF8 (chars, (int) size);

    return juce::String (juce::CharPointer_ASCII (chars), size);
}

void checkHostParameters (NewProjectAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // If the check fails, fail() aborts, so the dereferences below only ever run with a
        // non-null ranged.
        check (ranged != nullptr, "every host parameter is ranged");

        const auto normalised = ranged->getValue();
        const auto value = ranged->convertFrom0to1 (normalised);
        const auto& range = ranged->getNormalisableRange();
        // The normalised value must be finite and within 0..1; the value converted back from it
        // must be finite and lie between the range's start and end.
        if (! (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f))
            fail ("host parameter normalised in 0..1", ranged->getParameterID() + " = " + juce::String (normalised));

        if (! (std::isfinite (value) && value >= range.start && value <= range.end))
            fail ("host parameter within its range", ranged->getParameterID() + " = " + juce::String (value));
    }
}

void checkStateRestores (const juce::String& stateText)
{
    check (brevanto::parseBoundedJSON (stateText).getDynamicObject() != nullptr, "saved state is a JSON object", stateText);

    NewProjectAudioProcessor fresh;
    // The byte count is the UTF-8 length, not the character count, so non-ASCII text is passed in
    // full.
    fresh.setStateInformation (stateText.toRawUTF8(), (int) stateText.getNumBytesAsUTF8());
    const auto restored = fresh.getStateJSON();
    // A fresh instance's saved text must hold the same values as the original state text, even if
    // the two texts differ in their numbers' last digits.
    if (! holdSameValues (restored, stateText))
        fail ("saved state restores to the same values", stateText + "\n--- restored as ---\n" + restored);
}

void checkProcessedAudioIsFinite (NewProjectAudioProcessor& processor)
{
    auto block = makeBlock();
    juce::MidiBuffer midi;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.processBlock (block, midi);
    checkFinite (block);
}

void checkProcessedAudioIsFinite (Processor& processor)
{
    auto block = makeBlock();
    juce::MidiBuffer midi;
    // The context only points at the block and the MIDI buffer, both locals that outlive the
    // process call.
    ProcessContext context;
    context.buffer = &block;
    context.midiMessages = &midi;
    // prepareToPlay comes first so that the processor is set up for this sample rate and block
    // size before it processes.
    processor.prepareToPlay (sampleRate, blockSize);
    processor.process (context);
    checkFinite (block);
}

void checkProcessor (NewProjectAudioProcessor& processor)
{
    // Runs in this order: state round trip, host parameter ranges, then one audio block.
    checkStateRestores (processor.getStateJSON());
    checkHostParameters (processor);
    checkProcessedAudioIsFinite (processor);
}
} // namespace brevanto::fuzz

// Every target's start: the framework's runtime with this thread as its message thread.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // libFuzzer calls this once before the first input, so each input runs in a framework that is
    // already started.
    brevanto::fuzz::initialiseRuntime();
    return 0;
}
