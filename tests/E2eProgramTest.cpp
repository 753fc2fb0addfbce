// Program and verify runs of whole images against a module with one simulated fault each: the
// status lines, the exit code, the time spent waiting and what ends up in the module's flash.
#include "E2eFixture.h"

#include <regex>

namespace nq480::test {
namespace {

using testing::Not;

// The lines as nq480-flash writes them to stderr.
std::vector<std::string> Prefixed(const std::vector<std::string>& notes) {
    std::vector<std::string> lines;
    for (const auto& note : notes) lines.push_back("nq480-flash: " + note);
    return lines;
}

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

const std::string NOT_ANSWERED =
    "the module did not answer: check the wiring, that the module is in its firmware update mode, "
    "and the ports; the module was not changed";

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

// ---- verify ---------------------------------------------------------------------------------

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

}  // namespace
}  // namespace nq480::test
