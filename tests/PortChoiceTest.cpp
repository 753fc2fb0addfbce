// How --in, --out and --port pick a device (by number, or by a part of its name), what the link
// then reads, and what --remember stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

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
    ExitCode refusal = EXIT_DONE;
};

void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.choice << '"'; }

class MatchPortTest : public testing::TestWithParam<Case> {};

TEST_P(MatchPortTest, PicksTheOneDeviceOrSaysWhy) {
    const Case& c = GetParam();
    const PortMatch match = MatchPort(c.choice, c.names, "input");
    EXPECT_EQ(match.number, c.number);
    for (const std::string& mention : c.errorMentions) EXPECT_THAT(match.error, HasSubstr(mention));
    EXPECT_EQ(match.refusal, c.refusal);
    if (c.number) {
        EXPECT_EQ(match.error, "");
    }
}

const std::vector<std::string> JACK{"system:midi_capture_1", "nq480-sim:NQ480", "synth:NQ480 Bank"};

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPortTest,
    testing::Values(
        // A number is taken as it is, listed or not: ChoosePorts asks whether it is there.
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
        // A name that fits several: the command line must say which.
        Case{"NQ4", JACK, std::nullopt,
             {"input device \"NQ4\" is ambiguous", "1  nq480-sim:NQ480", "2  synth:NQ480 Bank"},
             EXIT_USAGE},
        Case{"NQ480", {"a:NQ480", "b:NQ480", "c:NQ480 Bank"}, std::nullopt,
             {"is ambiguous; it matches:\n  0  a:NQ480\n  1  b:NQ480"}, EXIT_USAGE},
        // A name that fits none: the device is not there, as for a number that lists none.
        Case{"piano", JACK, std::nullopt,
             {"no input device matches \"piano\"; there are 3:", "0  system:midi_capture_1",
              "2  synth:NQ480 Bank"},
             EXIT_FAILED},
        Case{"piano", {}, std::nullopt, {"there are none"}, EXIT_FAILED},
        Case{"", {""}, std::nullopt, {"no input device matches \"\""}, EXIT_FAILED}));

// The stored ports were chosen before the devices were renumbered: their names find them.
class ChoosePortsTest : public testing::Test {
protected:
    ChoosePortsTest() {
        midi.inputs = {"Keyboard In", "NQ480 In"};
        midi.outputs = {"NQ480 Out", "Keyboard Out"};
        store.integers = {{"InPort", 7}, {"OutPort", 8}};
        store.strings = {{"InPortName", "NQ480 In"}, {"OutPortName", "Keyboard Out"}};
    }
    std::optional<ChosenPorts> Choose(const MidiChoice& choice) {
        return ChoosePorts(choice, midi, store, refusal);
    }
    test::NamedDevices midi;
    test::MemorySettings store;
    ExitCode refusal = EXIT_DONE;
};

TEST_F(ChoosePortsTest, PortSetsBothAndTheLinkReadsTheirNumbersAndNames) {
    const test::MemorySettings before = store;
    auto ports = Choose({.both = "nq480"});
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->LoadInteger("InPort", 0), 1);
    EXPECT_EQ(ports->LoadString("InPortName", ""), "NQ480 In");
    EXPECT_EQ(ports->LoadInteger("OutPort", 0), 0);
    EXPECT_EQ(ports->LoadString("OutPortName", ""), "NQ480 Out");
    EXPECT_EQ(store.integers, before.integers) << "without --remember nothing is stored";
    EXPECT_EQ(store.strings, before.strings);

    // The devices are renumbered before the link opens: it finds the chosen device by its name.
    midi.inputs = {"Mixer In", "Keyboard In", "NQ480 In"};
    EXPECT_EQ(RememberedDevice(midi, PortKind::Input, ports->LoadInteger("InPort", 0),
                               ports->LoadString("InPortName", ""))
                  .number,
              2);
}

TEST_F(ChoosePortsTest, APortNotChosenComesFromTheStore) {
    auto ports = Choose({.input = "0"});
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->LoadInteger("InPort", 0), 0);
    EXPECT_EQ(ports->LoadString("InPortName", ""), "Keyboard In");
    EXPECT_EQ(ports->LoadInteger("OutPort", 0), 8);
    EXPECT_EQ(ports->LoadString("OutPortName", ""), "Keyboard Out");
}

// A device that is not there, however it was asked for, is refused before the link opens:
// the error names it and lists the devices there are.
struct AbsentCase {
    const char* name;
    MidiChoice choice;
    std::map<std::string, std::string> storedNames;
    std::vector<std::string> outputs;
    ExitCode refusal;
    std::string errors;
};

void PrintTo(const AbsentCase& c, std::ostream* out) { *out << c.name; }

class ChoosePortsRefusal : public ChoosePortsTest,
                           public testing::WithParamInterface<AbsentCase> {};

TEST_P(ChoosePortsRefusal, NamesTheMissingDeviceAndWhatThereIs) {
    const AbsentCase& c = GetParam();
    for (const auto& [setting, name] : c.storedNames) store.strings[setting] = name;
    if (!c.outputs.empty()) midi.outputs.assign(c.outputs.begin(), c.outputs.end());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Choose(c.choice));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(refusal, c.refusal);
    // The reason --json gives holds every error stderr gave, one a line, without the prefix.
    std::string reason = c.errors.substr(0, c.errors.size() - 1);
    for (size_t at = 0; (at = reason.find("nq480-flash: ", at)) != std::string::npos;)
        reason.erase(at, std::strlen("nq480-flash: "));
    EXPECT_EQ(LastPrintedError(), reason);
}

const std::string INPUTS = "there are 2:\n  0  Keyboard In\n  1  NQ480 In\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoosePortsRefusal,
    testing::Values(
        // A number that lists no device; the stored name of that port does not stand in for it.
        AbsentCase{"NumberListingNoDevice", {.input = "5"}, {}, {}, EXIT_FAILED,
                   "nq480-flash: no input device 5; " + INPUTS},
        AbsentCase{"NameFittingNoDevice", {.input = "piano"}, {}, {}, EXIT_FAILED,
                   "nq480-flash: no input device matches \"piano\"; " + INPUTS},
        AbsentCase{"RememberedDeviceGone",
                   {.input = "0"},
                   {{"OutPortName", "Old Out"}},
                   {},
                   EXIT_FAILED,
                   "nq480-flash: the remembered output device \"Old Out\" is not present; "
                   "there are 2:\n  0  NQ480 Out\n  1  Keyboard Out\n"},
        AbsentCase{"RememberedNameFitsSeveral",
                   {.input = "1"},
                   {{"OutPortName", "synth:NQ480"}},
                   {"synth-01:NQ480", "synth-02:NQ480"},
                   EXIT_FAILED,
                   "nq480-flash: the remembered output device \"synth:NQ480\" fits several "
                   "devices, so none is opened:\n  0  synth-01:NQ480\n  1  synth-02:NQ480\n"},
        // Both missing: each is named.
        AbsentCase{"BothGone",
                   {},
                   {{"OutPortName", "Old Out"}, {"InPortName", "Old In"}},
                   {},
                   EXIT_FAILED,
                   "nq480-flash: the remembered output device \"Old Out\" is not present; "
                   "there are 2:\n  0  NQ480 Out\n  1  Keyboard Out\n"
                   "nq480-flash: the remembered input device \"Old In\" is not present; " +
                       INPUTS},
        AbsentCase{"PortNameOfAnInputOnly", {.both = "Keyboard In"}, {}, {}, EXIT_FAILED,
                   "nq480-flash: no output device matches \"Keyboard In\"; there are 2:\n"
                   "  0  NQ480 Out\n  1  Keyboard Out\n"},
        AbsentCase{"AmbiguousName", {.input = "in"}, {}, {}, EXIT_USAGE,
                   "nq480-flash: input device \"in\" is ambiguous; it matches:\n"
                   "  0  Keyboard In\n  1  NQ480 In\n"},
        AbsentCase{"NothingToRemember", {.remember = true}, {}, {}, EXIT_USAGE,
                   "nq480-flash: --remember stores the ports chosen with --in, --out or --port; "
                   "none was given\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChoosePortsTest, NothingStoredAndNoDeviceIsTheDefaultMissing) {
    store.strings.clear();
    store.integers.clear();
    midi.outputs.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Choose({.input = "1"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "nq480-flash: no output device 0 (the default); there are none\n");
}

TEST_F(ChoosePortsTest, RememberStoresTheChosenNumbersAndNames) {
    auto ports = Choose({.output = "keyboard", .remember = true});
    ASSERT_TRUE(ports);
    EXPECT_TRUE(ports->Remember());
    EXPECT_EQ(store.integers, (std::map<std::string, int32_t>{{"InPort", 7}, {"OutPort", 1}}));
    EXPECT_EQ(store.strings, (std::map<std::string, std::string>{{"InPortName", "NQ480 In"},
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

}  // namespace
}  // namespace nq480::cli
