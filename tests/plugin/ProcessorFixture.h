/*
 * A test fixture that owns a NewProjectAudioProcessor and records its page and state messages into
 * vectors guarded by one mutex, because audio and automation threads can trigger the callbacks
 * while the test thread reads. Helpers look up host parameters by engine id plus "|" and the
 * fixture's uniqueID, convert between host units and the normalised 0..1 value, and reach the
 * erosion processor at the head of the engine's first chain. pageMessage builds the exact text the
 * tests expect for one changed parameter.
 */
#pragma once

#include "engine/Brevanto_ErosionProcessor.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace brevanto::test
{
// A processor with recording targets in place of the editor.
struct ProcessorFixture : testing::Test
{
    ProcessorFixture()
    {
        processor.setParameterMessageCallback ([this] (const juce::String& text)
        {
            const std::lock_guard<std::mutex> guard (lock);
            pageMessages.push_back (text);
        });

        processor.setStateMessageCallback ([this] (const juce::String& text, juce::Rectangle<float> bounds)
        {
            const std::lock_guard<std::mutex> guard (lock);
            stateMessages.push_back (text);
            stateBounds.push_back (bounds);
        });
    }

    juce::RangedAudioParameter& hostParameter (const juce::String& id)
    {
        // Host parameter ids join the engine id and the uniqueID with a bar.
        auto* parameter = processor.apvts.getParameter (id + "|19c82h2oc");
        EXPECT_NE (parameter, nullptr) << id;
        return *parameter;
    }

    // The normalised value is converted back to host units, so the result lands on the parameter's
    // range and grid.
    float hostValue (const juce::String& id) { return hostParameter (id).convertFrom0to1 (hostParameter (id).getValue()); }

    void setHostValue (const juce::String& id, float value)
    {
        auto& parameter = hostParameter (id);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }

    Brevanto_ErosionProcessor& erosion()
    {
        return *dynamic_cast<Brevanto_ErosionProcessor*> (processor.engine.chains[0]->getFirst());
    }

    double engineValue (const juce::String& id) { return erosion().getParameterValue (id); }

    juce::String saveState()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block.toString();
    }

    void restoreState (const juce::String& text)
    {
        // The text's UTF-8 bytes are passed without the trailing zero.
        processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }

    std::vector<juce::String> takePageMessages()
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The exchange empties the vector under the lock, so each message is returned once.
        return std::exchange (pageMessages, {});
    }

    NewProjectAudioProcessor processor;
    std::mutex lock;
    std::vector<juce::String> pageMessages, stateMessages;
    std::vector<juce::Rectangle<float>> stateBounds;
};

inline juce::String pageMessage (const char* id, const char* value)
{
    return juce::String ("{\"onParameterChanged\": {\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"")
           + id + "\", \"value\": " + value + "}]}}";
}
} // namespace brevanto::test
