// check and ports: a module present, silent or another one, ports that are not there, and a
// MIDI system that is missing or refuses clients.
#include "E2eFixture.h"

#if defined(NQ480_E2E_JACK)
#include <jack/jack.h>
#endif

#include "platform/FileName.h"
#include "support/NamedPipe.h"

namespace nq480::test {
namespace {

using platform::NamedPipe;

TEST_F(EndToEnd, CheckFindsAPresentModule) {
    StartSimulator();
    auto args = WithPorts({"check"});
    const FlashRun run = Flash(args);
    EXPECT_THAT(AfterOpening(run), ElementsAreArray(Join({CHECKING, {"Correct module identified"}})));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Count(StopSimulator(), REQUEST), 1) << "check sends the identify request alone";
}

TEST_F(EndToEnd, CheckAgainstASilentModuleCostsOneDeadline) {
    StartSimulator({"--silent"});
    auto args = WithPorts({"check"});
    const FlashRun run = Flash(args);
    EXPECT_THAT(AfterOpening(run),
                ElementsAreArray(Join({CHECKING, {"Timed out waiting for response"}, NOT_FOUND})));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_GE(run.exchange, DEADLINE);
    EXPECT_LT(run.exchange, 2 * DEADLINE);
}

TEST_F(EndToEnd, CheckAgainstAnotherModuleAdvisesAnotherModuleNotTheWiring) {
    StartSimulator({"--mismatch"});
    const FlashRun run = Flash(WithPorts({"check"}));
    EXPECT_THAT(AfterOpening(run),
                ElementsAreArray(Join({CHECKING, {"This module is not compatible"}, NOT_FOUND})));
    EXPECT_EQ(run.errors, "nq480-flash: " + ANOTHER_MODULE + "\n");
    EXPECT_EQ(run.exitCode, 1);
}

// A port that is not there, asked for by number or by name: one error for each missing device,
// naming it and the devices there are, and all of them as the result's reason; no request is
// sent.
struct AbsentPort {
    std::string in;
    std::string out;  // empty: the simulator's
    std::vector<std::string> errors;
};

TEST_F(EndToEnd, APortThatIsNotThereIsRefusedBeforeAnyRequest) {
    StartSimulator();
    const AbsentPort cases[] = {
        {"99", "", {"no input device 99; there "}},
        {"no-such-device", "", {"no input device matches \"no-such-device\"; there "}},
        {"99", "no-such-device",
         {"no output device matches \"no-such-device\"; there ", "no input device 99; there "}},
    };
    for (const AbsentPort& c : cases) {
        SCOPED_TRACE(c.in + " " + c.out);
        // -q leaves the errors.
        const FlashRun run = Flash({"check", "-q", "--json", "--api", "jack", "--in", c.in, "--out",
                                    c.out.empty() ? portName_ : c.out});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.lines.size(), 1u) << "the result alone: no port was opened";
        const auto result = ResultOf(run);
        EXPECT_EQ(result.value("outcome", ""), "failed");
        EXPECT_THAT(result.value("reason", ""), testing::StartsWith(c.errors.front()));
        for (const std::string& error : c.errors)
            EXPECT_THAT(result.value("reason", ""), HasSubstr(error));
        EXPECT_THAT(result.value("reason", ""), HasSubstr(portName_)) << "the devices there are";
        EXPECT_FALSE(result.contains("identify_status")) << "no identify was sent";
        const auto errors = Lines(run.errors);
        EXPECT_EQ(Count(errors, "nq480-flash: "), static_cast<long>(c.errors.size())) << run.errors;
        for (const std::string& error : c.errors)
            EXPECT_THAT(run.errors, HasSubstr("nq480-flash: " + error));
        EXPECT_LT(run.elapsed, DEADLINE);
    }
    EXPECT_EQ(Count(StopSimulator(), REQUEST), 0);
}

TEST_F(EndToEnd, WithoutAMidiSystemOnlyTheReasonIsPrinted) {
    // Each test runs in a process of its own, so the server name changes for this one only.
    platform::SetEnvironment("JACK_DEFAULT_SERVER",
                             "nq480-e2e-absent-" + std::to_string(platform::CurrentProcessId()));
    const FlashRun run = Flash({"ports", "--api", "jack"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.lines, testing::IsEmpty());
    // libjack's own complaints stay out; one line says why.
    EXPECT_EQ(run.errors, "nq480-flash: no MIDI system works here (jack: MidiInJack::initialize: "
                          "JACK server not running?)\n");
}

TEST_F(EndToEnd, CheckWithANamedPipeForTheSettingsFileUsesTheDefaults) {
    // Each test runs in a process of its own, so the settings folder changes for this one only.
    platform::SetEnvironment("XDG_CONFIG_HOME", platform::Utf8FromPath(dir_.path));
    std::filesystem::create_directories(dir_.path / "Brackwater");
    const NamedPipe pipe(dir_.path / "Brackwater" / "Quorvane.conf");

    // No ports given: the stored ones would be read, and the defaults are used instead.
    const FlashRun run = Flash({"check", "--api", "jack"});
    EXPECT_FALSE(pipe.HeldAReader());
    EXPECT_EQ(run.exitCode, 1);
    const auto errors = Lines(run.errors);
    EXPECT_EQ(std::ranges::count_if(errors, [](const std::string& line) {
                  return line.find("not a regular file") != std::string::npos;
              }),
              1)
        << run.errors;
}

#if defined(NQ480_E2E_JACK)
// Clients of the test's server, opened until the server takes no more, and closed again.
class FullServer {
public:
    FullServer() {
        for (int n = 0; n < 1000; ++n) {
            jack_status_t status{};
            const std::string name = "e2e-filler-" + std::to_string(n);
            jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
            if (client == nullptr) {
                refusal_ = status;
                return;
            }
            clients_.push_back(client);
        }
    }
    ~FullServer() {
        for (jack_client_t* client : clients_) jack_client_close(client);
    }
    // Whether the server refused a client while it ran, rather than not answering at all.
    bool Refuses() const { return !clients_.empty() && (refusal_ & JackServerError) != 0; }
    std::string Describe() const {
        return std::to_string(clients_.size()) + " clients, then status " + std::to_string(refusal_);
    }

private:
    std::vector<jack_client_t*> clients_;
    int refusal_ = 0;
};

TEST_F(EndToEnd, AServerThatRefusesNewClientsIsNotCalledMissing) {
    jack_set_error_function([](const char*) {});
    const FullServer server;
    ASSERT_TRUE(server.Refuses()) << server.Describe();
    const FlashRun run = Flash({"ports", "--api", "jack"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "nq480-flash: no MIDI system works here (jack: the JACK server is running "
                          "but refused a new client (it may have all the clients it can take))\n");
}
#endif

TEST_F(EndToEnd, PortsListsTheSimulatorsPorts) {
    StartSimulator();
    const FlashRun run = Flash({"ports", "--api", "jack"});
    EXPECT_EQ(run.exitCode, 0);
    const auto inputs = std::ranges::find(run.lines, "Input devices:");
    const auto outputs = std::ranges::find(run.lines, "Output devices:");
    ASSERT_LT(inputs, outputs);
    const auto listsSimulator = [&](auto from, auto to) {
        return std::any_of(from, to, [&](const std::string& line) { return line.ends_with(portName_); });
    };
    EXPECT_TRUE(listsSimulator(inputs, outputs)) << testing::PrintToString(run.lines);
    EXPECT_TRUE(listsSimulator(outputs, run.lines.end())) << testing::PrintToString(run.lines);
}

}  // namespace
}  // namespace nq480::test
