// Runs that end early: a module that goes away, and a user or another program that asks
// nq480-flash to stop, at every stage and by every signal. Each run ends in its result.
#include "E2eFixture.h"

#include <csignal>
#include <thread>

namespace nq480::test {
namespace {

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

}  // namespace
}  // namespace nq480::test
