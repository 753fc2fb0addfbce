// What nq480-flash writes beside the status lines: --json events ending in a result, with or
// without a module, the -v trace of every message, and a -q run's silence.
#include "E2eFixture.h"

namespace nq480::test {
namespace {

// ---- --json and --verbose -------------------------------------------------------------------

TEST_F(EndToEnd, JsonOutputIsOneObjectPerLineWithTheResultLast) {
    // Two failures use up both attempts at the second block, so it fails for good. A single one
    // would be cured by the retry.
    StartSimulator({"--fail-block", "0x40", "--fail-status", "9", "--fail-count", "2"});
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    auto args = WithPorts({"program", file, "--json"});
    const FlashRun run = Flash(args);
    EXPECT_EQ(run.exitCode, 1) << run.errors;

    std::vector<nlohmann::json> events;
    for (const std::string& line : run.lines) {
        events.push_back(nlohmann::json::parse(line, nullptr, false));
        // Stops at the first line that is not JSON, because the loops below read keys from every
        // event.
        ASSERT_FALSE(events.back().is_discarded()) << "not JSON: " << line;
    }
    ASSERT_FALSE(events.empty());
    // The line events carry exactly the status lines, in order.
    FlashRun lines;
    std::vector<std::string> progress;
    std::vector<nlohmann::json> blocks;
    for (const auto& event : events) {
        // Collected in a FlashRun because AfterOpening takes one; it checks and removes the two
        // port lines just as for a run without --json.
        if (event["event"] == "line") lines.lines.push_back(event["text"]);
        if (event["event"] == "block") blocks.push_back(event);
        if (event["event"] == "progress") {
            // The numbers are turned into text, so that one event reads "program 1/2" and the
            // whole pass compares as a list.
            progress.push_back(event["pass"].get<std::string>() + " " + event["done"].dump() + "/" +
                               event["total"].dump());
        }
    }
    // "Program failed" stands twice, once for each attempt at block 0x40, before the run gives up
    // and reboots the module.
    EXPECT_THAT(AfterOpening(lines),
                ElementsAreArray(Join({{"Opening " + file, "File is OK", "Ready to upload to module"},
                                       CHECKING,
                                       IDENTIFIED_AND_ERASED,
                                       {"Program failed", "Program failed", "Programming aborted",
                                        "Attempting to recover..", "Rebooting module..."}})));
    // A block that fails both attempts still moves the bar; there is no verify pass.
    EXPECT_THAT(progress, ElementsAreArray({"program 0/2", "program 1/2", "program 2/2"}));
    // The block that went well has no event of its own. The assertion also guards the index below.
    ASSERT_EQ(blocks.size(), 1u);
    // The address is 0x40 in decimal, the number counts blocks from one, and status 9 is the one
    // the simulator was told to answer with.
    EXPECT_EQ(blocks[0], nlohmann::json::parse(R"({"event":"block","pass":"program","address":64,"number":2,)"
                                               R"("total":2,"status":9,"message":"Program failed","attempts":2})"));

    const auto& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["command"], "program");
    EXPECT_EQ(result["outcome"], "failed");
    EXPECT_EQ(result["exit_code"], 1);
    EXPECT_EQ(result["blocks"], 2);
    // Failed blocks are listed by address, not by number.
    EXPECT_EQ(result["failed_blocks"], nlohmann::json::array({64}));
    // Only attempts after the first are retries: two attempts at one block make one.
    EXPECT_EQ(result["retries"], 1);
    EXPECT_EQ(result["stage"], "programming");
    EXPECT_GT(result["bytes_sent"].get<int>(), 0);
    EXPECT_GT(result["bytes_received"].get<int>(), 0);
    EXPECT_GT(result["seconds"].get<double>(), 0.0);
    // The last event being the result does not rule out an earlier one, so they are counted.
    EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return e["event"] == "result"; }), 1);
}

TEST_F(EndToEnd, JsonEndsInAResultWithAReasonAfterAUsageError) {
    // One command line lacks what the command needs, the other has an unknown option. Both name a
    // valid command, which the result must repeat.
    const std::vector<std::string> usageErrors[] = {{"program", "--json"},
                                                    {"check", "--json", "--no-such-option"}};
    for (const auto& args : usageErrors) {
        SCOPED_TRACE(args.back());
        const FlashRun run = Flash(args);
        EXPECT_EQ(run.exitCode, 2);
        // The result is the only line on stdout: no status lines come before it.
        EXPECT_EQ(run.lines.size(), 1u);
        // ResultOf also checks that the exit code agrees and that the reason appears on stderr.
        const auto result = ResultOf(run);
        EXPECT_EQ(result.value("command", ""), args.front());
        EXPECT_EQ(result.value("outcome", ""), "usage_error");
    }
}

// ---- --json results without a module --------------------------------------------------------

TEST_F(EndToEnd, JsonEndsInAResultWhereNoRunTakesPlace) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string command;
        std::string outcome;
    };
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    // The cases cover an unknown command, whose result names none; a request for help, which
    // succeeds; an export that works; and one whose input is absent. That last one is refused with
    // 1, while wrong usage gives 2.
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
        // ResultOf is not used here because it demands a reason, which these cases do not ask of a
        // run that succeeded.
        const auto result = nlohmann::json::parse(run.lines.back(), nullptr, false);
        EXPECT_EQ(result.value("event", ""), "result");
        // The default "?" keeps a missing key from passing as the empty command that the first
        // case expects.
        EXPECT_EQ(result.value("command", "?"), c.command);
        EXPECT_EQ(result.value("outcome", ""), c.outcome);
    }
}

TEST_F(EndToEnd, PortsJsonEndsInAResultAlsoWithoutAMidiSystem) {
    // JACK clients take the name of their server from this variable. The process id makes it a
    // name that no running server should have.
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
    // Writing to /dev/full fails as on a full disk, although opening it works. The process is
    // started directly because Flash sends stdout to a file in the test's folder.
    ChildProcess info({NQ480_FLASH_EXE, "info", EXAMPLE, "--json"}, "/dev/full",
                      dir_.path / "info.err");
    // The command itself has nothing to fail on, so the exit code 1 has to come from the output
    // that could not be written.
    EXPECT_EQ(info.Wait(RUN_LIMIT), 1);
    EXPECT_THAT(ReadFile(dir_.path / "info.err"),
                HasSubstr("nq480-flash: cannot write to standard output: No space left on device"));
}

TEST_F(EndToEnd, VerboseTracesEveryRequestAndReply) {
    StartSimulator();
    auto args = WithPorts({"check", "-v"});
    const FlashRun run = Flash(args);
    EXPECT_EQ(run.exitCode, 0);
    // Flash has already moved the trace lines to run.traffic, so this shows that stderr held
    // nothing else.
    EXPECT_EQ(run.errors, "");
    const auto& trace = run.traffic;
    // One request makes three messages: the request, its reply and the acknowledgement. It is an
    // assertion because the lines are indexed below.
    ASSERT_EQ(trace.size(), 3u) << testing::PrintToString(trace);
    // The times vary from run to run, so they are matched by pattern, while the bytes must be
    // exact.
    EXPECT_THAT(trace[0], testing::MatchesRegex(" *[0-9.]+ ms  out  F0 00 31 47 00 0A 00 4E 51 34 38 30 "
                                                "20 56 31 2E 30 35 F7  identify"));
    EXPECT_THAT(trace[1], testing::MatchesRegex(" *[0-9.]+ ms  in   F0 00 1F 2F 01 02 F7  status 2 "
                                                "\"Correct module identified\" after [0-9.]+ ms"));
    EXPECT_THAT(trace[2], testing::MatchesRegex(" *[0-9.]+ ms  out  90 3C 40  acknowledgement"));
}

TEST_F(EndToEnd, QuietProgramSaysNothingOnStderrWhenAllGoesWell) {
    StartSimulator();
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    // Flash adds -v to this run as well. The trace goes to run.traffic, so the check of run.errors
    // still shows whether a summary or note was written.
    const FlashRun run = Flash(WithPorts({"program", file, "-q"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "") << "no summary, no notes";
    // Being quiet concerns stderr: the status lines still appear on stdout.
    EXPECT_THAT(run.lines, testing::Contains("Programming completed successfully"));
}

TEST_F(EndToEnd, VerboseProgramShowsAsManyRequestsAndRepliesAsTheModuleSaw) {
    StartSimulator();
    const auto file = dir_.Write("two.mot", TwoBlocks()).string();
    auto args = WithPorts({"program", file, "--verbose"});
    const FlashRun run = Flash(args);
    EXPECT_EQ(run.exitCode, 0);
    const auto& errors = run.traffic;
    // Stopping the simulator waits for its exit, so the count is taken from its finished trace.
    const long moduleSaw = Count(StopSimulator(), REQUEST);
    const auto traced = [&](const std::string& part) {
        return std::ranges::count_if(errors, [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    // identify, erase, two program and two verify requests, restart.
    EXPECT_EQ(moduleSaw, 7);
    // The text is searched for inside the line because each line starts with a time. Equal counts
    // on both sides mean that no request, reply or acknowledgement is missing from the trace.
    EXPECT_EQ(traced("  out  F0 00 31 47 "), moduleSaw);
    EXPECT_EQ(traced("  in   F0 00 1F 2F 01 "), moduleSaw);
    EXPECT_EQ(traced("  acknowledgement"), moduleSaw);
}

}  // namespace
}  // namespace nq480::test
