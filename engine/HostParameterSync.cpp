/*
 * Host automation values flow through this file from the reporting thread to the engine and the
 * page. bind splits each host id on "|", giving a parameter id and a processor id, and records the
 * processor and real-time slot. hostParameterChanged sets the processor at once and queues the
 * change by target index. drain forwards queued changes in order, then the current host value of
 * any change the full queue refused, then the host value wherever the engine ended up different.
 * bind must run before the other two, since they index its arrays.
 */
#include "engine/HostParameterSync.h"

#include "engine/PluginProcessor.h"

HostParameterSync::HostParameterSync (AudioEngine& engineToUse,
                                      juce::AudioProcessorValueTreeState& apvtsToUse,
                                      MessageSink sinkToUse)
    : engine (engineToUse), apvts (apvtsToUse), sink (std::move (sinkToUse))
{
}

void HostParameterSync::bind (const juce::StringArray& hostParameterIDs)
{
    // Both arrays are sized alike, so a queued change's index names the same target in each.
    targets = std::vector<Target> ((size_t) hostParameterIDs.size());
    overflowed.reset (new std::atomic<bool>[(size_t) hostParameterIDs.size()]);

    for (int i = 0; i < hostParameterIDs.size(); ++i)
    {
        auto& target = targets[(size_t) i];
        overflowed[(size_t) i] = false;
        target.hostParameterID = hostParameterIDs[i];
        target.hostValue = apvts.getRawParameterValue (target.hostParameterID);

        juce::StringArray parts;
        parts.addTokens (target.hostParameterID, "|", "");

        // With no "|" the target keeps a null processor and slot -1, so its changes are only
        // queued and forwarded.
        if (parts.size() < 2)
            continue;

        target.parameterID = parts[0];
        const auto found = engine.processorsByID.find (parts[1].toStdString());

        if (found != engine.processorsByID.end())
        {
            target.processor = found->second;
            // The slot is -1 when the processor has no real-time setter for this id, which skips
            // the direct set.
            target.slot = target.processor->getRealtimeParameterSlot (target.parameterID);
        }
    }
}

void HostParameterSync::hostParameterChanged (const juce::String& parameterID, float newValue) noexcept
{
    for (size_t i = 0; i < targets.size(); ++i)
    {
        auto& target = targets[i];

        if (target.hostParameterID != parameterID)
            continue;

        if (target.processor != nullptr && target.slot >= 0)
            target.processor->setRealtimeParameter (target.slot, (double) newValue);

        // A refused change is lost, so the flag makes drain send the host's current value for it
        // instead.
        if (! queue.push ({ (int) i, newValue }))
        {
            overflowed[i] = true;
            anyOverflow = true;
        }

        return;
    }
}

void HostParameterSync::forward (int parameterIndex, float value)
{
    const auto message = makeParameterChangeMessage (engine, targets[(size_t) parameterIndex].hostParameterID, value);

    if (sink)
        sink (message);
}

void HostParameterSync::drain()
{
    const std::lock_guard<std::mutex> guard (drainLock);

    std::vector<bool> touched (targets.size(), false);
    brevanto::ParameterChangeQueue::Change change;

    while (queue.pop (change))
    {
        forward (change.parameterIndex, change.value);
        touched[(size_t) change.parameterIndex] = true;
    }

    if (anyOverflow.exchange (false))
    {
        for (size_t i = 0; i < targets.size(); ++i)
        {
            if (overflowed[i].exchange (false) && targets[i].hostValue != nullptr)
            {
                forward ((int) i, targets[i].hostValue->load());
                // The value just sent is already the host's newest, so the final check skips this
                // target.
                touched[i] = false;
            }
        }
    }

    // A change made elsewhere (the page, a restore) may have reached the engine between a
    // queued automation value and its drain; the host parameter holds the newest value.
    for (size_t i = 0; i < targets.size(); ++i)
    {
        auto& target = targets[i];

        // Only targets with a queued change in this drain are compared, and each needs a processor
        // and a host value.
        if (! touched[i] || target.processor == nullptr || target.hostValue == nullptr)
            continue;

        const auto current = target.hostValue->load();

        // Compared in single precision: the message text keeps about 16 significant digits.
        if ((float) target.processor->getParameterValue (target.parameterID) != current)
            forward ((int) i, current);
    }
}
