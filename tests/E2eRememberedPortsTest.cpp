// Ports stored by --remember and found again by name, after the devices were renumbered or
// renamed, and refused before any request once they are gone.
#include "E2eFixture.h"

#if defined(NQ480_E2E_JACK)
#include <jack/jack.h>
#endif

namespace nq480::test {
namespace {

// ---- Ports remembered by name ---------------------------------------------------------------

class RememberedPorts : public EndToEnd {
protected:
    // Another device's ports, listed before or after the module's by the time they appear.
    void StartDecoy() { decoy_ = StartModule("decoy-" + std::to_string(platform::CurrentProcessId()), "decoy"); }
    void TearDown() override {
        if (decoy_) StopDecoy();
        EndToEnd::TearDown();
    }
    void StopDecoy() { StopModule(*decoy_, "decoy"); }
    long DecoyRequests() const { return Count(ModuleTrace("decoy"), REQUEST); }

    // Stores the module's ports as the window's port dialog would, through --remember.
    void RememberModule() {
        const FlashRun run = Flash({"check", "--api", "jack", "--port", portName_, "--remember"});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
    }
    std::string Stored() const {
        return ReadFile(dir_.path / "Brackwater" / "Quorvane.conf");
    }

    std::unique_ptr<ChildProcess> decoy_;
};

TEST_F(RememberedPorts, AreFoundByNameAfterTheDevicesWereRenumbered) {
    // The server lists a port that comes later before the module's once an earlier one has
    // gone, as a USB interface plugged in takes the place of one unplugged.
    StartDecoy();
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    StopDecoy();
    ASSERT_NO_FATAL_FAILURE(RememberModule());
    EXPECT_THAT(Stored(), HasSubstr("InPort=0"));
    EXPECT_THAT(Stored(), HasSubstr("OutPort=0"));
    StartDecoy();
    ASSERT_FALSE(HasFailure());
    const FlashRun listed = Flash({"ports", "--api", "jack"});
    const auto decoyFirst = testing::AllOf(testing::StartsWith("  0  "), HasSubstr("decoy"));
    const auto moduleSecond = testing::AllOf(testing::StartsWith("  1  "), HasSubstr(portName_),
                                             EndsWith("  (remembered, stored as number 0)"));
    ASSERT_THAT(listed.lines, testing::ElementsAre("MIDI system: jack", "Input devices:", decoyFirst,
                                                   moduleSecond, "Output devices:", decoyFirst,
                                                   moduleSecond))
        << "the decoy must now hold the module's old numbers";

    // Another program holds the settings' lock (one nobody can take): a run only reads them.
    const std::string stored = Stored();
    std::filesystem::create_directories(dir_.path / "Brackwater" / "Quorvane.conf.lock" / "held");
    const FlashRun run = Flash({"check", "--api", "jack"});
    EXPECT_THAT(AfterOpening(run), ElementsAreArray(Join({CHECKING, {"Correct module identified"}})))
        << run.errors;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "") << "nothing is written, so no write fails";
    EXPECT_LT(run.elapsed, DEADLINE) << "nothing waits for the lock";
    EXPECT_EQ(DecoyRequests(), 0);
    // The numbers stay as the user stored them; the names find the module again next time.
    EXPECT_EQ(Stored(), stored);
    EXPECT_THAT(Stored(), HasSubstr("InPort=0"));
}

TEST_F(RememberedPorts, AnAbsentDeviceIsRefusedBeforeAnyRequest) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(RememberModule());
    StopSimulator();
    sim_.reset();
    // Another device now holds the module's numbers.
    StartDecoy();
    ASSERT_FALSE(HasFailure());

    const FlashRun listed = Flash({"ports", "--api", "jack"});
    EXPECT_EQ(Count(listed.lines, "  remembered: \""), 2) << testing::PrintToString(listed.lines);

    const FlashRun run = Flash({"check", "--api", "jack"});
    EXPECT_THAT(run.lines, testing::IsEmpty()) << "no port is opened, no request sent";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_LT(run.elapsed, DEADLINE);
    EXPECT_EQ(DecoyRequests(), 0);
    // stderr says what was looked for and lists what is there, the decoy among them.
    for (const std::string kind : {"output", "input"}) {
        EXPECT_THAT(run.errors, testing::ContainsRegex(
                                    "nq480-flash: the remembered " + kind + " device \"[^\"]*" +
                                    portName_ + "\" is not present; there (is|are) [0-9]+:\n"))
            << run.errors;
    }
    EXPECT_EQ(Count(Lines(run.errors), "  "), Count(listed.lines, "  ") - 2) << run.errors;
    EXPECT_THAT(run.errors, HasSubstr(":decoy-"));
}

// The devices present, as `ports --json` gives them: one object per device, then the result.
std::vector<nlohmann::json> Devices(const FlashRun& listed) {
    std::vector<nlohmann::json> devices;
    for (const std::string& line : listed.lines) {
        devices.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_FALSE(devices.back().is_discarded()) << line;
    }
    EXPECT_FALSE(devices.empty());
    if (devices.empty()) return devices;
    EXPECT_EQ(devices.back().value("event", ""), "result") << devices.back().dump();
    devices.pop_back();
    return devices;
}

#if defined(NQ480_E2E_JACK)
TEST_F(RememberedPorts, AreFoundAfterJackRenamedTheirClients) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(RememberModule());
    const FlashRun listed = Flash({"ports", "--api", "jack", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    std::vector<std::string> before;
    for (const auto& device : Devices(listed)) {
        EXPECT_EQ(device.at("event"), "device");
        EXPECT_EQ(device.at("name").get<std::string>().ends_with(":" + portName_),
                  device.at("remembered").get<bool>())
            << device.dump();
        if (device.at("remembered").get<bool>()) before.push_back(device.at("name"));
    }
    ASSERT_EQ(before.size(), 2u) << testing::PrintToString(listed.lines);

    // While the module is away, other clients take its clients' names: JACK gives the module's
    // new clients a "-NN" of their own.
    StopSimulator();
    jack_set_error_function([](const char*) {});
    std::vector<jack_client_t*> holders;
    for (const std::string& name : before) {
        const std::string client = name.substr(0, name.find(':'));
        jack_status_t status{};
        holders.push_back(jack_client_open(
            client.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
            &status));
        ASSERT_NE(holders.back(), nullptr) << client << ": status " << status;
    }
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    const FlashRun run = Flash({"check", "--api", "jack"});
    for (jack_client_t* client : holders) jack_client_close(client);
    EXPECT_THAT(AfterOpening(run),
                ElementsAreArray(Join({CHECKING, {"Correct module identified"}})))
        << run.errors;
    EXPECT_EQ(run.exitCode, 0);
    // A run only reads the settings: the names stay as they were stored, and find the devices
    // again next time.
    const FlashRun after = Flash({"ports", "--api", "jack"});
    for (const std::string& old : before)
        EXPECT_EQ(std::ranges::count_if(after.lines,
                                        [&](const std::string& line) {
                                            return line.ends_with("  (remembered, stored as \"" +
                                                                  old + "\")");
                                        }),
                  1)
            << old << " in " << testing::PrintToString(after.lines);
}
#endif

TEST_F(RememberedPorts, APortNameChoosesTheDeviceOfThatNameBesideALongerOne) {
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    decoy_ = StartModule(portName_ + " Bank", "decoy");
    ASSERT_FALSE(HasFailure());
    const FlashRun run = Flash({"check", "--api", "jack", "--port", portName_, "--remember"});
    EXPECT_THAT(AfterOpening(run),
                ElementsAreArray(Join({CHECKING, {"Correct module identified"}})))
        << run.errors;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(DecoyRequests(), 0);
    EXPECT_THAT(run.errors, HasSubstr("nq480-flash: the ports were stored in "));
    EXPECT_THAT(run.errors, HasSubstr("Quorvane.conf"));
}

}  // namespace
}  // namespace nq480::test
