/*
 * Tests how one parameter value travels between the host parameter, the engine's stored value, the
 * effect and the page messages. A change on the message thread is expected to reach the engine
 * before the page hears of it. A change from another thread reaches the effect at once but waits
 * in a queue until flushParameterChanges or a state save drains it, in order, to the engine and
 * the page. Page changes go to the engine unclamped and to the host snapped, inside begin and end
 * gestures, with no echo back to the page. Malformed page input, echo suppression per thread and
 * queue overflow without allocation are also covered.
 */
#include "tests/plugin/ProcessorFixture.h"

#include "support/AllocationCounter.h"

#include <map>
#include <thread>

namespace
{
using brevanto::test::ProcessorFixture;
using brevanto::test::pageMessage;

TEST_F (ProcessorFixture, HostChangeOnTheMessageThreadReachesEngineBeforeThePage)
{
    double engineValueSeenByPage = -1.0;
    // This callback replaces the fixture's recorder so it can read the engine at the moment the
    // page is told; if the engine lagged, the test would see the old 50 instead of 120.
    processor.setParameterMessageCallback ([&] (const juce::String& text)
    {
        pageMessages.push_back (text);
        engineValueSeenByPage = engineValue ("NoiseAmount");
    });

    setHostValue ("NoiseAmount", 120.0f);

    ASSERT_EQ (pageMessages, std::vector<juce::String> { pageMessage ("NoiseAmount", "120.0") });
    EXPECT_EQ (engineValueSeenByPage, 120.0);
    // The effect takes NoiseAmount divided by 1000: 120 becomes 0.12.
    EXPECT_FLOAT_EQ (erosion().getEffect().getNoiseAmount(), 0.12f);
}

TEST_F (ProcessorFixture, MessagesCarrySinglePrecisionValues)
{
    // The message and the engine carry the host's float widened to double, as the
    // framework's writer prints it.
    setHostValue ("Power", 0.37f);
    setHostValue ("NoiseAmount", 50.0f);  // unchanged: no report, no message
    setHostValue ("ToneAmount", 50.0f);

    // 0.37 lies on Power's 0.01 grid, so the host keeps the float 0.37f, and widened to double
    // that float prints as the long decimal in the expected message.
    EXPECT_EQ (hostValue ("Power"), 0.37f);
    EXPECT_EQ (takePageMessages(), (std::vector<juce::String> { pageMessage ("Power", "0.3700000047683716"),
                                                                pageMessage ("ToneAmount", "50.0") }));
    // The engine holds that same widened double, so narrowing it back to float gives 0.37f
    // exactly.
    EXPECT_EQ ((float) engineValue ("Power"), 0.37f);
}

TEST (ParameterChangeMessage, NeedsTheBarAndIgnoresExtraParts)
{
    AudioEngine engine;
    engine.loadFromJSON (R"([{"processors": [{"type": "T", "subtype": "S", "uniqueID": "u"}]}])");

    // Without a bar the name has no uniqueID part, and the expected result is an empty string.
    EXPECT_EQ (makeParameterChangeMessage (engine, "NoiseAmount", 5.0f), juce::String());
    // Text after a second bar is ignored: "NoiseAmount|u|extra" still addresses processor u.
    EXPECT_EQ (makeParameterChangeMessage (engine, "NoiseAmount|u|extra", 5.0f),
               juce::String (R"({"onParameterChanged": {"uniqueID": "u", "parameters": [{"id": "NoiseAmount", "value": 5.0}]}})"));
    // Making the message is expected to set the engine's value too, not only to build text.
    EXPECT_EQ (engine.chains[0]->getFirst()->getParameterValue ("NoiseAmount"), 5.0);
}

// Automation on a thread that is not the message thread, as the VST3 wrapper delivers it on the
// audio thread: the effect has the value at once, the engine and the page after a flush, in
// order, and the next saved state holds it.
TEST_F (ProcessorFixture, AutomationOffTheMessageThreadIsQueuedForTheEngineAndPage)
{
    // The three sets run on a thread that is not the message thread, so they take the queued path;
    // NoiseAmount is set twice to show that repeated changes are not merged.
    std::thread audioThread ([&]
    {
        setHostValue ("NoiseAmount", 10.0f);
        setHostValue ("ToneAmount", 20.0f);
        setHostValue ("NoiseAmount", 30.0f);
    });
    audioThread.join();

    // The effect already has the last values: 30 / 1000 = 0.03 and 20 / 2000 = 0.01, while the
    // page has heard nothing yet.
    EXPECT_FLOAT_EQ (erosion().getEffect().getNoiseAmount(), 0.03f);
    EXPECT_FLOAT_EQ (erosion().getEffect().getToneAmount(), 0.01f);
    EXPECT_TRUE (takePageMessages().empty());

    // The engine document sits inside the state as an escaped string with CRLF line breaks and
    // indentation, hence the escaped quotes and \r\n. Finding 30.0 there shows that saving drains
    // the pending changes first.
    EXPECT_TRUE (saveState().contains ("\\\"id\\\": \\\"NoiseAmount\\\",\\r\\n            \\\"min\\\": 0.0,\\r\\n            \\\"max\\\": 200.0,\\r\\n            \\\"value\\\": 30.0"));
    // All three queued changes reach the page in the order they were set, and the earlier 10.0 is
    // not dropped.
    EXPECT_EQ (takePageMessages(), (std::vector<juce::String> { pageMessage ("NoiseAmount", "10.0"),
                                                                pageMessage ("ToneAmount", "20.0"),
                                                                pageMessage ("NoiseAmount", "30.0") }));
    EXPECT_EQ (engineValue ("NoiseAmount"), 30.0);
}

// A later merge of another parameter must not undo a value that reached the effect through the
// real-time path and whose own merge is still pending.
TEST_F (ProcessorFixture, PendingAutomationIsNotUndoneByAnotherMerge)
{
    std::thread audioThread ([&] { setHostValue ("ToneAmount", 160.0f); });
    audioThread.join();

    // This page merge happens while the ToneAmount change is still waiting in the queue.
    processor.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [{"id": "NoiseAmount", "value": 70}]})");

    // 160 / 2000 = 0.08 must survive the merge, next to 70 / 1000 = 0.07 from the page.
    EXPECT_FLOAT_EQ (erosion().getEffect().getToneAmount(), 0.08f);
    EXPECT_FLOAT_EQ (erosion().getEffect().getNoiseAmount(), 0.07f);
}

TEST_F (ProcessorFixture, PageChangesReachEngineUnclampedAndHostSnappedWithoutEcho)
{
    // Records every value and gesture callback as text, so the test can check their order for each
    // parameter.
    struct GestureRecorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int index, float) override { events.push_back ("set " + juce::String (index)); }
        void parameterGestureChanged (int index, bool starting) override
        {
            events.push_back ((starting ? "begin " : "end ") + juce::String (index));
        }
        std::vector<juce::String> events;
    } recorder;

    for (auto* p : processor.getParameters())
        p->addListener (&recorder);

    // 400 is above NoiseAmount's 0..200 range, and 2323.456 is off the 0.01 grid.
    processor.applyParameterChangeFromPage (R"({"uniqueID": "19c82h2oc", "parameters": [
        {"id": "NoiseAmount", "value": 400}, {"id": "NoiseFrequency", "value": 2323.456}]})");

    for (auto* p : processor.getParameters())
        p->removeListener (&recorder);

    // The engine keeps the page's raw values, while the host gets 400 clamped to 200 and 2323.456
    // snapped to 2323.46.
    EXPECT_EQ (engineValue ("NoiseAmount"), 400.0);
    EXPECT_EQ (hostValue ("NoiseAmount"), 200.0f);
    EXPECT_EQ (engineValue ("NoiseFrequency"), 2323.456);
    EXPECT_FLOAT_EQ (hostValue ("NoiseFrequency"), 2323.46f);
    // Indices 4 and 0 are NoiseAmount and NoiseFrequency in host order. Each entry is wrapped in
    // its own begin, set and end, in message order.
    EXPECT_EQ (recorder.events, (std::vector<juce::String> { "begin 4", "set 4", "end 4", "begin 0", "set 0", "end 0" }));
    EXPECT_TRUE (takePageMessages().empty());
}

TEST_F (ProcessorFixture, MalformedPageMessagesChangeNothing)
{
    const auto before = saveState();

    // The inputs in turn: empty text, an array at the top, an unknown uniqueID, parameters given
    // as an object, and an unterminated list.
    for (const auto* text : { "", "[1]", "{\"uniqueID\": \"nobody\", \"parameters\": [{\"id\": \"Power\", \"value\": 0}]}",
                              "{\"uniqueID\": \"19c82h2oc\", \"parameters\": {\"id\": \"Power\"}}",
                              "{\"uniqueID\": \"19c82h2oc\", \"parameters\": [{\"id\": \"Power\", \"value\": 0}" })
        processor.applyParameterChangeFromPage (text);

    // Fifty thousand unclosed nested levels test depth handling; the call must return and leave
    // the state as it was.
    processor.applyParameterChangeFromPage (juce::String::repeatedString ("{\"a\": [", 50000));

    EXPECT_EQ (saveState(), before);
    EXPECT_TRUE (takePageMessages().empty());
}

TEST_F (ProcessorFixture, EchoSuppressionHoldsOnlyOnTheThreadThatSetIt)
{
    // The scope suppresses echoes only on this thread, for as long as noEcho lives.
    const NewProjectAudioProcessor::EchoSuppression::Scope noEcho (processor.suppressParameterEcho);

    setHostValue ("ToneAmount", 10.0f);
    // On the suppressing thread the host change does not reach the engine, which keeps
    // ToneAmount's default of 0.
    EXPECT_EQ (engineValue ("ToneAmount"), 0.0);

    // The other thread is not suppressed, so its change is queued and the flush delivers it to the
    // page and the engine.
    std::thread other ([&] { setHostValue ("NoiseAmount", 60.0f); });
    other.join();
    processor.flushParameterChanges();

    EXPECT_EQ (takePageMessages(), std::vector<juce::String> { pageMessage ("NoiseAmount", "60.0") });
    EXPECT_EQ (engineValue ("NoiseAmount"), 60.0);
}
// More automation between two drains than the queue holds, on the audio thread with blocks in
// between: the audio thread allocates nothing, and the effect, the engine, the host parameters
// and the page all end on the last value of each parameter, the page having seen its values in
// the order they were set. Tone Amount changes only once the queue is full.
TEST_F (ProcessorFixture, AutomationBeyondTheQueueBetweenTwoDrainsEndsOnTheLastValues)
{
    // Two parameters with 750 changes each give 1500 queued changes before any drain, which the
    // existing comment says is more than the queue holds.
    constexpr int changesPerParameter = 750;  // 1500 in all
    processor.prepareToPlay (48000.0, 64);
    auto& amount = hostParameter ("NoiseAmount");
    auto& frequency = hostParameter ("ToneFrequency");
    auto& toneAmount = hostParameter ("ToneAmount");
    // Both sequences rise strictly: amountAt(749) = 75.0 and frequencyAt(749) = 300 + 10 × 750 =
    // 7800, so page values must be sorted and free of repeats.
    const auto amountAt = [] (int i) { return 0.1f * (float) (i + 1); };
    const auto frequencyAt = [] (int i) { return 300.0f + 10.0f * (float) (i + 1); };
    brevanto::test::HeapCalls heapCalls;

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        buffer.clear();
        processor.processBlock (buffer, midi);  // warm-up outside the count

        // Counting starts after the warm-up block, so only heap calls made during automation and
        // processing are counted.
        brevanto::test::ScopedAllocationCounter counter;

        for (int i = 0; i < changesPerParameter; ++i)
        {
            amount.setValueNotifyingHost (amount.convertTo0to1 (amountAt (i)));
            frequency.setValueNotifyingHost (frequency.convertTo0to1 (frequencyAt (i)));

            // A block runs at i = 0, 50, …, 700, which is 15 blocks between the changes.
            if (i % 50 == 0)
                processor.processBlock (buffer, midi);
        }

        toneAmount.setValueNotifyingHost (toneAmount.convertTo0to1 (30.0f));
        toneAmount.setValueNotifyingHost (toneAmount.convertTo0to1 (40.0f));
        processor.processBlock (buffer, midi);

        heapCalls = counter.calls();
    });
    audioThread.join();
    EXPECT_EQ (heapCalls, brevanto::test::HeapCalls {});
    // Nothing reaches the page from the audio thread itself; only the flush on this thread
    // delivers.
    EXPECT_TRUE (takePageMessages().empty());

    processor.flushParameterChanges();

    const auto lastAmount = amountAt (changesPerParameter - 1);
    const auto lastFrequency = frequencyAt (changesPerParameter - 1);
    EXPECT_FLOAT_EQ (hostValue ("NoiseAmount"), lastAmount);
    EXPECT_FLOAT_EQ (hostValue ("ToneFrequency"), lastFrequency);
    EXPECT_EQ ((float) engineValue ("NoiseAmount"), lastAmount);
    EXPECT_EQ ((float) engineValue ("ToneFrequency"), lastFrequency);
    // The effect's NoiseAmount is 75 / 1000 = 0.075, and ToneAmount 40 / 2000 = 0.02 further down.
    EXPECT_FLOAT_EQ (erosion().getEffect().getNoiseAmount(), lastAmount / 1000.0f);
    EXPECT_FLOAT_EQ (erosion().getEffect().getToneFrequency(), lastFrequency);
    EXPECT_FLOAT_EQ (hostValue ("ToneAmount"), 40.0f);
    EXPECT_EQ (engineValue ("ToneAmount"), 40.0);
    EXPECT_FLOAT_EQ (erosion().getEffect().getToneAmount(), 0.02f);

    std::map<juce::String, std::vector<double>> seenByPage;
    for (const auto& text : takePageMessages())
    {
        // Each page message carries a single entry, so only the first element of parameters is
        // read.
        const auto entry = juce::JSON::parse (text)["onParameterChanged"]["parameters"][0];
        seenByPage[entry["id"].toString()].push_back ((double) entry["value"]);
    }

    for (const auto& [id, last] : { std::pair<juce::String, float> { "NoiseAmount", lastAmount },
                                    std::pair<juce::String, float> { "ToneFrequency", lastFrequency },
                                    std::pair<juce::String, float> { "ToneAmount", 40.0f } })
    {
        SCOPED_TRACE (id);
        const auto& values = seenByPage[id];
        ASSERT_FALSE (values.empty());
        EXPECT_TRUE (std::is_sorted (values.begin(), values.end())) << "out of order";
        // Values dropped while the queue was full are allowed, but no value may arrive twice or
        // out of order, and the last value must arrive.
        EXPECT_EQ (std::adjacent_find (values.begin(), values.end()), values.end()) << "a value twice";
        EXPECT_EQ ((float) values.back(), last);
    }
}
} // namespace
