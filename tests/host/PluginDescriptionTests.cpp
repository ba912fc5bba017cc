// What a DAW sees when it scans and loads the bundle: identity, parameters, bus layouts.

#include "HostTestSupport.h"

// The macros silence the two named GCC-like warnings only around the SDK include, so the rest of
// the file keeps the project's warning settings.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow")
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstring>

namespace brevanto::host::test
{
namespace
{
// Returns the string id that the VST3 wrapper gives a hosted parameter, or an empty string when
// the parameter is not a HostedAudioProcessorParameter; an empty result then fails the comparison
// with the expected id.
juce::String vst3ParameterID (juce::AudioProcessorParameter* parameter)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
    return hosted != nullptr ? hosted->getParameterID() : juce::String();
}

// Parses the leading number of the parameter's displayed text, so the tests compare values rather
// than their formatting.
double parsedText (Vst3PluginHost& plugin, const juce::String& name)
{
    return plugin.getParameterText (name).getDoubleValue();
}

// A class id as the SDK lays out four 32-bit words off Windows: each word big-endian.
std::array<juce::uint8, 16> classID (juce::uint32 a, juce::uint32 b, juce::uint32 c, juce::uint32 d)
{
    // Each word fills four bytes, most significant byte first: the word 0xABCDEF01 becomes AB CD
    // EF 01 in bytes 0 to 3, and the next word starts at byte 4.
    std::array<juce::uint8, 16> bytes {};
    const juce::uint32 words[] { a, b, c, d };
    for (size_t w = 0; w < 4; ++w)
        for (size_t i = 0; i < 4; ++i)
            bytes[w * 4 + i] = (juce::uint8) (words[w] >> (24 - 8 * i));
    return bytes;
}

// The first character goes into bits 24 to 31 and the fourth into bits 0 to 7; the cast through
// uint8 keeps a character above 127 from sign-extending into the higher bytes.
constexpr juce::uint32 fourCharacters (const char (&code)[5])
{
    return ((juce::uint32) (juce::uint8) code[0] << 24) | ((juce::uint32) (juce::uint8) code[1] << 16)
         | ((juce::uint32) (juce::uint8) code[2] << 8) | (juce::uint32) (juce::uint8) code[3];
}
} // namespace

// The ids that hosts store in their projects to find the plug-in again, read from the bundle's
// own factory as a VST3 host reads them: the manufacturer code Brev and the plug-in code Tess
// stand in the last two words of each class id. The compatibility class comes with the
// framework's newer wrappers (Debian's JUCE 7.0.5 offers the first two only).
TEST_F (HostTest, TheBundlesFactoryOffersItsClassesWithTheStoredIds)
{
    // The shared library is opened directly rather than through the host wrapper, so the test sees
    // the factory's own answers.
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (BREVANTO_TEST_PLUGIN_BINARY));

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    // These are the three exports a VST3 host resolves. ModuleEntry must run with the native
    // handle before the factory is used, and ModuleExit runs last.
    auto* entry = reinterpret_cast<ModuleEntry> (module.getFunction ("ModuleEntry"));
    auto* exit = reinterpret_cast<ModuleExit> (module.getFunction ("ModuleExit"));
    auto* getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
    ASSERT_NE (entry, nullptr);
    ASSERT_NE (exit, nullptr);
    ASSERT_NE (getFactory, nullptr);
    // If ModuleEntry fails, the test stops here, before any factory call.
    ASSERT_TRUE (entry (module.getNativeHandle()));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo factoryInfo;
    EXPECT_EQ (factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Brevanto");

    // The two packed codes become the third and fourth words of every expected class id.
    constexpr auto manufacturer = fourCharacters ("Brev");
    constexpr auto product = fourCharacters ("Tess");
    struct ExpectedClass
    {
        const char* category;
        std::array<juce::uint8, 16> id;
    };
    // The expected classes are listed in factory order, because factory class i is compared with
    // expected[i].
    const ExpectedClass expected[] {
        { "Audio Module Class", classID (0xABCDEF01, 0x9182FAEB, manufacturer, product) },
        { "Component Controller Class", classID (0xABCDEF01, 0x1234ABCD, manufacturer, product) },
        { "Plugin Compatibility Class", classID (0xABCDEF01, 0xC0DEF00D, manufacturer, product) },
    };

    const auto classes = (int) factory->countClasses();
    // Either two or three classes are accepted. The loop reads only as many expected rows as the
    // factory reports, so the compatibility class is checked only when it is offered.
    ASSERT_TRUE (classes == 2 || classes == 3) << classes;

    for (int i = 0; i < classes; ++i)
    {
        SCOPED_TRACE (expected[i].category);
        Steinberg::PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);
        EXPECT_STREQ (info.category, expected[i].category);
        EXPECT_STREQ (info.name, "Brevanto Tessaline");
        EXPECT_EQ (info.cardinality, Steinberg::PClassInfo::kManyInstances);

        std::array<juce::uint8, 16> id {};
        // The cid is copied byte for byte, so the raw 16-byte layout is compared with what classID
        // builds.
        std::memcpy (id.data(), info.cid, id.size());
        EXPECT_EQ (id, expected[i].id);
    }

    // The factory is released before ModuleExit, the reverse of the order in which it was
    // obtained.
    factory->release();
    EXPECT_TRUE (exit());
}

TEST_F (HostTest, ScanFindsOneEffectWithTheProductIdentity)
{
    // Exactly one description is expected. On failure the scanned path is printed, to show which
    // bundle was read.
    const auto found = scanBundle (bundleUnderTest());
    ASSERT_EQ (found.size(), 1) << bundleUnderTest().getFullPathName();

    const auto& description = *found[0];
    EXPECT_EQ (description.name, "Brevanto Tessaline");
    EXPECT_EQ (description.descriptiveName, "Brevanto Tessaline");
    EXPECT_EQ (description.manufacturerName, "Brevanto");
    EXPECT_EQ (description.version, "1.0.1");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    // A loaded instance must agree with the scan on name, channel counts and bus names.
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    auto& instance = plugin->getInstance();
    EXPECT_EQ (instance.getName(), "Brevanto Tessaline");
    EXPECT_TRUE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_EQ (instance.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    // The default layout is stereo in and stereo out, the same as the scan's channel counts.
    EXPECT_EQ (plugin->getNumInputChannels(), 2);
    EXPECT_EQ (plugin->getNumOutputChannels(), 2);
}

TEST_F (HostTest, EightParametersInDocumentOrderThenTheWrappersBypass)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    // The names are in parameter index order, so names[i] and parameters[i] describe the same
    // parameter.
    const auto names = plugin->getParameterNames();
    const auto& parameters = plugin->getInstance().getParameters();

    // The wrapper also publishes 16 channels x 130 MIDI controller parameters.
    ASSERT_EQ (names.size(), 8 + 1 + 16 * 130);

    // Only the first eight entries are compared with expectedParameters, row by row.
    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& row = expectedParameters[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (names[(int) i], row.name);

        // The VST3 parameter number hosts store in their automation: the host parameter id's
        // string hash with the top bit cleared.
        const auto hostID = juce::String (row.id) + "|" + uniqueID;
        // The expected id is the 32-bit hashCode of "<id>|<uniqueID>" read as unsigned, masked to
        // 31 bits so that it is never negative, and written in decimal.
        EXPECT_EQ (vst3ParameterID (parameters[(int) i]),
                   juce::String ((juce::uint32) hostID.hashCode() & 0x7fffffffu));
        EXPECT_TRUE (parameters[(int) i]->isAutomatable());
        EXPECT_FALSE (parameters[(int) i]->isDiscrete());

        auto* parameter = parameters[(int) i];
        // The text at normalised 0 and 1 must read as the row's min and max. The text at the
        // parameter's default normalised value must read as the row's default.
        EXPECT_NEAR (parameter->getText (parameter->getDefaultValue(), 64).getDoubleValue(), row.defaultValue, 1e-9);
        EXPECT_NEAR (parameter->getText (0.0f, 64).getDoubleValue(), row.min, 1e-9);
        EXPECT_NEAR (parameter->getText (1.0f, 64).getDoubleValue(), row.max, 1e-9);
        // The host's lookup by name must report the same default as the parameter object does.
        EXPECT_NEAR (parsedText (*plugin, row.name), row.defaultValue, 1e-9);
    }

    // Index 8 is the wrapper's bypass. Its VST3 id is a fixed constant, not a hash.
    EXPECT_EQ (names[8], "Bypass");
    EXPECT_EQ (vst3ParameterID (parameters[8]), juce::String (0x62797073));
    // Bypass starts off, at normalised 0.
    EXPECT_EQ (parameters[8]->getValue(), 0.0f);

    // Everything after the bypass must be one of the wrapper's MIDI controller parameters.
    for (int i = 9; i < names.size(); ++i)
        ASSERT_TRUE (names[i].startsWith ("MIDI CC ")) << names[i];
}

TEST_F (HostTest, ParameterValuesSnapToTheHundredthAndClampToTheRange)
{
    struct Case
    {
        const char* name;
        double requested, expected;
    };
    // Each case gives a request in the parameter's own units and the value shown after snapping to
    // 0.01 and clamping. For example, 1.234 becomes 1.23, 3.0 is above the 2.5 maximum and shows
    // 2.5, and 18000.004 snaps to 18000.0.
    const Case cases[] {
        { "Noise Shape", 1.234, 1.23 },
        { "Noise Shape", 3.0, 2.5 },
        { "Noise Amount", -5.0, 0.0 },
        { "Noise Amount", 400.0, 200.0 },
        { "Tone Frequency", 18000.004, 18000.0 },
        { "Power", 0.37, 0.37 },             // a float parameter, not a switch
        { "Use Stereo Noise", 0.504, 0.5 },
    };

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " = " + juce::String (c.requested));
        // setParameter returns true only when the name matches. The value shown afterwards is then
        // read back.
        ASSERT_TRUE (plugin->setParameter (c.name, c.requested));
        EXPECT_NEAR (parsedText (*plugin, c.name), c.expected, 1e-9);
    }

    // The lookup is case-sensitive: the lower-case "a" makes it fail.
    EXPECT_FALSE (plugin->setParameter ("Noise amount", 1.0)) << "names match exactly";
}

TEST_F (HostTest, OnlyMonoToMonoAndStereoToStereoAreAccepted)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set input, output;
        bool accepted;
    };
    // Only equal mono or equal stereo layouts succeed. Mixed channel counts and 5.1 are refused.
    const Case cases[] {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh instance, so a layout accepted in one case cannot carry into the
        // next.
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (plugin->setLayout (c.input, c.output), c.accepted);

        // Channel counts are checked only when the layout was accepted.
        if (c.accepted)
        {
            EXPECT_EQ (plugin->getNumInputChannels(), c.input.size());
            EXPECT_EQ (plugin->getNumOutputChannels(), c.output.size());
        }
    }
}
} // namespace brevanto::host::test
