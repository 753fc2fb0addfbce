/*
 * Runs nq480-flash against simulated modules and judges each run from the text files that the
 * processes leave in the test's folder. StartModule launches a simulator and waits until it is
 * ready; Flash then runs the program to its end and splits its stderr into message trace and
 * errors. Both ends' traces are reduced to counts of requests and replies, which Lost compares.
 * The counts in flashRuns_ and the files in moduleTraces_ build up over a test, so that TearDown
 * can tell whether a failure came with lost messages.
 */
#include "E2eFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/Progress.h"
#include "image/FlashFile.h"
#include "link/Packets.h"
#include "platform/FileName.h"

namespace nq480::test {
namespace {

// A line of nq480-flash's -v trace: "   12.5 ms  out  F0 00 ...  identify".
bool IsTrafficLine(const std::string& line) {
    static const std::regex traffic(" *[0-9.]+ ms  (out|in ) .*");
    return std::regex_match(line, traffic);
}

// How long after its start a run sent its first message, from the -v trace's time column.
Seconds FirstMessageAt(const std::vector<std::string>& traffic) {
    // With no trace this is zero, so Flash then reports an exchange as long as the whole run.
    if (traffic.empty()) return {};
    // std::stod skips the leading spaces and stops after the number: "   12.5 ms  out" gives 12.5
    // milliseconds, returned as 0.0125 seconds.
    return std::chrono::duration<double, std::milli>(std::stod(traffic.front()));
}

// The bytes of a line of the simulator's trace: "out F0 00 1F 2F 01 02 F7".
std::vector<uint8_t> TracedBytes(const std::string& line) {
    std::vector<uint8_t> bytes;
    // Skips the word "out", so the line must be at least three characters long; SimulatorSide
    // checks for that prefix first.
    std::istringstream hex(line.substr(3));
    // Reading straight into a uint8_t would take one character instead of a number. The loop ends
    // at the first word that is not hex.
    unsigned byte = 0;
    while (hex >> std::hex >> byte) bytes.push_back(static_cast<uint8_t>(byte));
    return bytes;
}

// What nq480-flash sent and received, from its -v trace.
Messages FlashSide(const std::vector<std::string>& traffic) {
    Messages messages;
    for (const std::string& line : traffic) {
        // A request marked "not sent" must not count, or Lost would miss it at the simulator and
        // blame the transport.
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

// The simulator the tests run: the built one, or NQ480_E2E_SIMULATOR, a faulty one that shows
// whether a fault of the module gets past the tests (scripts/check-e2e-under-load).
std::string Simulator() {
    const char* other = std::getenv("NQ480_E2E_SIMULATOR");
    // An empty variable counts as unset.
    return other != nullptr && *other != '\0' ? other : NQ480_SIM_EXE;
}

}  // namespace

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

std::vector<std::string> Repeated(const std::string& line, int count) {
    // The count must not be negative, because the cast would turn it into a huge size.
    return std::vector<std::string>(static_cast<size_t>(count), line);
}

long Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
}

Messages SimulatorSide(const std::vector<std::string>& trace) {
    Messages messages;
    // A "not sent" line concerns the line right after it. The flag is updated at the end of each
    // turn, so it holds for one line: "not sent" followed by "out F0 ..." adds no reply.
    bool unsent = false;
    for (const std::string& line : trace) {
        if (line.starts_with(REQUEST)) ++messages.requests;
        if (line.starts_with("out") && !unsent && ReceivedReplyStatus(TracedBytes(line)))
            ++messages.replies;
        unsent = line.starts_with("not sent");
    }
    return messages;
}

bool Lost(const Messages& flash, const Messages& simulator) {
    // Each direction counts as lost only when the receiver has fewer than the sender. If 7
    // requests were sent and received but the module answered 6, and those 6 arrived, nothing was
    // lost: the silence was the module's own.
    const bool lost = flash.requests > simulator.requests || simulator.replies > flash.replies;
    if (lost) {
        std::cout << "Lost in transport: " << flash.requests << " requests sent, "
                  << simulator.requests << " received; " << simulator.replies << " replies sent, "
                  << flash.replies << " received.\n";
    }
    return lost;
}

void EndToEnd::SetUp() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string(test->name()) + "-" + std::to_string(platform::CurrentProcessId());
    // Parameterized tests have a slash in their names: "Name/0" in process 1234 becomes
    // "Name-0-1234".
    std::ranges::replace(name, '/', '-');
    portName_ = "e2e-" + name;
    // The settings the programs read and write live in the test's folder, not the user's.
    platform::SetEnvironment("XDG_CONFIG_HOME", platform::Utf8FromPath(dir_.path));
}

void EndToEnd::TearDown() {
    if (sim_) {
        sim_->Terminate();
        sim_->Wait(5s);
    }
    // The simulator is stopped first, so that its trace has had time to end before it is counted.
    // A test that passed is not reported, even if messages were lost.
    if (HasFailure() && (lostInTransport_ || LostInThisTest())) ReportTransportLoss();
}

bool EndToEnd::LostInThisTest() const {
    Messages simulators;
    for (const auto& trace : moduleTraces_) {
        const Messages one = SimulatorSide(Lines(ReadFile(trace)));
        simulators.requests += one.requests;
        simulators.replies += one.replies;
    }
    return Lost(flashRuns_, simulators);
}

void EndToEnd::ReportTransportLoss() const {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::cout << "The JACK server lost messages between the programs during this test.\n";
    if (const char* lossy = std::getenv("NQ480_E2E_LOSSY")) {
        // Appending keeps the names that other tests have already written.
        std::ofstream(lossy, std::ios::app) << name << "\n";
    }
}

void EndToEnd::StartSimulator(const std::vector<std::string>& faults) {
    // sim_ is set before the check, so TearDown also stops a simulator that failed to come up. The
    // assertion leaves this function but not the test that called it, and it also fires on a
    // failure from earlier in the test.
    sim_ = StartModule(portName_, "sim", faults);
    ASSERT_FALSE(HasFailure());
}

// Readiness is read from the simulator's own output. The process is returned even when it did not
// come up, with the failure recorded, so callers get a non-null pointer.
std::unique_ptr<ChildProcess> EndToEnd::StartModule(const std::string& name,
                                                    const std::string& files,
                                                    const std::vector<std::string>& faults) {
    std::vector<std::string> argv{Simulator(), "--api", "jack", "--name", name,
                                  "--verbose", "--dump", ModuleFlash(files).string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    const auto out = dir_.path / (files + ".out");
    const auto err = dir_.path / (files + ".err");
    // A module started again under the same file name is listed once, as LostInThisTest would
    // otherwise count its trace twice.
    if (std::ranges::find(moduleTraces_, out) == moduleTraces_.end()) moduleTraces_.push_back(out);
    auto module = std::make_unique<ChildProcess>(argv, out, err);
    EXPECT_TRUE(module->Started());
    // 500 polls with 10 ms between them give the simulator about five seconds.
    for (int wait = 0; wait < 500 && module->Started(); ++wait) {
        if (ReadFile(out).find("module ready") != std::string::npos) return module;
        // With no time to wait, this asks whether the process has already ended, so an early exit
        // is reported at once instead of after the full wait.
        if (module->Wait(0ms)) break;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "nq480-sim did not come up: " << ReadFile(err);
    return module;
}

std::vector<std::string> EndToEnd::StopModule(ChildProcess& module, const std::string& files) {
    module.Terminate();
    // A module that does not end in time yields no exit code, which differs from 0 and fails too.
    // Waiting before reading lets the trace be complete.
    EXPECT_EQ(module.Wait(5s), 0) << ReadFile(dir_.path / (files + ".err"));
    return ModuleTrace(files);
}

std::vector<std::string> EndToEnd::ModuleTrace(const std::string& files) const {
    return Lines(ReadFile(dir_.path / (files + ".out")));
}

void EndToEnd::WaitForProgramRequests(long count) const {
    // Gives up after about five seconds without recording a failure, so the test's later checks
    // have to show that the requests never came.
    for (int wait = 0; wait < 500 && Count(SimulatorTrace(), PROGRAM_REQUEST) < count; ++wait)
        std::this_thread::sleep_for(10ms);
}

FlashRun EndToEnd::Flash(std::vector<std::string> args,
                         const std::function<void(ChildProcess&)>& meanwhile, int held) {
    // Only the first word is looked at, so a run whose options precede the command is not traced.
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
    // Runs while the process is alive, for tests that act on it or on the module mid-run.
    // RUN_LIMIT starts counting after it returns.
    if (meanwhile) meanwhile(flash);
    const auto exitCode = flash.Wait(RUN_LIMIT);
    EXPECT_TRUE(exitCode.has_value()) << "nq480-flash hung";
    FlashRun run{exitCode.value_or(-1), Lines(ReadFile(dir_.path / "flash.out")), "", {},
                 std::chrono::steady_clock::now() - started};
    for (std::string& line : Lines(ReadFile(dir_.path / "flash.err"))) {
        if (IsTrafficLine(line)) run.traffic.push_back(std::move(line));
        else run.errors += line + "\n";
    }
    // A run of 1.5 s whose first message went out at 0.3 s has an exchange of 1.2 s.
    run.exchange = run.elapsed - FirstMessageAt(run.traffic);
    run.messages = FlashSide(run.traffic);
    flashRuns_.requests += run.messages.requests;
    flashRuns_.replies += run.messages.replies;
    return run;
}

std::pair<FlashRun, bool> EndToEnd::FlashUntilNothingLost(const std::vector<std::string>& args) {
    FlashRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The simulator keeps running between attempts and its trace grows. With 40 lines before
        // the run and 55 after it, only the last 15 are judged.
        const auto before = static_cast<long>(SimulatorTrace().size());
        run = Flash(args);
        const auto trace = SimulatorTrace();
        if (!Lost(run.messages, SimulatorSide({trace.begin() + before, trace.end()})))
            return {run, false};
    }
    std::cout << "Every run lost messages in transport: judged on what holds whatever was lost.\n";
    // Set only when all three runs lost messages. It lets TearDown report the loss without relying
    // on the totals of the whole test.
    lostInTransport_ = true;
    return {run, true};
}

std::vector<std::string> EndToEnd::WithPorts(std::vector<std::string> words,
                                             const std::string& ports) const {
    words.insert(words.end(), {"--api", "jack", "--in", ports, "--out", ports});
    return words;
}

std::vector<std::string> EndToEnd::AfterOpening(const FlashRun& run, size_t at) const {
    EXPECT_GE(run.lines.size(), at + 2) << run.errors;
    // The expectation above does not leave the function, so this keeps the indexing below within
    // the lines.
    if (run.lines.size() < at + 2) return {};
    EXPECT_THAT(run.lines[at], EndsWith(portName_ + " for output."));
    EXPECT_THAT(run.lines[at + 1], EndsWith(portName_ + " for input."));
    std::vector<std::string> lines(run.lines.begin(), run.lines.begin() + static_cast<long>(at));
    lines.insert(lines.end(), run.lines.begin() + static_cast<long>(at) + 2, run.lines.end());
    return lines;
}

Image ExampleImage() {
    const CapturedLog quiet;
    CountingProgress progress;
    LoadedFile example;
    EXPECT_TRUE(OpenFlashFile(example, quiet, EXAMPLE, progress));
    return example.FlashImage;
}

std::string ImageBytes(const Image& image) { return {image.begin(), image.end()}; }

std::string TwoBlocks() {
    const std::vector<uint8_t> data{0x12, 0x34, 0x56, 0x78};
    // The addresses lie 0x40 apart, so that each record falls into a block of its own. The last
    // record ends the file; its checksum FC is the complement of 03 + 00 + 00.
    return S1Record(0x0000, data) + S1Record(0x0040, data) + "S9030000FC\n";
}

nlohmann::json ResultOf(const FlashRun& run) {
    EXPECT_FALSE(run.lines.empty()) << run.errors;
    if (run.lines.empty()) return {};
    // The result must be the last line; earlier events are not looked at. Parsing without
    // exceptions gives a discarded value for bad JSON.
    const auto result = nlohmann::json::parse(run.lines.back(), nullptr, false);
    EXPECT_EQ(result.value("event", ""), "result") << run.lines.back();
    EXPECT_EQ(result.value("exit_code", -1), run.exitCode);
    const std::string reason = result.value("reason", "");
    EXPECT_FALSE(reason.empty()) << run.lines.back();
    // Several errors that refused one thing are one reason, a line each.
    for (const std::string& line : Lines(reason)) EXPECT_THAT(run.errors, HasSubstr(line));
    return result;
}

}  // namespace nq480::test
