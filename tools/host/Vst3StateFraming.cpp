/*
 * Splits and builds a VST3 component state whose tail may carry private data. The layout is the
 * plug-in's own state bytes, eight zero bytes, a ValueTree, the tree's byte count as a
 * little-endian 64-bit integer, and then the marker. decodeComponentState reads this tail from the
 * end, and encodeComponentState writes it with a Bypass property only.
 */
#include "Vst3StateFraming.h"

#include <cstring>

namespace brevanto::host
{
namespace
{
constexpr size_t markerSize = 15;
constexpr size_t countSize = sizeof (juce::int64);
constexpr size_t paddingSize = sizeof (juce::int64);
} // namespace

std::optional<Vst3ComponentState> decodeComponentState (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = data.getSize();

    Vst3ComponentState result;

    // Without the marker at the very end, the whole block is taken as plain state bytes and
    // hasPrivateData stays false.
    const bool hasMarker = size >= markerSize + countSize
                           && std::memcmp (bytes + size - markerSize, privateDataMarker, markerSize) == 0;

    if (! hasMarker)
    {
        result.stateBytes = data;
        return result;
    }

    juce::uint64 count = 0;
    std::memcpy (&count, bytes + size - markerSize - countSize, countSize);
    count = juce::ByteOrder::swapIfBigEndian (count);

    const auto framed = size - markerSize - countSize;

    // For example, 100 state bytes and a 40-byte tree make 171 bytes: framed is 148, treeStart 108
    // and paddingStart 100, so the first 100 bytes become stateBytes. A count larger than the
    // space before it, or no room left for the padding, rejects the block.
    if (count > framed || framed - count < paddingSize)
        return std::nullopt;

    const auto treeStart = framed - count;
    const auto paddingStart = treeStart - paddingSize;

    for (size_t i = paddingStart; i < treeStart; ++i)
        if (bytes[i] != 0)
            return std::nullopt;

    result.hasPrivateData = true;

    // A count of zero still marks private data as present, but it leaves privateData as a default,
    // invalid tree.
    if (count > 0)
    {
        result.privateData = juce::ValueTree::readFromData (bytes + treeStart, (size_t) count);

        if (! result.privateData.isValid())
            return std::nullopt;
    }

    result.stateBytes.append (bytes, paddingStart);
    return result;
}

juce::MemoryBlock encodeComponentState (const juce::MemoryBlock& stateBytes, bool bypassed)
{
    juce::MemoryOutputStream out;
    out.write (stateBytes.getData(), stateBytes.getSize());
    out.writeInt64 (0);

    juce::MemoryOutputStream tree;
    juce::ValueTree privateData (privateDataMarker);
    privateData.setProperty ("Bypass", bypassed, nullptr);
    privateData.writeToStream (tree);

    out.write (tree.getData(), tree.getDataSize());
    out.writeInt64 ((juce::int64) tree.getDataSize());
    out.write (privateDataMarker, markerSize);
    return out.getMemoryBlock();
}

juce::String stateBytesAsText (const juce::MemoryBlock& stateBytes)
{
    const auto* bytes = static_cast<const unsigned char*> (stateBytes.getData());
    juce::String text;
    text.preallocateBytes (stateBytes.getSize());

    // Stops at the first zero byte and maps each byte to the character with the same code, so the
    // bytes are read as Latin-1 rather than UTF-8.
    for (size_t i = 0; i < stateBytes.getSize() && bytes[i] != 0; ++i)
        text += juce::String::charToString ((juce::juce_wchar) bytes[i]);

    return text;
}
} // namespace brevanto::host
