// How --in, --out and --port pick a device (by number, or by a part of its name), what the link
// then reads, and what --remember stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MemorySettings.h"
#include "NamedDevices.h"
#include "cli/Command.h"
#include "cli/PortChoice.h"
#include "link/RememberedPort.h"

namespace nq480::cli {
namespace {

using testing::HasSubstr;

struct Case {
    const char* choice;
    std::vector<std::string> names;
    std::optional<int> number;
    std::vector<std::string> errorMentions;
};

void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.choice << '"'; }

class MatchPortTest : public testing::TestWithParam<Case> {};

TEST_P(MatchPortTest, PicksTheOneDeviceOrSaysWhy) {
    const Case& c = GetParam();
    std::string error;
    EXPECT_EQ(MatchPort(c.choice, c.names, "input", error), c.number);
    for (const std::string& mention : c.errorMentions) EXPECT_THAT(error, HasSubstr(mention));
    if (c.number) {
        EXPECT_EQ(error, "");
    }
}

const std::vector<std::string> JACK{"system:midi_capture_1", "nq480-sim:NQ480", "synth:NQ480 Bank"};

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPortTest,
    testing::Values(
        // A number is taken as it is, listed or not: opening it decides, as in the window.
        Case{"1", JACK, 1, {}}, Case{"7", JACK, 7, {}},
        // A part of a name, in any case.
        Case{"capture", JACK, 0, {}}, Case{"nq480 bank", JACK, 2, {}},
        // A whole name, or its client or port part, wins over the names that merely contain it.
        Case{"NQ480-SIM:nq480", JACK, 1, {}}, Case{"NQ480", JACK, 1, {}},
        Case{"nq480", {"nq480-sim:Other", "nq480-sim:NQ480"}, 1, {}},
        Case{"synth", {"synth-02:NQ480 Bank", "softsynth:in"}, 0, {}},
        // ALSA's client and port numbers and JACK's client suffix are not part of the name.
        Case{"NQ480", {"Midi Through:Midi Through Port-0 14:0", "NQ480 Editor:out 130:0",
                       "NQ480:NQ480 MIDI 1 24:0"}, 2, {}},
        Case{"nq480-sim:NQ480", {"nq480-sim-02:NQ480", "nq480-sim-03:NQ480 Bank"}, 0, {}},
        Case{"nq480-sim:NQ480", {"nq480-sim-02:NQ480", "nq480-sim:NQ480"}, 1, {}},
        Case{"NQ4", JACK, std::nullopt,
             {"input device \"NQ4\" is ambiguous", "1  nq480-sim:NQ480", "2  synth:NQ480 Bank"}},
        Case{"NQ480", {"a:NQ480", "b:NQ480", "c:NQ480 Bank"}, std::nullopt,
             {"is ambiguous; it matches:\n  0  a:NQ480\n  1  b:NQ480"}},
        Case{"piano", JACK, std::nullopt,
             {"no input device matches \"piano\"; there are 3:", "0  system:midi_capture_1",
              "2  synth:NQ480 Bank"}},
        Case{"piano", {}, std::nullopt, {"there are none"}},
        Case{"", {""}, std::nullopt, {"no input device matches \"\""}}));

class ChoosePortsTest : public testing::Test {
protected:
    ChoosePortsTest() {
        midi.inputs = {"Keyboard In", "NQ480 In"};
        midi.outputs = {"NQ480 Out", "Keyboard Out"};
        store.integers = {{"InPort", 7}, {"OutPort", 8}};
        store.strings = {{"InPortName", "Old In"}, {"OutPortName", "Old Out"}};
    }
    test::NamedDevices midi;
    test::MemorySettings store;
};

TEST_F(ChoosePortsTest, PortSetsBothAndTheLinkReadsTheirNumbersAndNames) {
    auto ports = ChoosePorts({.both = "nq480"}, midi, store);
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->LoadInteger("InPort", 0), 1);
    EXPECT_EQ(ports->LoadString("InPortName", ""), "NQ480 In");
    EXPECT_EQ(ports->LoadInteger("OutPort", 0), 0);
    EXPECT_EQ(ports->LoadString("OutPortName", ""), "NQ480 Out");
    EXPECT_EQ(store.integers.at("InPort"), 7) << "without --remember nothing is stored";
    EXPECT_EQ(store.strings.at("InPortName"), "Old In");

    // The devices are renumbered before the link opens: it finds the chosen device by its name.
    midi.inputs = {"Mixer In", "Keyboard In", "NQ480 In"};
    EXPECT_EQ(RememberedDevice(midi, PortKind::Input, ports->LoadInteger("InPort", 0),
                               ports->LoadString("InPortName", ""))
                  .number,
              2);
}

TEST_F(ChoosePortsTest, APortNotChosenComesFromTheStore) {
    auto ports = ChoosePorts({.input = "0"}, midi, store);
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->LoadInteger("InPort", 0), 0);
    EXPECT_EQ(ports->LoadString("InPortName", ""), "Keyboard In");
    EXPECT_EQ(ports->LoadInteger("OutPort", 0), 8);
    EXPECT_EQ(ports->LoadString("OutPortName", ""), "Old Out");

    // The link keeps a stored port's new number; a port chosen here stays out of the store.
    EXPECT_TRUE(ports->StoreInteger("OutPort", 3));
    EXPECT_FALSE(ports->StoreInteger("InPort", 4));
    EXPECT_EQ(store.integers, (std::map<std::string, int32_t>{{"InPort", 7}, {"OutPort", 3}}));
}

TEST_F(ChoosePortsTest, ANumberThatListsNoDeviceHidesTheStoredName) {
    // Otherwise the stored name would open another device than the one asked for.
    auto ports = ChoosePorts({.input = "5"}, midi, store);
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->LoadInteger("InPort", 0), 5);
    EXPECT_EQ(ports->LoadString("InPortName", "default"), "");
}

TEST_F(ChoosePortsTest, SaysWhatIsLookedForAndWhatThereIsWhenADeviceIsMissing) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ChoosePorts({.input = "5"}, midi, store));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "nq480-flash: the remembered output device \"Old Out\" is not present; there are 2:\n"
              "  0  NQ480 Out\n  1  Keyboard Out\n"
              "nq480-flash: no input device 5; there are 2:\n  0  Keyboard In\n  1  NQ480 In\n");

    midi.outputs = {"synth-01:NQ480", "synth-02:NQ480"};
    store.strings["OutPortName"] = "synth:NQ480";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ChoosePorts({.input = "1"}, midi, store));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "nq480-flash: the remembered output device \"synth:NQ480\" fits several devices, so "
              "none is opened:\n  0  synth-01:NQ480\n  1  synth-02:NQ480\n");

    store.strings.clear();
    store.integers.clear();
    midi.outputs.clear();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ChoosePorts({.input = "1"}, midi, store));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "nq480-flash: no output device 0 (the default); there are none\n");
}

TEST_F(ChoosePortsTest, RememberStoresTheChosenNumbersAndNames) {
    auto ports = ChoosePorts({.output = "keyboard", .remember = true}, midi, store);
    ASSERT_TRUE(ports);
    EXPECT_TRUE(ports->Remember());
    EXPECT_EQ(store.integers, (std::map<std::string, int32_t>{{"InPort", 7}, {"OutPort", 1}}));
    EXPECT_EQ(store.strings, (std::map<std::string, std::string>{{"InPortName", "Old In"},
                                                                 {"OutPortName", "Keyboard Out"}}));

    store.refuseWrites = true;
    EXPECT_FALSE(ports->Remember());
}

TEST(Printable, ShowsControlCharactersEscapedAndKeepsTheRest) {
    EXPECT_EQ(Printable("Synth\nPort 2"), "Synth\\nPort 2");
    EXPECT_EQ(Printable("\x1b[2Jgone\r\t\x7f"), "\\x1B[2Jgone\\r\\t\\x7F");
    EXPECT_EQ(Printable("\xc2\x9b" "31m"), "\\u009B31m");
    EXPECT_EQ(Printable("J\xc3\xa9r\xc3\xb4me \xc2\xa0\xe6\x97\xa5 C:\\in"),
              "J\xc3\xa9r\xc3\xb4me \xc2\xa0\xe6\x97\xa5 C:\\in");
}

TEST(WithoutInstanceNumbers, LeavesOutJackSuffixesAndAlsaAddressesOnly) {
    EXPECT_EQ(WithoutInstanceNumbers("nq480-sim-02:NQ480"), "nq480-sim:NQ480");
    EXPECT_EQ(WithoutInstanceNumbers("NQ480:NQ480 MIDI 1 20:0"), "NQ480:NQ480 MIDI 1");
    EXPECT_EQ(WithoutInstanceNumbers("synth-7:Out-02"), "synth-7:Out-02");
    EXPECT_EQ(WithoutInstanceNumbers("Synth 2"), "Synth 2");
    EXPECT_EQ(ClientPart("nq480-sim-13:NQ480"), "nq480-sim");
    EXPECT_EQ(PortPart("Midi Through:Midi Through Port-0 14:0"), "Midi Through Port-0");
    EXPECT_EQ(PortPart("NQ480 In"), "");
}

TEST_F(ChoosePortsTest, UsageErrors) {
    EXPECT_FALSE(ChoosePorts({.both = "Keyboard In"}, midi, store)) << "no output device matches";
    EXPECT_FALSE(ChoosePorts({.remember = true}, midi, store)) << "nothing to remember";
}

}  // namespace
}  // namespace nq480::cli
