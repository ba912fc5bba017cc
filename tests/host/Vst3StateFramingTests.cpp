// The host's reading of the wrapper's state framing, on hand-made data.

#include "Vst3StateFraming.h"

#include <gtest/gtest.h>

namespace brevanto::host
{
namespace
{
// Copies the text without its terminating zero, so "" gives an empty block and the tests below
// compare exactly the bytes a caller would frame.
juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}
} // namespace

TEST (Vst3StateFraming, EncodedStateDecodesToItsPartsWithTheWrappersLayout)
{
    for (const bool bypassed : { false, true })
    {
        const auto state = bytesOf (R"({"audioEngineState": "[]"})");
        const auto framed = encodeComponentState (state, bypassed);

        // state, 8 zero bytes, tree, 64-bit little-endian count, marker
        const auto* bytes = static_cast<const char*> (framed.getData());
        const auto size = framed.getSize();
        juce::int64 count = 0;
        // The framing is read from the end: the last 15 bytes are the marker, and the 8 before
        // them the count, so the count starts 15 + 8 = 23 bytes from the end. memcpy takes those
        // bytes as they lie, which matches the little-endian count only on a little-endian
        // machine.
        std::memcpy (&count, bytes + size - 23, 8);
        EXPECT_EQ (juce::String (bytes + size - 15, 15), "JUCEPrivateData");
        // The count is the tree's length, so state + 8 zero bytes + tree + 8-byte count + 15-byte
        // marker must add up to the whole block.
        EXPECT_EQ ((size_t) count + 8 + 8 + 15 + state.getSize(), size);
        EXPECT_EQ (juce::MemoryBlock (bytes + state.getSize(), 8), juce::MemoryBlock (8, true));

        const auto decoded = decodeComponentState (framed);
        ASSERT_TRUE (decoded.has_value());
        EXPECT_TRUE (decoded->hasPrivateData);
        EXPECT_EQ (decoded->stateBytes, state);
        EXPECT_EQ ((bool) decoded->privateData.getProperty ("Bypass"), bypassed);
    }
}

TEST (Vst3StateFraming, DataWithoutTheMarkerIsAllStateBytes)
{
    // The last text is the marker alone, 15 bytes, with no room for a count before it; it must
    // still come back whole as state bytes.
    for (const char* text : { "", "short", "{\"a\": 1} and no marker at the end", "JUCEPrivateData" })
    {
        const auto decoded = decodeComponentState (bytesOf (text));
        ASSERT_TRUE (decoded.has_value()) << text;
        EXPECT_FALSE (decoded->hasPrivateData);
        EXPECT_EQ (decoded->stateBytes, bytesOf (text));
    }
}

TEST (Vst3StateFraming, InconsistentFramingIsRejected)
{
    const auto good = encodeComponentState (bytesOf ("{}"), false);

    auto lyingCount = good;
    // Byte size - 23 is the lowest byte of the little-endian count, so 0x7f there makes the count
    // disagree with the block's size.
    lyingCount[good.getSize() - 23] = (char) 0x7f;

    auto dirtyPadding = good;
    // The state "{}" is 2 bytes long, so offset 2 is the first of the 8 zero bytes that must
    // follow it.
    dirtyPadding[2] = 'x';

    for (const auto& data : { lyingCount, dirtyPadding })
        EXPECT_FALSE (decodeComponentState (data).has_value());
}

TEST (Vst3StateFraming, StateTextIsReadByteForByteUpToTheFirstZero)
{
    juce::MemoryBlock bytes;
    bytes.append ("a\xe9", 2);
    // The length 3 takes the zero with it: "a", 0xe9, "b" give three characters, each byte one
    // character of the same value, and "c" after the zero is never read.
    bytes.append ("b\0c", 3);
    const auto text = stateBytesAsText (bytes);
    EXPECT_EQ (text.length(), 3);
    EXPECT_EQ (text[1], (juce::juce_wchar) 0xe9);
    EXPECT_EQ (text[2], (juce::juce_wchar) 'b');
}
} // namespace brevanto::host
