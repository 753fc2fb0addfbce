// nq480-flash against nq480-sim over real MIDI ports (a JACK server with the dummy driver that
// the test fixture starts): the lines the user sees, the exit codes, what reaches the module and
// what ends up in its flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#if defined(NQ480_E2E_JACK)
#include <jack/jack.h>
#endif

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "core/Progress.h"
#include "image/FlashFile.h"
#include "image/Srec.h"
#include "link/Packets.h"
#include "platform/FileName.h"
#include "support/ChildProcess.h"
#include "support/NamedPipe.h"

namespace nq480::test {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::NamedPipe;
using platform::Utf8FromPath;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using Seconds = std::chrono::duration<double>;

const std::string EXAMPLE = NQ480_SOURCE_DIR "/examples/example.mot";
// What the simulator's trace shows when these requests arrive.
const std::string RESTART_REQUEST = "in  F0 00 31 47 00 02 04 00 00 79 F7";
const std::string PROGRAM_REQUEST = "in  F0 00 31 47 00 43 02";
const std::string REQUEST = "in  F0 00 31 47";
// The link's deadline for one reply.
constexpr Seconds DEADLINE = 2s;
// Generous for one request and its reply on a JACK server with a period of 512 frames, through
// a simulator that takes as long as the DIN wire (a block request and its reply: 26.6 ms).
constexpr Seconds ROUND_TRIP = 60ms;
// Far beyond any run here: reaching it means a hang.
constexpr auto RUN_LIMIT = 60s;

const std::vector<std::string> OPEN_EXAMPLE{"Opening " + EXAMPLE, "File is OK",
                                            "Ready to upload to module"};
const std::vector<std::string> CHECKING{"", "", "Checking for hardware: NQ480 V1.0"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The lines as nq480-flash writes them to stderr.
std::vector<std::string> Prefixed(const std::vector<std::string>& notes) {
    std::vector<std::string> lines;
    for (const auto& note : notes) lines.push_back("nq480-flash: " + note);
    return lines;
}

std::vector<std::string> Repeated(const std::string& line, int count) {
    return std::vector<std::string>(static_cast<size_t>(count), line);
}

long Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
}

// Requests to the module and the module's replies, as one end of the wire traced them.
struct Messages {
    long requests = 0;
    long replies = 0;
};

struct FlashRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string errors;  // stderr without the traffic lines
    std::vector<std::string> traffic;  // the -v trace of every message sent and received
    Seconds elapsed{};
    // From the first message sent to the end of the process: the run's waiting for the module,
    // without the start and the opening of the ports, which a busy machine can make slow.
    Seconds exchange{};
    Messages messages;  // the requests and replies of the trace
};

// A line of nq480-flash's -v trace: "   12.5 ms  out  F0 00 ...  identify".
bool IsTrafficLine(const std::string& line) {
    static const std::regex traffic(" *[0-9.]+ ms  (out|in ) .*");
    return std::regex_match(line, traffic);
}

// How long after its start a run sent its first message, from the -v trace's time column.
Seconds FirstMessageAt(const std::vector<std::string>& traffic) {
    if (traffic.empty()) return {};
    return std::chrono::duration<double, std::milli>(std::stod(traffic.front()));
}

// The bytes of a line of the simulator's trace: "out F0 00 1F 2F 01 02 F7".
std::vector<uint8_t> TracedBytes(const std::string& line) {
    std::vector<uint8_t> bytes;
    std::istringstream hex(line.substr(3));
    unsigned byte = 0;
    while (hex >> std::hex >> byte) bytes.push_back(static_cast<uint8_t>(byte));
    return bytes;
}

// What nq480-flash sent and received, from its -v trace.
Messages FlashSide(const std::vector<std::string>& traffic) {
    Messages messages;
    for (const std::string& line : traffic) {
        if (line.find("  out  F0 00 31 47 ") != std::string::npos &&
            line.find("not sent") == std::string::npos) {
            ++messages.requests;
        }
        // Every message that reads as a reply gets its status noted, taken or out of step.
        if (line.find("  in   ") != std::string::npos && line.find("  status ") != std::string::npos)
            ++messages.replies;
    }
    return messages;
}

// What a simulator received and sent, from its trace.
Messages SimulatorSide(const std::vector<std::string>& trace) {
    Messages messages;
    bool unsent = false;
    for (const std::string& line : trace) {
        if (line.starts_with(REQUEST)) ++messages.requests;
        if (line.starts_with("out") && !unsent && ReceivedReplyStatus(TracedBytes(line)))
            ++messages.replies;
        unsent = line.starts_with("not sent");
    }
    return messages;
}

// Whether the JACK server lost a message between the two ends: a request nq480-flash sent that
// the simulator never got, or a reply the simulator sent that nq480-flash never got. On the
// dummy driver a client that runs late loses that cycle's MIDI, and a busy machine makes them
// late; a reply the module itself left out is no such loss and must show in the run's lines.
bool Lost(const Messages& flash, const Messages& simulator) {
    const bool lost = flash.requests > simulator.requests || simulator.replies > flash.replies;
    if (lost) {
        std::cout << "Lost in transport: " << flash.requests << " requests sent, "
                  << simulator.requests << " received; " << simulator.replies << " replies sent, "
                  << flash.replies << " received.\n";
    }
    return lost;
}

// The simulator the tests run: the built one, or NQ480_E2E_SIMULATOR, a faulty one that shows
// whether a fault of the module gets past the tests (scripts/check-e2e-under-load).
std::string Simulator() {
    const char* other = std::getenv("NQ480_E2E_SIMULATOR");
    return other != nullptr && *other != '\0' ? other : NQ480_SIM_EXE;
}

class EndToEnd : public testing::Test {
protected:
    // Tests run side by side on one server, so each has a port name of its own.
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string(test->name()) + "-" + std::to_string(platform::CurrentProcessId());
        std::ranges::replace(name, '/', '-');
        portName_ = "e2e-" + name;
        // The settings the programs read and write live in the test's folder, not the user's.
        platform::SetEnvironment("XDG_CONFIG_HOME", platform::Utf8FromPath(dir_.path));
    }

    // A simulator that quits cleanly takes its ports along at once; after a kill the server
    // removes them later, and device numbers shift under the next test.
    void TearDown() override {
        if (sim_) {
            sim_->Terminate();
            sim_->Wait(5s);
        }
        if (HasFailure() && (lostInTransport_ || LostInThisTest())) ReportTransportLoss();
    }

    // Whether any run of nq480-flash in this test sent a request that no simulator got, or
    // missed a reply that a simulator sent.
    bool LostInThisTest() const {
        Messages simulators;
        for (const auto& trace : moduleTraces_) {
            const Messages one = SimulatorSide(Lines(ReadFile(trace)));
            simulators.requests += one.requests;
            simulators.replies += one.replies;
        }
        return Lost(flashRuns_, simulators);
    }

    // Names the test in the file that NQ480_E2E_LOSSY names, where the script that runs these
    // tests looks for the failures it may run again.
    void ReportTransportLoss() const {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::cout << "The JACK server lost messages between the programs during this test.\n";
        if (const char* lossy = std::getenv("NQ480_E2E_LOSSY")) {
            std::ofstream(lossy, std::ios::app) << name << "\n";
        }
    }

    void StartSimulator(const std::vector<std::string>& faults = {}) {
        sim_ = StartModule(portName_, "sim", faults);
        ASSERT_FALSE(HasFailure());
    }

    // A simulated module on ports named `name`, its trace in `files`.out.
    std::unique_ptr<ChildProcess> StartModule(const std::string& name, const std::string& files,
                                              const std::vector<std::string>& faults = {}) {
        std::vector<std::string> argv{Simulator(), "--api", "jack", "--name", name, "--verbose"};
        if (name == portName_) argv.insert(argv.end(), {"--dump", Dump().string()});
        argv.insert(argv.end(), faults.begin(), faults.end());
        const auto out = dir_.path / (files + ".out");
        const auto err = dir_.path / (files + ".err");
        if (std::ranges::find(moduleTraces_, out) == moduleTraces_.end()) moduleTraces_.push_back(out);
        auto module = std::make_unique<ChildProcess>(argv, out, err);
        EXPECT_TRUE(module->Started());
        for (int wait = 0; wait < 500 && module->Started(); ++wait) {
            if (ReadFile(out).find("module ready") != std::string::npos) return module;
            if (module->Wait(0ms)) break;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "nq480-sim did not come up: " << ReadFile(err);
        return module;
    }

    // Stops the simulator as a user would and returns its trace of every message.
    std::vector<std::string> StopSimulator() {
        sim_->Terminate();
        EXPECT_EQ(sim_->Wait(5s), 0) << ReadFile(dir_.path / "sim.err");
        return SimulatorTrace();
    }
    std::vector<std::string> SimulatorTrace() const { return Lines(ReadFile(dir_.path / "sim.out")); }
    void WaitForProgramRequests(long count) const {
        for (int wait = 0; wait < 500 && Count(SimulatorTrace(), PROGRAM_REQUEST) < count; ++wait)
            std::this_thread::sleep_for(10ms);
    }

    // A check, program or verify run traces its messages, so that a failure can tell whether
    // the server lost any. `held`, where there are signals, is a signal it starts with blocked.
    FlashRun Flash(std::vector<std::string> args,
                   const std::function<void(ChildProcess&)>& meanwhile = {}, int held = 0) {
        const bool link = !args.empty() && (args[0] == "check" || args[0] == "program" || args[0] == "verify");
        if (link && std::ranges::find(args, "-v") == args.end() &&
            std::ranges::find(args, "--verbose") == args.end()) {
            args.push_back("-v");
        }
        args.insert(args.begin(), NQ480_FLASH_EXE);
        const auto started = std::chrono::steady_clock::now();
#if defined(_WIN32)
        ChildProcess flash(args, dir_.path / "flash.out", dir_.path / "flash.err");
#else
        ChildProcess flash(args, dir_.path / "flash.out", dir_.path / "flash.err", held);
#endif
        if (meanwhile) meanwhile(flash);
        const auto exitCode = flash.Wait(RUN_LIMIT);
        EXPECT_TRUE(exitCode.has_value()) << "nq480-flash hung";
        FlashRun run{exitCode.value_or(-1), Lines(ReadFile(dir_.path / "flash.out")), "", {},
                     std::chrono::steady_clock::now() - started};
        for (std::string& line : Lines(ReadFile(dir_.path / "flash.err"))) {
            if (IsTrafficLine(line)) run.traffic.push_back(std::move(line));
            else run.errors += line + "\n";
        }
        run.exchange = run.elapsed - FirstMessageAt(run.traffic);
        run.messages = FlashSide(run.traffic);
        flashRuns_.requests += run.messages.requests;
        flashRuns_.replies += run.messages.replies;
        return run;
    }
    // Runs nq480-flash against the running simulator until no message is lost between them,
    // three runs at most, and says whether the last run lost one: only a run that lost none
    // shows the lines of a sound transport.
    std::pair<FlashRun, bool> FlashUntilNothingLost(const std::vector<std::string>& args) {
        FlashRun run;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto before = static_cast<long>(SimulatorTrace().size());
            run = Flash(args);
            const auto trace = SimulatorTrace();
            if (!Lost(run.messages, SimulatorSide({trace.begin() + before, trace.end()})))
                return {run, false};
        }
        std::cout << "Every run lost messages in transport: judged on what holds whatever was lost.\n";
        lostInTransport_ = true;
        return {run, true};
    }
    // `words` (a command and its arguments) followed by the simulator's ports.
    std::vector<std::string> WithPorts(std::vector<std::string> words) const {
        words.insert(words.end(), {"--api", "jack", "--in", portName_, "--out", portName_});
        return words;
    }

    // The run's lines without the link's two "Opened" lines, which name the simulator's ports
    // and come first, before a loaded file's lines as in the window, or at `at`.
    std::vector<std::string> AfterOpening(const FlashRun& run, size_t at = 0) const {
        EXPECT_GE(run.lines.size(), at + 2) << run.errors;
        if (run.lines.size() < at + 2) return {};
        EXPECT_THAT(run.lines[at], EndsWith(portName_ + " for output."));
        EXPECT_THAT(run.lines[at + 1], EndsWith(portName_ + " for input."));
        std::vector<std::string> lines(run.lines.begin(), run.lines.begin() + static_cast<long>(at));
        lines.insert(lines.end(), run.lines.begin() + static_cast<long>(at) + 2, run.lines.end());
        return lines;
    }

    std::filesystem::path Dump() const { return dir_.path / "flash.bin"; }

    TempDir dir_;
    std::string portName_;
    std::unique_ptr<ChildProcess> sim_;
    // Whether a verdict found messages lost between the programs.
    bool lostInTransport_ = false;
    // What every run of nq480-flash in this test sent and received, and the traces of every
    // simulator it started.
    Messages flashRuns_;
    std::vector<std::filesystem::path> moduleTraces_;
};

Image ExampleImage() {
    const CapturedLog quiet;
    CountingProgress progress;
    LoadedFile example;
    EXPECT_TRUE(OpenFlashFile(example, EXAMPLE, progress));
    return example.FlashImage;
}

std::string ImageBytes(const Image& image) { return {image.begin(), image.end()}; }

// ---- Program runs, one simulated fault each -------------------------------------------------

enum class FlashAfter { Image, Blank, Unchecked };

struct Scenario {
    std::string name;
    std::vector<std::string> faults;
    std::vector<std::string> linesAfterChecking;
    int exitCode;
    bool restartSent;
    FlashAfter flash;
    int deadlines;  // replies that never come, each costing the link its full deadline
    // On stderr: each failed block and what the module holds, then the summary with its retries.
    std::vector<std::string> notes;
    int retries;
};

const std::vector<std::string> IDENTIFIED_AND_ERASED{"Correct module identified", "Erasing module",
                                                     "Erased OK", "Programming..."};
const std::vector<std::string> NOT_FOUND{"Unable to find the module",
                                         "Check wiring and port configuration"};
const std::vector<std::string> SUCCEEDED{"Programming completed successfully", "Rebooting module..."};
const std::string NOT_ANSWERED =
    "the module did not answer: check the wiring, that the module is in its firmware update mode, "
    "and the ports; the module was not changed";
const std::string ANOTHER_MODULE =
    "the module answered as another module (\"This module is not compatible\"): connect an "
    "NQ480, or use the firmware file made for this module";

const Scenario SCENARIOS[] = {
    {"clean", {}, Join({IDENTIFIED_AND_ERASED, {"Verifying data"}, SUCCEEDED}), 0, true, FlashAfter::Image,
     0, {}, 0},
    {"noise_around_replies", {"--noise"}, Join({IDENTIFIED_AND_ERASED, {"Verifying data"}, SUCCEEDED}),
     0, true, FlashAfter::Image, 0, {}, 0},
    // RtMidi joins a fragment with the reply after it; the reply must still count.
    {"fragment_before_replies", {"--fragments"},
     Join({IDENTIFIED_AND_ERASED, {"Verifying data"}, SUCCEEDED}), 0, true, FlashAfter::Image, 0, {}, 0},
    {"identify_mismatch", {"--mismatch"}, Join({{"This module is not compatible"}, NOT_FOUND}), 1,
     false, FlashAfter::Blank, 0, {ANOTHER_MODULE + "; the module was not changed"}, 0},
    {"silent_module", {"--silent"}, Join({{"Timed out waiting for response"}, NOT_FOUND}), 1, false,
     FlashAfter::Blank, 1, {NOT_ANSWERED}, 0},
    {"block_fails_once", {"--fail-block", "0x20", "--fail-status", "9"},
     Join({IDENTIFIED_AND_ERASED, {"Program failed", "Verifying data"}, SUCCEEDED}), 0, true,
     FlashAfter::Image, 0, {}, 1},
    {"block_fails_twice", {"--fail-block", "0x20", "--fail-status", "9", "--fail-count", "2"},
     Join({IDENTIFIED_AND_ERASED,
           {"Program failed", "Program failed", "Programming aborted", "Attempting to recover..",
            "Rebooting module..."}}),
     1, true, FlashAfter::Unchecked, 0,
     {"block 0x000020, 2 of 65: Program failed twice",
      "the module was restarted without a complete firmware; run program again"},
     1},
    {"block_already_programmed",
     {"--fail-block", "0x20", "--fail-status", "14", "--fail-carried-out"},
     Join({IDENTIFIED_AND_ERASED, {"Memory already programmed", "Verifying data"}, SUCCEEDED}), 0,
     true, FlashAfter::Image, 0, {}, 0},
    {"verify_passes_at_sixth_attempt",
     {"--fail-block", "0x20", "--fail-status", "11", "--fail-count", "5", "--fail-verify"},
     Join({IDENTIFIED_AND_ERASED, {"Verifying data"}, Repeated("Verify failed", 5), SUCCEEDED}), 0,
     true, FlashAfter::Image, 0, {}, 5},
    {"verify_fails_six_times",
     {"--fail-block", "0x20", "--fail-status", "11", "--fail-count", "6", "--fail-verify"},
     Join({IDENTIFIED_AND_ERASED, {"Verifying data"}, Repeated("Verify failed", 6),
           {"Verify failed", "Attempting to recover..", "Rebooting module..."}}),
     1, true, FlashAfter::Image, 0,
     {"block 0x000020, 2 of 65: Verify failed 6 times",
      "the module was restarted with a firmware that did not verify; run program again"},
     5},
    // Request 50 is a block's program request and 100 a verify request: the lost program reply
    // makes the retry find the block written already.
    {"replies_lost", {"--drop-every", "50"},
     Join({IDENTIFIED_AND_ERASED,
           {"Timed out waiting for response", "Memory already programmed", "Verifying data",
            "Timed out waiting for response"},
           SUCCEEDED}),
     0, true, FlashAfter::Image, 2, {}, 2},
    // A restart answered with an error status is no restart.
    {"restart_refused", {"--restart-status", "3"},
     Join({IDENTIFIED_AND_ERASED,
           {"Verifying data", "Programming completed successfully", "Transmission data error"}}),
     0, true, FlashAfter::Image, 0,
     {"warning: every block verified, but the module refused the restart request (\"Transmission "
      "data error\"): switch it off and on"},
     0},
    // Identify, erase and 65 program requests are answered; then the module is gone. No block
    // failed a comparison: the module stopped answering.
    {"silent_in_the_verify_pass", {"--gone-after", "67"},
     Join({IDENTIFIED_AND_ERASED, {"Verifying data"}, Repeated("Timed out waiting for response", 6),
           {"Verify failed", "Attempting to recover..", "Timed out waiting for response"}}),
     1, true, FlashAfter::Image, 7,
     {"block 0x000000, 1 of 65: no reply 6 times",
      "the module stopped answering during the verify pass: no reply to block 0x000000 (1 of 65) "
      "in 6 attempts; its firmware was written but not verified, and did not answer the restart "
      "request: switch it off and on, then run verify, or program again"},
     5},
};

// Names the scenario in failure messages instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class ProgramScenario : public EndToEnd, public testing::WithParamInterface<Scenario> {};

// What a run shows whatever the transport lost: losses only add missing replies, which cost
// retries or end the run, and success is never claimed for a flash that differs from the image.
// Each message lost costs at most one missing reply: one more is the module's own fault.
void ExpectWhatHoldsDespiteLoss(const FlashRun& run, const Scenario& scenario, const std::string& dump,
                                long messagesLost) {
    EXPECT_LE(Count(run.lines, "Timed out waiting for response"),
              Count(scenario.linesAfterChecking, "Timed out waiting for response") + messagesLost)
        << "more replies missing than the transport lost";
    if (scenario.exitCode != 0) {
        EXPECT_EQ(run.exitCode, scenario.exitCode);
    }
    EXPECT_THAT(run.exitCode, testing::AnyOf(0, 1));
    const bool succeeded = Count(run.lines, "Programming completed successfully") == 1;
    EXPECT_EQ(succeeded, run.exitCode == 0) << testing::PrintToString(run.lines);
    const auto notes = Lines(run.errors);
    ASSERT_FALSE(notes.empty());
    std::smatch retried;
    const std::regex summary("nq480-flash: 65 blocks, [0-9]+ bytes sent, [0-9]+ received, [0-9.]+ s, "
                             "([0-9]+) transactions? retried");
    ASSERT_TRUE(std::regex_match(notes.back(), retried, summary)) << notes.back();
    if (!succeeded) return;
    EXPECT_TRUE(ReadFile(dump) == ImageBytes(ExampleImage())) << "the flash differs from the image";
    EXPECT_GE(std::stoi(retried[1]), scenario.retries);
    EXPECT_GE(Count(run.lines, "Timed out waiting for response"),
              Count(scenario.linesAfterChecking, "Timed out waiting for response"));
}

TEST_P(ProgramScenario, Run) {
    const Scenario& scenario = GetParam();
    // A run that lost a message between the programs is run again, twice at most; only a run
    // without a loss shows exactly the lines below.
    FlashRun run;
    std::vector<std::string> trace;
    Messages simulator;
    for (int attempt = 0; attempt < 3; ++attempt) {
        flashRuns_ = {};  // the new simulator's trace starts afresh
        StartSimulator(scenario.faults);
        run = Flash(WithPorts({"program", EXAMPLE}));
        trace = StopSimulator();
        simulator = SimulatorSide(trace);
        lostInTransport_ = Lost(run.messages, simulator);
        if (!lostInTransport_) break;
    }
    if (lostInTransport_) {
        std::cout << "Every run lost messages in transport: judged on what holds whatever was lost.\n";
        ExpectWhatHoldsDespiteLoss(run, scenario, Dump().string(),
                                   run.messages.requests - simulator.requests + simulator.replies -
                                       run.messages.replies);
        return;
    }

    // The file is loaded before the ports open, and its lines follow theirs as in the window.
    EXPECT_THAT(AfterOpening(run),
                ElementsAreArray(Join({OPEN_EXAMPLE, CHECKING, scenario.linesAfterChecking})))
        << run.errors;
    EXPECT_EQ(run.exitCode, scenario.exitCode);
    auto notes = Lines(run.errors);
    ASSERT_FALSE(notes.empty());
    EXPECT_THAT(notes.back(), testing::MatchesRegex("nq480-flash: 65 blocks, [0-9]+ bytes sent, [0-9]+ "
                                                    "received, [0-9.]+ s, " + std::to_string(scenario.retries) +
                                                    " transactions? retried"));
    notes.pop_back();
    EXPECT_THAT(notes, ElementsAreArray(Prefixed(scenario.notes)));

    // One deadline for each reply that never came, and no more than that, beside the round
    // trips of the requests the module did get.
    EXPECT_GE(run.exchange, scenario.deadlines * DEADLINE);
    EXPECT_LT(run.exchange, (scenario.deadlines + 1) * DEADLINE + Count(trace, REQUEST) * ROUND_TRIP);
    EXPECT_EQ(Count(trace, RESTART_REQUEST), scenario.restartSent ? 1 : 0);
    if (scenario.flash == FlashAfter::Image) {
        EXPECT_TRUE(ReadFile(Dump()) == ImageBytes(ExampleImage())) << "the flash differs from the image";
    } else if (scenario.flash == FlashAfter::Blank) {
        Image blank;
        blank.fill(ERASED_BYTE);
        EXPECT_TRUE(ReadFile(Dump()) == ImageBytes(blank)) << "the flash was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramScenario, testing::ValuesIn(SCENARIOS),
                         [](const auto& info) { return info.param.name; });

// ---- A module that goes away, a user who stops ----------------------------------------------

// Slow enough replies that the programming pass is still running a second after the start.
const std::vector<std::string> SLOW_MODULE{"--delay", "30"};

TEST_F(EndToEnd, SimulatorKilledMidRunEndsInFailureLinesWithinTheDeadlines) {
    StartSimulator(SLOW_MODULE);
    auto args = WithPorts({"program", EXAMPLE});
    const FlashRun run = Flash(args, [&](ChildProcess&) {
        WaitForProgramRequests(10);
        sim_->Kill();
    });

    // The block in hand fails both attempts; the restart goes unanswered too.
    EXPECT_THAT(run.lines, testing::Contains("Programming..."));
    ASSERT_GE(run.lines.size(), 5u);
    EXPECT_THAT(std::vector(run.lines.end() - 5, run.lines.end()),
                ElementsAreArray({"Timed out waiting for response", "Timed out waiting for response",
                                  "Programming aborted", "Attempting to recover..",
                                  "Timed out waiting for response"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_LT(run.elapsed, 5 * DEADLINE);
    // Nothing claims a restart that was not answered; the note says what to do instead.
    EXPECT_THAT(run.errors, HasSubstr("nq480-flash: the module holds no complete firmware and did "
                                      "not answer the restart request: switch it off and on, "
                                      "then run program again\n"));
    EXPECT_THAT(run.errors, testing::Not(HasSubstr("restarted")));
}

TEST_F(EndToEnd, InterruptStopsAfterTheCurrentRequestAndRestartsTheModule) {
    StartSimulator(SLOW_MODULE);
    auto args = WithPorts({"program", EXAMPLE});
    const FlashRun run = Flash(args, [&](ChildProcess& flash) {
        WaitForProgramRequests(10);
        flash.Interrupt();
    });

    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_THAT(std::vector(run.lines.end() - 3, run.lines.end()),
                ElementsAreArray({"Programming aborted", "Attempting to recover..", "Rebooting module..."}));
    EXPECT_EQ(Count(run.lines, "Verifying data"), 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.errors, HasSubstr("stopping after the current transaction"));
    EXPECT_THAT(run.errors, HasSubstr("the module was restarted without a complete firmware; run program again"));
    const auto trace = StopSimulator();
    EXPECT_EQ(Count(trace, RESTART_REQUEST), 1);
    EXPECT_LT(Count(trace, PROGRAM_REQUEST), 65);
}

// ---- Ports remembered by name ---------------------------------------------------------------

class RememberedPorts : public EndToEnd {
protected:
    // Another device's ports, listed before or after the module's by the time they appear.
    void StartDecoy() { decoy_ = StartModule("decoy-" + std::to_string(platform::CurrentProcessId()), "decoy"); }
    void TearDown() override {
        if (decoy_) StopDecoy();
        EndToEnd::TearDown();
    }
    void StopDecoy() {
        decoy_->Terminate();
        EXPECT_EQ(decoy_->Wait(5s), 0);
    }
    long DecoyRequests() const { return Count(Lines(ReadFile(dir_.path / "decoy.out")), REQUEST); }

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

// ---- Before the ports open: the file ---------------------------------------------------------

TEST_F(EndToEnd, ExportShowsTheSaveAsLineBeforeItWrites) {
    const auto out = (dir_.path / "update.mid").string();
    const FlashRun run = Flash({"export", EXAMPLE, out});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_THAT(run.lines, ElementsAreArray(Join({OPEN_EXAMPLE, {"UH???"}})));
}

TEST_F(EndToEnd, ProgramRefusesABadFileBeforeItOpensAnyPort) {
    const auto bad = dir_.Write("bad.mot", "S107000001020304EF\n").string();
    const FlashRun run = Flash({"program", bad, "--api", "jack", "--in", "99", "--out", "99"});
    EXPECT_THAT(run.lines, testing::ElementsAre("Opening " + bad, "File is corrupted"));
    EXPECT_EQ(run.errors, "nq480-flash: " + bad +
                              ": line 1, column 17: checksum EF does not match the record, whose "
                              "bytes give EE\n");
    EXPECT_EQ(run.exitCode, 1);
}

// ---- Update files in place of the flash file -------------------------------------------------

TEST_F(EndToEnd, ProgramsFromAMidiFileAndVerifiesFromASysExFile) {
    StartSimulator();
    const auto midi = Utf8FromPath(dir_.path / "update.mid");
    const auto sysEx = Utf8FromPath(dir_.path / "update.syx");
    ASSERT_EQ(Flash({"export", EXAMPLE, midi}).exitCode, 0);
    // The SysEx file is converted from the MIDI file, not from the flash file.
    ASSERT_EQ(Flash({"export", midi, sysEx}).exitCode, 0);

    const std::vector<std::string> opening{"Opening " + midi, "File is OK", "Ready to upload to module"};
    const auto [program, programLost] = FlashUntilNothingLost(WithPorts({"program", midi}));
    if (programLost) {
        // Whatever was lost, the file's lines come first, and success means the image is there.
        const auto lines = AfterOpening(program);
        EXPECT_THAT(std::vector(lines.begin(), lines.begin() + std::min<long>(3, std::ssize(lines))),
                    ElementsAreArray(opening));
        EXPECT_EQ(Count(lines, "Programming completed successfully") == 1, program.exitCode == 0);
    } else {
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        EXPECT_THAT(AfterOpening(program),
                    ElementsAreArray(Join({opening, CHECKING, IDENTIFIED_AND_ERASED, {"Verifying data"},
                                           SUCCEEDED})));
    }
    if (program.exitCode != 0) return;
    EXPECT_TRUE(ReadFile(Dump()) == ImageBytes(ExampleImage())) << "the flash differs from the image";

    const auto [verify, verifyLost] = FlashUntilNothingLost(WithPorts({"verify", sysEx}));
    if (verifyLost && verify.exitCode != 0) return;
    EXPECT_EQ(verify.exitCode, 0) << verify.errors;
    EXPECT_THAT(verify.errors, HasSubstr("the module holds " + sysEx + ": all 65 blocks verified"));
}

TEST_F(EndToEnd, ProgramRefusesADamagedMidiFileBeforeItOpensAnyPort) {
    const auto midi = dir_.path / "damaged.mid";
    ASSERT_EQ(Flash({"export", EXAMPLE, Utf8FromPath(midi)}).exitCode, 0);
    // The first block's event starts at byte 86; one of its data bytes no longer fits the sum.
    std::string bytes = ReadFile(midi);
    bytes.at(99) ^= 0x01;
    const auto damaged = Utf8FromPath(dir_.Write("damaged.mid", bytes));

    const FlashRun run = Flash({"program", damaged, "--api", "jack", "--in", "99", "--out", "99"});
    EXPECT_THAT(run.lines, testing::ElementsAre("Opening " + damaged, "File is corrupted"));
    EXPECT_THAT(run.errors, testing::StartsWith("nq480-flash: " + damaged +
                                                ": event 5 at byte 86: checksum "));
    EXPECT_EQ(Lines(run.errors).size(), 1u) << run.errors;
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(EndToEnd, ProgramRefusesAnImageWithoutBlocksUnlessAllowed) {
    StartSimulator();
    const auto empty = dir_.Write("empty.mot", "S9030000FC\n").string();
    auto args = WithPorts({"program", empty});
    const FlashRun refused = Flash(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.lines, testing::ElementsAre("Opening " + empty, "File is OK", "Ready to upload to module"));
    EXPECT_THAT(refused.errors, HasSubstr("no non-blank block to program"));

    args.push_back("--allow-empty");
    const FlashRun allowed = Flash(args);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.errors;
    // Only the allowed run reached the module: identify, erase, restart.
    EXPECT_EQ(Count(StopSimulator(), REQUEST), 3);
}

// ---- verify ---------------------------------------------------------------------------------

// Two blocks, so that a module that holds none of them answers quickly.
std::string TwoBlocks() {
    const std::vector<uint8_t> data{0x12, 0x34, 0x56, 0x78};
    return S1Record(0x0000, data) + S1Record(0x0040, data) + "S9030000FC\n";
}

TEST_F(EndToEnd, VerifyPassesOnAProgrammedModuleAndNamesTheBlocksThatDifferOnAnErasedOne) {
    StartSimulator();
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    auto verify = WithPorts({"verify", file});

    const FlashRun differs = Flash(verify);
    EXPECT_EQ(differs.exitCode, 1);
    EXPECT_THAT(AfterOpening(differs),
                ElementsAreArray(Join({{"Opening " + file, "File is OK", "Ready to upload to module"},
                                       CHECKING,
                                       {"Correct module identified", "Verifying data"},
                                       Repeated("Verify failed", 12),
                                       {"Rebooting module..."}})));
    EXPECT_THAT(differs.errors, HasSubstr("nq480-flash: block 0x000000, 1 of 2: Verify failed 6 times\n"
                                          "nq480-flash: block 0x000040, 2 of 2: Verify failed 6 times\n"
                                          "nq480-flash: 2 of 2 blocks differ from " + file +
                                          "; the module was not changed\n"));

    auto program = WithPorts({"program", file});
    ASSERT_EQ(Flash(program).exitCode, 0);
    const FlashRun holds = Flash(verify);
    EXPECT_EQ(holds.exitCode, 0);
    EXPECT_THAT(holds.errors, HasSubstr("the module holds " + file + ": all 2 blocks verified"));

    // Verifying never erased or programmed: only the one program run did.
    const auto trace = StopSimulator();
    EXPECT_EQ(Count(trace, "in  F0 00 31 47 00 02 01"), 1) << "erase requests";
    EXPECT_EQ(Count(trace, PROGRAM_REQUEST), 2);
    EXPECT_EQ(Count(trace, RESTART_REQUEST), 3);
}

// An interface that repeats every reply puts the copy into the next transaction. Over JACK a
// reply and its copy 12 ms later reach the programmer one or two server periods (10.7 ms) apart,
// so the copy comes while the next block request is still crossing the simulated DIN wire
// (24.3 ms); a copy taken there would pass the wrongly stored block on an earlier block's
// "Verified OK".
TEST_F(EndToEnd, RepeatedRepliesCannotPassABlockStoredWrongly) {
    constexpr int32_t FLIPPED = 0x100;
    StartSimulator({"--duplicate", "12", "--flip-block", std::to_string(FLIPPED)});
    const FlashRun run = Flash(WithPorts({"program", EXAMPLE, "--json"}));
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    std::vector<std::string> lines;
    for (const std::string& line : run.lines) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.contains("text")) lines.push_back(event["text"]);
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(std::vector(lines.end() - 3, lines.end()),
                ElementsAreArray({"Verify failed", "Attempting to recover..", "Rebooting module..."}));
    EXPECT_THAT(run.errors, HasSubstr("block 0x000100, 9 of 65: Verify failed 6 times"));
    EXPECT_THAT(run.errors, HasSubstr("out of step"));
    EXPECT_THAT(run.errors, HasSubstr("replies came more than once"));
    ASSERT_FALSE(run.lines.empty());
    const auto result = nlohmann::json::parse(run.lines.back());
    EXPECT_EQ(result["outcome"], "failed");
    EXPECT_GT(result["out_of_step_replies"].get<int>(), 0);
    EXPECT_GE(result["copy_pause_ms"].get<int>(), 12);

    StopSimulator();
    const std::string flash = ReadFile(Dump());
    const Image image = ExampleImage();
    ASSERT_EQ(flash.size(), image.size());
    EXPECT_EQ(static_cast<uint8_t>(flash[FLIPPED]), image[FLIPPED] ^ 1);
}

// ---- --json and --verbose -------------------------------------------------------------------

TEST_F(EndToEnd, VerifyEndsWhereTheModuleStopsAnswering) {
    // The module answers the identify and is gone: the first block's six requests get no reply.
    StartSimulator({"--gone-after", "1"});
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    const FlashRun run = Flash(WithPorts({"verify", file}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.errors, HasSubstr("nq480-flash: the module stopped answering: no reply to "
                                      "block 0x000000 (1 of 2) in 6 attempts, "));
    EXPECT_THAT(run.errors, HasSubstr(" s into the run; the rest were not compared; check that "
                                      "the module is on and connected\n"));
    EXPECT_THAT(run.errors, Not(HasSubstr("differ")));
    // Identify, six requests for the first block, restart: the second block was never sent.
    EXPECT_EQ(Count(StopSimulator(), REQUEST), 8);
}

TEST_F(EndToEnd, JsonOutputIsOneObjectPerLineWithTheResultLast) {
    StartSimulator({"--fail-block", "0x40", "--fail-status", "9", "--fail-count", "2"});
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    auto args = WithPorts({"program", file, "--json"});
    const FlashRun run = Flash(args);
    EXPECT_EQ(run.exitCode, 1) << run.errors;

    std::vector<nlohmann::json> events;
    for (const std::string& line : run.lines) {
        events.push_back(nlohmann::json::parse(line, nullptr, false));
        ASSERT_FALSE(events.back().is_discarded()) << "not JSON: " << line;
    }
    ASSERT_FALSE(events.empty());
    // The line events carry exactly the status lines, in order.
    FlashRun lines;
    std::vector<std::string> progress;
    std::vector<nlohmann::json> blocks;
    for (const auto& event : events) {
        if (event["event"] == "line") lines.lines.push_back(event["text"]);
        if (event["event"] == "block") blocks.push_back(event);
        if (event["event"] == "progress") {
            progress.push_back(event["pass"].get<std::string>() + " " + event["done"].dump() + "/" +
                               event["total"].dump());
        }
    }
    EXPECT_THAT(AfterOpening(lines),
                ElementsAreArray(Join({{"Opening " + file, "File is OK", "Ready to upload to module"},
                                       CHECKING,
                                       IDENTIFIED_AND_ERASED,
                                       {"Program failed", "Program failed", "Programming aborted",
                                        "Attempting to recover..", "Rebooting module..."}})));
    // A block that fails both attempts still moves the bar; there is no verify pass.
    EXPECT_THAT(progress, ElementsAreArray({"program 0/2", "program 1/2", "program 2/2"}));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], nlohmann::json::parse(R"({"event":"block","pass":"program","address":64,"number":2,)"
                                               R"("total":2,"status":9,"message":"Program failed","attempts":2})"));

    const auto& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["command"], "program");
    EXPECT_EQ(result["outcome"], "failed");
    EXPECT_EQ(result["exit_code"], 1);
    EXPECT_EQ(result["blocks"], 2);
    EXPECT_EQ(result["failed_blocks"], nlohmann::json::array({64}));
    EXPECT_EQ(result["retries"], 1);
    EXPECT_EQ(result["stage"], "programming");
    EXPECT_GT(result["bytes_sent"].get<int>(), 0);
    EXPECT_GT(result["bytes_received"].get<int>(), 0);
    EXPECT_GT(result["seconds"].get<double>(), 0.0);
    EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return e["event"] == "result"; }), 1);
}

// The result event of a --json run, checked against stderr: the reason is said in the same
// words there.
nlohmann::json ResultOf(const FlashRun& run) {
    EXPECT_FALSE(run.lines.empty()) << run.errors;
    if (run.lines.empty()) return {};
    const auto result = nlohmann::json::parse(run.lines.back(), nullptr, false);
    EXPECT_EQ(result.value("event", ""), "result") << run.lines.back();
    EXPECT_EQ(result.value("exit_code", -1), run.exitCode);
    const std::string reason = result.value("reason", "");
    EXPECT_FALSE(reason.empty()) << run.lines.back();
    // Several errors that refused one thing are one reason, a line each.
    for (const std::string& line : Lines(reason)) EXPECT_THAT(run.errors, HasSubstr(line));
    return result;
}

TEST_F(EndToEnd, JsonEndsInAResultWithAReasonAfterAUsageError) {
    const std::vector<std::string> usageErrors[] = {{"program", "--json"},
                                                    {"check", "--json", "--no-such-option"}};
    for (const auto& args : usageErrors) {
        SCOPED_TRACE(args.back());
        const FlashRun run = Flash(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.lines.size(), 1u);
        const auto result = ResultOf(run);
        EXPECT_EQ(result.value("command", ""), args.front());
        EXPECT_EQ(result.value("outcome", ""), "usage_error");
    }
}

TEST_F(EndToEnd, JsonEndsInAResultWithAReasonAfterASecondInterrupt) {
    // Slow enough that the first stop is still winding down when the second comes.
    StartSimulator({"--delay", "300"});
    const FlashRun run = Flash(WithPorts({"program", EXAMPLE, "--json"}), [&](ChildProcess& flash) {
        WaitForProgramRequests(1);
        flash.Interrupt();
        std::this_thread::sleep_for(50ms);  // two signals, not one pending twice
        flash.Interrupt();
    });
    EXPECT_EQ(run.exitCode, 130);
    const auto result = ResultOf(run);
    EXPECT_EQ(result.value("outcome", ""), "forced_stop");
    EXPECT_EQ(result.value("command", ""), "program");
    EXPECT_THAT(result.value("reason", ""), HasSubstr("the module was not restarted"));
    EXPECT_GT(result.value("seconds", 0.0), 0.0);
}

// ---- Stop requests at every stage: each run ends in its result ------------------------------

enum class Signal { Interrupt, HangUp };

struct StopCase {
    std::string name;
    std::vector<std::string> faults;
    std::vector<std::string> command;  // with FILE standing for a two-block file
    std::string waitFor;               // the simulator's trace line that the signals wait for
    std::vector<Signal> signals;       // sent 50 ms apart
    int exitCode;
    std::string outcome;
    std::string said;  // on stderr
    long restarts;     // restart requests the module got
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

// Slow enough that a signal sent once the simulator has seen a request comes while the request
// still waits for its reply.
const std::vector<std::string> VERY_SLOW_MODULE{"--delay", "300"};

const StopCase STOP_CASES[] = {
    {"hang_up_while_programming", VERY_SLOW_MODULE, {"program", "FILE"}, PROGRAM_REQUEST,
     {Signal::HangUp}, 1, "stopped",
     "the module was restarted without a complete firmware; run program again", 1},
    {"hang_up_while_verifying", VERY_SLOW_MODULE, {"verify", "FILE"}, "in  F0 00 31 47 00 43 03",
     {Signal::HangUp}, 1, "stopped", "; the module was not changed, and was restarted", 1},
    // The identify in hand ends, and its answer stands.
    {"interrupt_while_checking", VERY_SLOW_MODULE, {"check"}, REQUEST, {Signal::Interrupt}, 0,
     "succeeded", "stopping after the current transaction", 0},
    // Every block had verified: the stop stops nothing.
    {"interrupt_during_the_restart_of_a_completed_run", VERY_SLOW_MODULE, {"program", "FILE"},
     RESTART_REQUEST, {Signal::Interrupt}, 0, "succeeded",
     "the stop request came after every block had verified: the update is complete", 1},
    {"two_interrupts_during_the_restart_of_a_completed_run", VERY_SLOW_MODULE,
     {"program", "FILE"}, RESTART_REQUEST, {Signal::Interrupt, Signal::Interrupt}, 130,
     "forced_stop", "every block had verified, so the module holds the new firmware", 1},
};

class StopScenario : public EndToEnd, public testing::WithParamInterface<StopCase> {};

TEST_P(StopScenario, EndsWithAResultThatSaysWhatIsKnown) {
    const StopCase& c = GetParam();
    StartSimulator(c.faults);
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    std::vector<std::string> args;
    for (const std::string& word : c.command) args.push_back(word == "FILE" ? file : word);
    args.push_back("--json");
    const FlashRun run = Flash(WithPorts(args), [&](ChildProcess& flash) {
        for (int wait = 0; wait < 500 && Count(SimulatorTrace(), c.waitFor) == 0; ++wait)
            std::this_thread::sleep_for(10ms);
        for (const Signal signal : c.signals) {
            signal == Signal::HangUp ? flash.HangUp() : flash.Interrupt();
            std::this_thread::sleep_for(50ms);  // two signals, not one pending twice
        }
    });
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    ASSERT_FALSE(run.lines.empty()) << run.errors;
    const auto result = nlohmann::json::parse(run.lines.back(), nullptr, false);
    EXPECT_EQ(result.value("event", ""), "result") << run.lines.back();
    EXPECT_EQ(result.value("outcome", ""), c.outcome);
    EXPECT_EQ(result.value("exit_code", -1), c.exitCode);
    EXPECT_THAT(run.errors, HasSubstr(c.said));
    EXPECT_EQ(Count(StopSimulator(), RESTART_REQUEST), c.restarts);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopScenario, testing::ValuesIn(STOP_CASES),
                         [](const auto& info) { return info.param.name; });

#if !defined(_WIN32)
// ---- Every signal that asks the program to stop, at every moment -----------------------------

// The signals that ask a program from outside to end; by default each would end it on the spot.
struct StopSignal {
    int number;
    const char* name;
};
const StopSignal STOP_SIGNALS[] = {{SIGINT, "INT"},   {SIGTERM, "TERM"}, {SIGHUP, "HUP"},
                                   {SIGQUIT, "QUIT"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"},
                                   {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}};

enum class Moment {
    // Before the program has begun: the signal waits, held back by the parent, until the
    // program lets it through.
    Starting,
    Sending,  // while a request waits for its reply, the simulator's trace line `waitFor`
};

struct SignalRun {
    std::string name;
    std::vector<std::string> command;  // FILE and OUT stand for a two-block file and an output
    Moment moment;
    std::string waitFor;
    std::string outcome;  // "forced_stop" ends with the signal's own exit code
    long requests;        // -1: some, whichever the stop let through
    long restarts;
};

const SignalRun SIGNAL_RUNS[] = {
    {"check_starting", {"check"}, Moment::Starting, "", "stopped", 0, 0},
    // The identify in hand ends, and its answer stands.
    {"check_identifying", {"check"}, Moment::Sending, REQUEST, "succeeded", 1, 0},
    {"program_starting", {"program", "FILE"}, Moment::Starting, "", "stopped", 0, 0},
    {"program_programming", {"program", "FILE"}, Moment::Sending, PROGRAM_REQUEST, "stopped", -1, 1},
    // Every block had verified: the stop stops nothing.
    {"program_restarting", {"program", "FILE"}, Moment::Sending, RESTART_REQUEST, "succeeded", -1,
     1},
    {"verify_starting", {"verify", "FILE"}, Moment::Starting, "", "stopped", 0, 0},
    {"verify_verifying", {"verify", "FILE"}, Moment::Sending, "in  F0 00 31 47 00 43 03",
     "stopped", -1, 1},
    // Nothing to stop cleanly: they quit at once, and the export leaves no file behind.
    {"export_starting", {"export", "FILE", "OUT"}, Moment::Starting, "", "forced_stop", 0, 0},
    {"info_starting", {"info", "FILE"}, Moment::Starting, "", "forced_stop", 0, 0},
};

void PrintTo(const StopSignal& signal, std::ostream* out) { *out << "SIG" << signal.name; }
void PrintTo(const SignalRun& run, std::ostream* out) { *out << run.name; }

class EverySignal : public EndToEnd,
                    public testing::WithParamInterface<std::tuple<StopSignal, SignalRun>> {};

TEST_P(EverySignal, EndsWithTheRestartAndAResult) {
    // Named references, not a structured binding: clang 14 cannot capture a binding in a lambda.
    const StopSignal& signal = std::get<0>(GetParam());
    const SignalRun& c = std::get<1>(GetParam());
    const bool link = c.command.front() != "export" && c.command.front() != "info";
    if (link) StartSimulator(c.moment == Moment::Sending ? VERY_SLOW_MODULE : std::vector<std::string>{});
    const auto file = dir_.Write("two.mot", TwoBlocks());
    const auto out = dir_.path / "update.mid";
    std::vector<std::string> args;
    for (const std::string& word : c.command)
        args.push_back(word == "FILE" ? file.string() : word == "OUT" ? out.string() : word);
    args.push_back("--json");
    const bool starting = c.moment == Moment::Starting;
    const auto signalled = [&](ChildProcess& flash) {
        for (int wait = 0; !starting && wait < 500 && Count(SimulatorTrace(), c.waitFor) == 0;
             ++wait) {
            std::this_thread::sleep_for(10ms);
        }
        flash.Signal(signal.number);
    };
    const FlashRun run = Flash(link ? WithPorts(args) : args, signalled, starting ? signal.number : 0);
    const int exitCode = c.outcome == "forced_stop" ? 128 + signal.number
                         : c.outcome == "stopped"   ? 1
                                                    : 0;
    EXPECT_EQ(run.exitCode, exitCode) << run.errors;
    ASSERT_FALSE(run.lines.empty()) << run.errors;
    const auto result = nlohmann::json::parse(run.lines.back(), nullptr, false);
    EXPECT_EQ(result.value("event", ""), "result") << run.lines.back();
    EXPECT_EQ(result.value("outcome", ""), c.outcome) << run.errors;
    EXPECT_EQ(result.value("exit_code", -1), exitCode);
    if (c.outcome != "succeeded") {
        EXPECT_THAT(run.errors, HasSubstr(result.value("reason", "?")));
    }
    if (!link) {
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path),
                                std::filesystem::directory_iterator()),
                  3)
            << "two.mot, flash.out and flash.err alone: no temporary file is left";
        return;
    }
    const auto trace = StopSimulator();
    if (c.requests >= 0) {
        EXPECT_EQ(Count(trace, REQUEST), c.requests);
    }
    EXPECT_EQ(Count(trace, RESTART_REQUEST), c.restarts);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EverySignal,
    testing::Combine(testing::ValuesIn(STOP_SIGNALS), testing::ValuesIn(SIGNAL_RUNS)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Nobody reads the status lines any more: a stop request, whether the signal of the closed pipe
// comes (ALSA) or not (JACK's library blocks it in the thread that writes them). The reader
// takes the first line and goes a second later, once the run has begun (seven requests of
// 300 ms).
TEST_F(EndToEnd, AClosedStdoutStopsTheRunAndRestartsTheModule) {
    StartSimulator(VERY_SLOW_MODULE);
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    const std::vector<std::string> argv =
        WithPorts({"/bin/sh", "-c", "\"$@\" | { head -n 1; sleep 1; }", "sh", NQ480_FLASH_EXE,
                   "program", file});
    ChildProcess shell(argv, dir_.path / "flash.out", dir_.path / "flash.err");
    ASSERT_TRUE(shell.Wait(RUN_LIMIT).has_value()) << "nq480-flash hung";
    EXPECT_EQ(Lines(ReadFile(dir_.path / "flash.out")).size(), 1u);
    const std::string errors = ReadFile(dir_.path / "flash.err");
    EXPECT_THAT(errors, HasSubstr("stopping after the current transaction")) << errors;
    EXPECT_THAT(errors, HasSubstr("cannot write to standard output: Broken pipe"));
    EXPECT_EQ(Count(StopSimulator(), RESTART_REQUEST), 1);
}
#endif

// ---- --json results without a module --------------------------------------------------------

TEST_F(EndToEnd, JsonEndsInAResultWhereNoRunTakesPlace) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string command;
        std::string outcome;
    };
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    const Case cases[] = {
        {{"--json", "bogus"}, 2, "", "usage_error"},
        {{"info", "x", "--json", "--help"}, 0, "info", "succeeded"},
        {{"export", file, (dir_.path / "out.syx").string(), "--json"}, 0, "export", "succeeded"},
        {{"export", (dir_.path / "absent.mot").string(), (dir_.path / "o.syx").string(), "--json"},
         1, "export", "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        const FlashRun run = Flash(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        ASSERT_FALSE(run.lines.empty()) << run.errors;
        for (const std::string& line : run.lines)
            EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
        const auto result = nlohmann::json::parse(run.lines.back(), nullptr, false);
        EXPECT_EQ(result.value("event", ""), "result");
        EXPECT_EQ(result.value("command", "?"), c.command);
        EXPECT_EQ(result.value("outcome", ""), c.outcome);
    }
}

TEST_F(EndToEnd, PortsJsonEndsInAResultAlsoWithoutAMidiSystem) {
    platform::SetEnvironment("JACK_DEFAULT_SERVER",
                             "nq480-e2e-absent-" + std::to_string(platform::CurrentProcessId()));
    const FlashRun run = Flash({"ports", "--api", "jack", "--json"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    const auto result = ResultOf(run);
    EXPECT_EQ(result.value("command", ""), "ports");
    EXPECT_EQ(result.value("outcome", ""), "failed");
}

TEST_F(EndToEnd, AStdoutThatCannotBeWrittenIsAFailure) {
    ChildProcess info({NQ480_FLASH_EXE, "info", EXAMPLE, "--json"}, "/dev/full",
                      dir_.path / "info.err");
    EXPECT_EQ(info.Wait(RUN_LIMIT), 1);
    EXPECT_THAT(ReadFile(dir_.path / "info.err"),
                HasSubstr("nq480-flash: cannot write to standard output: No space left on device"));
}

TEST_F(EndToEnd, VerboseTracesEveryRequestAndReply) {
    StartSimulator();
    auto args = WithPorts({"check", "-v"});
    const FlashRun run = Flash(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    const auto& trace = run.traffic;
    ASSERT_EQ(trace.size(), 3u) << testing::PrintToString(trace);
    EXPECT_THAT(trace[0], testing::MatchesRegex(" *[0-9.]+ ms  out  F0 00 31 47 00 0A 00 4E 51 34 38 30 "
                                                "20 56 31 2E 30 35 F7  identify"));
    EXPECT_THAT(trace[1], testing::MatchesRegex(" *[0-9.]+ ms  in   F0 00 1F 2F 01 02 F7  status 2 "
                                                "\"Correct module identified\" after [0-9.]+ ms"));
    EXPECT_THAT(trace[2], testing::MatchesRegex(" *[0-9.]+ ms  out  90 3C 40  acknowledgement"));
}

TEST_F(EndToEnd, QuietProgramSaysNothingOnStderrWhenAllGoesWell) {
    StartSimulator();
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    const FlashRun run = Flash(WithPorts({"program", file, "-q"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "") << "no summary, no notes";
    EXPECT_THAT(run.lines, testing::Contains("Programming completed successfully"));
}

TEST_F(EndToEnd, VerboseProgramShowsAsManyRequestsAndRepliesAsTheModuleSaw) {
    StartSimulator();
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    auto args = WithPorts({"program", file, "--verbose"});
    const FlashRun run = Flash(args);
    EXPECT_EQ(run.exitCode, 0);
    const auto& errors = run.traffic;
    const long moduleSaw = Count(StopSimulator(), REQUEST);
    const auto traced = [&](const std::string& part) {
        return std::ranges::count_if(errors, [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    // identify, erase, two program and two verify requests, restart.
    EXPECT_EQ(moduleSaw, 7);
    EXPECT_EQ(traced("  out  F0 00 31 47 "), moduleSaw);
    EXPECT_EQ(traced("  in   F0 00 1F 2F 01 "), moduleSaw);
    EXPECT_EQ(traced("  acknowledgement"), moduleSaw);
}

// ---- check and ports ------------------------------------------------------------------------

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
