// Check connection and Program against a simulated module: the log, the progress bar, what the
// module receives and ends up holding, and the guards against a second run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "LinkFixture.h"
#include "image/FlashFile.h"
#include "platform/FileName.h"
#include "update/RunAtOnce.h"
#include "update/Update.h"

namespace nq480::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Three non-blank blocks: at 0 (sixteen bytes), at 64 (four bytes from 0x44) and the last
// block of the flash.
const char* const THREE_BLOCKS =
    "S00500004E515B\n"
    "S1130000000102030405060708090A0B0C0D0E0F74\n"
    "S1070044DEADBEEF7C\n"
    "S20C017FE080817F00FFA55A0114\n"
    "S9030000FC\n";
// 98304 - 32 = 98272, or 0x017FE0, the address in the S2 record above. It does not fit the two
// address bytes of an S1 record.
constexpr int32_t LAST_BLOCK = FLASH_SIZE - BLOCK_SIZE;

// Counts as a loaded file, yet has no block to program. That is a different case from having no
// file at all.
const char* const NO_DATA = "S00500004E515B\nS9030000FC\n";

// What a run logs up to a successful identify. The two empty lines come first, even before a file
// is opened.
const std::vector<std::string> OPENING{"", "", "Checking for hardware: NQ480 V1.0",
                                       "Correct module identified"};

// Puts OPENING in front of the lines that a test expects after the identify.
std::vector<std::string> Lines(std::vector<std::string> tail) {
    auto lines = OPENING;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

// Every position the bar was set to, in order.
class TracedProgress : public CountingProgress {
public:
    void SetPosition(int position) override {
        // The base class still has to be told, because a test reads Position() afterwards.
        CountingProgress::SetPosition(position);
        // Repeats are kept too, so a pass that starts over shows up as a second 0.
        positions.push_back(position);
    }
    std::vector<int> positions;
};

// What a run tells its observer, in a form a table can hold.
class RecordingObserver : public RunObserver {
public:
    void PassStarted(Pass pass) override { passes.push_back(pass); }
    void BlockFailed(const BlockFailure& f) override {
        // Gives, for example, "verify block 256, 9 of 16: status 11 after 6": the block's address,
        // its place among the blocks to send, the last status and the number of attempts.
        failures.push_back(std::string(f.pass == Pass::Program ? "program" : "verify") + " block " +
                           std::to_string(f.address) + ", " + std::to_string(f.number) + " of " +
                           std::to_string(f.total) + ": status " + std::to_string(f.status) +
                           " after " + std::to_string(f.attempts));
    }
    void Retried() override { ++retries; }
    void RunEnded(RunStage stage, bool stopped) override {
        // A list and not a single value, so that a run reporting its end twice would fail the
        // tests that expect one element.
        ends.push_back(stage);
        // The parameter hides the member of the same name, hence this->.
        this->stopped = stopped;
    }

    std::vector<Pass> passes;
    std::vector<std::string> failures;
    int retries = 0;
    std::vector<RunStage> ends;
    bool stopped = false;
};

// A pump that lets a "window event" run during the Nth wait for a reply.
class EventAtWait : public EventPump {
public:
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override {
        // The event runs before the wait itself, on the waiting thread and with the transaction
        // still open. The count goes up with each wait and equals atWait once, so the event fires
        // at most once, even over several runs on the same pump.
        if (++waits == atWait && event) event();
        quiet_.WaitUntil(done, deadline);
    }
    void Wake() override { quiet_.Wake(); }
    // Left empty, so the event can run at the chosen wait and nowhere else.
    void ProcessPendingEvents() override {}

    // Waits are counted from 1, so the 0 it starts with never fires.
    int atWait = 0;
    std::function<void()> event;

private:
    int waits = 0;
    QuietPump quiet_;
};

class UpdateTest : public ::testing::Test {
protected:
    // Builds a new link and module for `session` and loads `srec` as its file. With nullptr it
    // leaves the session without one. A test may call it again for a second run against a fresh
    // module.
    void Start(LinkSetup setup = {}, const char* srec = THREE_BLOCKS) {
        // The last link goes first: its log hands the status lines back to what it took them
        // from, which must not be the next log.
        sim.reset();
        sim = std::make_unique<SimulatedLink>(std::move(setup), &session);
        if (srec) {
            // An ASSERT in this helper ends the helper alone; the test that called it goes on.
            ASSERT_EQ(ParseSRecords(srec, session.file.FlashImage), 1);
            // The run takes the file as loaded when FileText is set, so filling in the image alone
            // would end in NoFileLoaded.
            session.file.FileText = srec;
        }
        // Drops what setting up the link may have logged, so the tests compare the lines of the
        // run alone.
        sim->log.lines.clear();
    }

    UpdateResult Program() {
        // The callback stands for the open command and returns false, as when the user opens
        // nothing. With a file loaded it makes no difference.
        return RunProgramming(session, progress, [] { return false; }, &observer);
    }
    UpdateResult Verify() { return RunVerify(session, progress, &observer); }

    // How many requests of this kind went to the module for the block at `address`.
    int Requests(Command command, int32_t address) const {
        Block block;
        // `address` must be the start of a block. The data comes from the session's image, so a
        // request that carried other data for this block would not be counted.
        std::copy_n(session.file.FlashImage.begin() + address, BLOCK_SIZE, block.begin());
        // Builds the packet the run should have sent and compares it whole, as hex text, with what
        // went out.
        const auto request = Hex(FramePacket(BlockPayload(command, address, block).View()).View());
        const auto sent = sim->Sent();
        return static_cast<int>(std::count(sent.begin(), sent.end(), request));
    }

    // Compares the whole flash, so a byte written outside the blocks of the image fails as well.
    bool FlashMatchesImage() const { return sim->module.Flash() == session.file.FlashImage; }

    // Must stay above `sim`: members are destroyed in reverse order, and the link's log hands the
    // status lines back to this session's log when it goes.
    UpdateSession session;
    std::unique_ptr<SimulatedLink> sim;
    TracedProgress progress;
    RecordingObserver observer;
};

TEST_F(UpdateTest, ACleanRunProgramsTheImageByteForByteAndRestarts) {
    Start();
    EXPECT_EQ(Program(), UpdateResult::Succeeded);
    EXPECT_EQ(sim->log.lines,
              Lines({"Erasing module", "Erased OK", "Programming...", "Verifying data",
                     "Programming completed successfully", "Rebooting module..."}));
    // Each pass sets the bar to 0 and then moves it once for each of the three blocks.
    EXPECT_THAT(progress.positions, ElementsAre(0, 1, 2, 3, 0, 1, 2, 3));
    EXPECT_TRUE(FlashMatchesImage());
    EXPECT_EQ(sim->module.RestartCount(), 1);
    EXPECT_FALSE(sim->link->Busy());
    EXPECT_THAT(observer.passes, ElementsAre(Pass::Program, Pass::Verify));
    EXPECT_THAT(observer.ends, ElementsAre(RunStage::Completed));
    EXPECT_EQ(observer.retries, 0);
}

TEST_F(UpdateTest, OnTheDinWireWithStrayTrafficTheRunStillMatchesTheImage) {
    // Stray traffic may change what is logged on the way, so this test looks at the result and the
    // flash alone.
    Start({.faults = {.noise = true, .dinWire = true}});
    EXPECT_EQ(Program(), UpdateResult::Succeeded);
    EXPECT_TRUE(FlashMatchesImage());
}

// Sixteen blocks in a row from address 0, none blank.
std::string SixteenBlocks() {
    std::string srec = "S00500004E515B\n";
    // 512 bytes in steps of 16 make 32 records, two to a block.
    for (uint16_t address = 0; address < 16 * BLOCK_SIZE; address += 16) {
        std::array<uint8_t, 16> data;
        // The low byte of the address. The values repeat after 256 bytes, so block 0x100 holds the
        // same data as block 0.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(address + i);
        srec += S1Record(address, data);
    }
    return srec + "S9030000FC\n";
}

// An interface that repeats every reply 40 ms late puts a copy of an earlier reply into a later
// transaction, before its own request could have reached the module: were the copy taken, the
// block stored wrongly would pass on an earlier block's "Verified OK".
TEST_F(UpdateTest, RepeatedRepliesAreDroppedSoABlockStoredWronglyFailsTheVerifyPass) {
    const std::string srec = SixteenBlocks();
    // Block 0x100 is the ninth of the sixteen (256 / 32 = 8 blocks lie before it), so replies that
    // say "Verified OK" for earlier blocks are there to be repeated.
    Start({.faults = {.dinWire = true, .duplicateAfter = std::chrono::milliseconds(40),
                      .flippedBlock = 0x100}},
          srec.c_str());
    EXPECT_EQ(Program(), UpdateResult::Failed);
    std::vector<std::string> lines{"Erasing module", "Erased OK", "Programming...",
                                   "Verifying data"};
    // One line for each of the six attempts. The seventh, below, is the run's own line for the
    // failed pass.
    lines.insert(lines.end(), 6, "Verify failed");
    lines.insert(lines.end(), {"Verify failed", "Attempting to recover..", "Rebooting module..."});
    EXPECT_EQ(sim->log.lines, Lines(lines));
    EXPECT_THAT(observer.failures, ElementsAre("verify block 256, 9 of 16: status 11 after 6"));
    // Shows that late copies did arrive and were dropped. Without any, the test would pass without
    // having tried what it is for.
    EXPECT_GT(sim->link->OutOfStepReplies(), 0);
    EXPECT_EQ(sim->module.RestartCount(), 1);
}

// A MIDI interface or driver that repeats the module's replies to one kind of request: the copy
// comes in the same delivery or later, on a system that delivers each message alone or, as JACK
// does, once a period. No copy may pass a block stored wrongly, and a module stored rightly is
// still programmed.
struct CopyCase {
    Command copied;
    int copyAfterMs;
    bool batched;
    // A copy this late meets a later request only in a long run: sixteen blocks from a module
    // slow to answer. Only the block stored wrongly is tried there, to keep the test short.
    bool longRun = false;
};

class CopiedReplies : public UpdateTest, public ::testing::WithParamInterface<CopyCase> {
protected:
    UpdateResult ProgramWithCopies(int32_t flippedBlock) {
        // `flippedBlock` is the address of the block that the module stores wrongly, and -1
        // matches no block. The reply delay and the sixteen blocks are used for long runs only.
        const CopyCase& c = GetParam();
        const std::string srec = c.longRun ? SixteenBlocks() : THREE_BLOCKS;
        Start({.faults = {.replyDelay = std::chrono::milliseconds(c.longRun ? 100 : 0),
                          .dinWire = true,
                          .duplicateAfter = std::chrono::milliseconds(c.copyAfterMs),
                          .duplicatedCommands = {c.copied},
                          .flippedBlock = flippedBlock},
               .midi = {.deliveryPeriod = c.batched ? std::chrono::microseconds(10667)
                                                    : std::chrono::microseconds(0)}},
              srec.c_str());
        return Program();
    }
};

TEST_P(CopiedReplies, NeverPassABlockStoredWronglyYetProgramAGoodModule) {
    // 64 is the second block of THREE_BLOCKS, 0x100 the ninth of sixteen. A copied reply that was
    // taken for the block's own would turn this into a success.
    EXPECT_EQ(ProgramWithCopies(GetParam().longRun ? 0x100 : 64), UpdateResult::Failed);
    EXPECT_FALSE(FlashMatchesImage());
    if (GetParam().longRun) return;
    // Start runs again inside this call, so the good module is a fresh one and not the one that
    // just failed.
    EXPECT_EQ(ProgramWithCopies(-1), UpdateResult::Succeeded)
        << ::testing::PrintToString(sim->log.lines);
    EXPECT_TRUE(FlashMatchesImage());
}

// For each way of delivery five commands with four delays, and two long runs: 22 cases, 44 in all.
std::vector<CopyCase> CopyCases() {
    std::vector<CopyCase> cases;
    for (bool batched : {false, true}) {
        for (Command copied : {IDENTIFY, ERASE, PROGRAM_BLOCK, VERIFY_BLOCK, RESTART}) {
            for (int after : {0, 5, 40, 300}) cases.push_back({copied, after, batched});
        }
        // Copies that come just before the deadline, where they decide what the flash holds.
        for (Command copied : {PROGRAM_BLOCK, VERIFY_BLOCK})
            cases.push_back({copied, 1900, batched, true});
    }
    return cases;
}

std::string CopyCaseName(const ::testing::TestParamInfo<CopyCase>& info) {
    // Indexed by the value of the command, so the order must follow that of Command. A new command
    // needs its name here before a case may use it.
    static const char* const commands[] = {"Identify", "Erase", "Program", "Verify", "Restart"};
    // Command, delay and delivery together make the name unique, which GoogleTest requires. A long
    // run differs from the others by its delay of 1900 ms.
    return std::string(commands[info.param.copied]) + "After" +
           std::to_string(info.param.copyAfterMs) + "ms" + (info.param.batched ? "Batched" : "");
}

INSTANTIATE_TEST_SUITE_P(OfEachCommand, CopiedReplies, ::testing::ValuesIn(CopyCases()),
                         CopyCaseName);

TEST_F(UpdateTest, AModuleThatIsNotCompatibleIsNeitherErasedNorRestarted) {
    Start({.faults = {.identificationMismatch = true}});
    EXPECT_EQ(Program(), UpdateResult::Failed);
    EXPECT_EQ(sim->log.lines,
              (std::vector<std::string>{
                  "", "", "Checking for hardware: NQ480 V1.0", "This module is not compatible",
                  "Unable to find the module", "Check wiring and port configuration"}));
    // The identify alone. A module that gave the wrong answer is left as it is, so no restart is
    // sent either.
    EXPECT_EQ(sim->module.RequestCount(), 1);
    EXPECT_EQ(sim->module.RestartCount(), 0);
}

TEST_F(UpdateTest, AFailedEraseAbortsAndRestarts) {
    Start({.faults = {.scripted = {{.command = ERASE, .status = 4}}}});
    EXPECT_EQ(Program(), UpdateResult::Failed);
    EXPECT_EQ(sim->log.lines, Lines({"Erasing module", "Erase failed", "Programming aborted",
                                     "Attempting to recover..", "Rebooting module..."}));
    // Identify, erase and restart. Once the module has been identified, a run that fails still
    // restarts it.
    EXPECT_EQ(sim->module.RequestCount(), 3);
    // The bar is reset before the erase, and no pass begins after it.
    EXPECT_THAT(progress.positions, ElementsAre(0));
    EXPECT_THAT(observer.ends, ElementsAre(RunStage::Erasing));
}

struct BlockCase {
    const char* name;
    // What the module answers in place of its own status: {PROGRAM_BLOCK, 64, 9, 1} makes the
    // first program request for block 64 fail with status 9 and leaves the second to succeed.
    std::vector<ScriptedStatus> scripted;
    UpdateResult result;
    std::vector<std::string> lines;  // after "Erased OK"
    std::vector<int> positions;
    // One text for each block given up, in the form RecordingObserver builds. A block that
    // succeeds on a retry adds none.
    std::vector<std::string> failures;
    // Attempts after the first, so six attempts count as five retries.
    int retries;
    RunStage stage;
};

// Names the case in test listings, in place of its bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class UpdateBlocks : public UpdateTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(UpdateBlocks, FollowTheRetryAndAbortRules) {
    Start({.faults = {.scripted = GetParam().scripted}});
    EXPECT_EQ(Program(), GetParam().result);
    // The cases fail after the erase at the earliest, so the lines up to there are the same for
    // all of them.
    auto expected = Lines({"Erasing module", "Erased OK"});
    expected.insert(expected.end(), GetParam().lines.begin(), GetParam().lines.end());
    EXPECT_EQ(sim->log.lines, expected);
    EXPECT_EQ(progress.positions, GetParam().positions);
    EXPECT_EQ(sim->module.RestartCount(), 1);
    // The flash is compared after a success only: an aborted run leaves it partly programmed.
    if (GetParam().result == UpdateResult::Succeeded) {
        EXPECT_TRUE(FlashMatchesImage());
    }
    EXPECT_EQ(observer.failures, GetParam().failures);
    EXPECT_EQ(observer.retries, GetParam().retries);
    EXPECT_THAT(observer.ends, ElementsAre(GetParam().stage));
}

// A block gets two attempts to be programmed and six to be verified. Status 14, already
// programmed, is no failure by itself: the block is verified at once, and the result decides. If
// it differs, the run aborts without a retry and reports the status of the verify (11), not 14. A
// block that fails its last attempt still moves the bar, so failing to verify block 0 gives 0, 1
// in the second pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateBlocks,
    ::testing::Values(
        BlockCase{"SecondProgramAttemptSucceeds",
                  {{PROGRAM_BLOCK, 64, 9, 1}},
                  UpdateResult::Succeeded,
                  {"Programming...", "Program failed", "Verifying data",
                   "Programming completed successfully", "Rebooting module..."},
                  {0, 1, 2, 3, 0, 1, 2, 3},
                  {},
                  1,
                  RunStage::Completed},
        BlockCase{"AlreadyProgrammedAndVerified",
                  {{PROGRAM_BLOCK, 64, 14, 1, true}},
                  UpdateResult::Succeeded,
                  {"Programming...", "Memory already programmed", "Verifying data",
                   "Programming completed successfully", "Rebooting module..."},
                  {0, 1, 2, 3, 0, 1, 2, 3},
                  {},
                  0,
                  RunStage::Completed},
        BlockCase{"RetryFindsTheBlockAlreadyProgrammed",
                  {{PROGRAM_BLOCK, 64, 9, 1, true}},
                  UpdateResult::Succeeded,
                  {"Programming...", "Program failed", "Memory already programmed",
                   "Verifying data", "Programming completed successfully", "Rebooting module..."},
                  {0, 1, 2, 3, 0, 1, 2, 3},
                  {},
                  1,
                  RunStage::Completed},
        // The bar does not move for a block that claims to be programmed but is not.
        BlockCase{"AlreadyProgrammedButDifferent",
                  {{PROGRAM_BLOCK, 64, 14, 1}},
                  UpdateResult::Failed,
                  {"Programming...", "Memory already programmed", "Verify failed",
                   "Programming aborted", "Attempting to recover..", "Rebooting module..."},
                  {0, 1},
                  {"program block 64, 2 of 3: status 11 after 1"},
                  0,
                  RunStage::Programming},
        // A block that fails twice still moves the bar; no later block is sent.
        BlockCase{"BlockFailsTwice",
                  {{PROGRAM_BLOCK, 64, 9, 2}},
                  UpdateResult::Failed,
                  {"Programming...", "Program failed", "Program failed", "Programming aborted",
                   "Attempting to recover..", "Rebooting module..."},
                  {0, 1, 2},
                  {"program block 64, 2 of 3: status 9 after 2"},
                  1,
                  RunStage::Programming},
        BlockCase{"VerifiesAtTheSixthAttempt",
                  {{VERIFY_BLOCK, 0, 11, 5}},
                  UpdateResult::Succeeded,
                  {"Programming...", "Verifying data", "Verify failed", "Verify failed",
                   "Verify failed", "Verify failed", "Verify failed",
                   "Programming completed successfully", "Rebooting module..."},
                  {0, 1, 2, 3, 0, 1, 2, 3},
                  {},
                  5,
                  RunStage::Completed},
        BlockCase{"SixVerifyFailures",
                  {{VERIFY_BLOCK, 0, 11, 6}},
                  UpdateResult::Failed,
                  {"Programming...", "Verifying data", "Verify failed", "Verify failed",
                   "Verify failed", "Verify failed", "Verify failed", "Verify failed",
                   "Verify failed", "Attempting to recover..", "Rebooting module..."},
                  {0, 1, 2, 3, 0, 1},
                  {"verify block 0, 1 of 3: status 11 after 6"},
                  5,
                  RunStage::Verifying}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateTest, AfterAFailedBlockNothingMoreIsSentForThatPass) {
    // Both attempts for the second block fail, so the first block must have been sent once and the
    // last not at all.
    Start({.faults = {.scripted = {{PROGRAM_BLOCK, 64, 9, 2}}}});
    Program();
    EXPECT_EQ(Requests(PROGRAM_BLOCK, 0), 1);
    EXPECT_EQ(Requests(PROGRAM_BLOCK, 64), 2);
    EXPECT_EQ(Requests(PROGRAM_BLOCK, LAST_BLOCK), 0);
    // The verify pass must not begin after a failed programming pass.
    EXPECT_EQ(Requests(VERIFY_BLOCK, 0), 0);
}

TEST_F(UpdateTest, AfterAFailedVerifyNoLaterBlockIsVerified) {
    // Six failures use up the attempts for this block. With five, the sixth would pass and the run
    // would go on.
    Start({.faults = {.scripted = {{VERIFY_BLOCK, 64, 11, 6}}}});
    Program();
    EXPECT_EQ(Requests(VERIFY_BLOCK, 0), 1);
    EXPECT_EQ(Requests(VERIFY_BLOCK, 64), 6);
    EXPECT_EQ(Requests(VERIFY_BLOCK, LAST_BLOCK), 0);
}

// It would only erase the module, under a log that says the run succeeded: refused before
// anything is sent, unless the caller was told to do just that (--allow-empty).
TEST_F(UpdateTest, AnImageWithoutDataIsRefusedUnlessAskedFor) {
    Start({}, NO_DATA);
    EXPECT_FALSE(HasNonBlankBlock(session.file.FlashImage));
    // The refusal comes after the two empty lines and before the identify, so the module sees no
    // request.
    EXPECT_EQ(Program(), UpdateResult::NothingToProgram);
    EXPECT_EQ(sim->log.lines, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(sim->module.RequestCount(), 0);

    sim->log.lines.clear();
    progress.positions.clear();
    // The open callback may be empty here, because a file is loaded and nothing has to be opened.
    EXPECT_EQ(RunProgramming(session, progress, {}, &observer, EmptyImage::Program),
              UpdateResult::Succeeded);
    EXPECT_EQ(sim->log.lines,
              Lines({"Erasing module", "Erased OK", "Programming...", "Verifying data",
                     "Programming completed successfully", "Rebooting module..."}));
    // One reset for each pass and no step, as there are no blocks.
    EXPECT_THAT(progress.positions, ElementsAre(0, 0));
    // Identify, erase and restart, counted from the start of the test, since the refused run sent
    // nothing.
    EXPECT_EQ(sim->module.RequestCount(), 3);
}

TEST_F(UpdateTest, ARunAfterAnAbortedRunStartsAfresh) {
    // The two scripted failures are spent in the first run. The second then meets a module that
    // already holds the first block, and has to erase it again to succeed.
    Start({.faults = {.scripted = {{PROGRAM_BLOCK, 64, 9, 2}}}});
    EXPECT_EQ(Program(), UpdateResult::Failed);
    sim->log.lines.clear();
    progress.positions.clear();
    EXPECT_EQ(Program(), UpdateResult::Succeeded);
    EXPECT_THAT(progress.positions, ElementsAre(0, 1, 2, 3, 0, 1, 2, 3));
    EXPECT_TRUE(FlashMatchesImage());
}

TEST_F(UpdateTest, WithoutAFileAndNoneOpenedNothingIsSent) {
    Start({}, nullptr);
    // Moves the bar away from 0, so that finding it at 0 below shows that the run reset it.
    progress.SetPosition(5);
    int opened = 0;
    // The comma counts the call and then returns false. The run must ask once and give up.
    const auto result = RunProgramming(session, progress, [&] { return ++opened, false; });
    EXPECT_EQ(result, UpdateResult::NoFileLoaded);
    EXPECT_EQ(opened, 1);
    EXPECT_THAT(sim->log.lines, ElementsAre("", ""));
    EXPECT_EQ(progress.Position(), 0);
    EXPECT_THAT(sim->Sent(), IsEmpty());
}

TEST_F(UpdateTest, WithoutAFileTheOpenCommandsLinesComeBeforeTheRun) {
    Start({}, nullptr);
    TempDir dir;
    const auto file = platform::Utf8FromPath(dir.Write("update.mot", THREE_BLOCKS));
    const auto result =
        RunProgramming(session, progress,
                       [&] { return OpenFlashFile(session.file, session.log, file, progress); });
    EXPECT_EQ(result, UpdateResult::Succeeded);
    EXPECT_THAT(std::vector(sim->log.lines.begin(), sim->log.lines.begin() + 6),
                ElementsAre("", "", "Opening " + file, "File is OK", "Ready to upload to module",
                            "Checking for hardware: NQ480 V1.0"));
    // Set by the opening, which counts the blocks that are not blank.
    EXPECT_EQ(progress.Maximum(), 3);
    EXPECT_TRUE(FlashMatchesImage());
}

TEST_F(UpdateTest, CheckConnectionIdentifiesAndSendsNothingElse) {
    Start();
    EXPECT_EQ(CheckConnection(session), UpdateResult::Succeeded);
    EXPECT_EQ(sim->log.lines, OPENING);
    // One request, so the module is neither erased nor restarted by a check.
    EXPECT_EQ(sim->module.RequestCount(), 1);
    EXPECT_THAT(progress.positions, IsEmpty());
}

TEST_F(UpdateTest, CheckConnectionReportsAMissingModule) {
    Start({.faults = {.identificationMismatch = true}});
    EXPECT_EQ(CheckConnection(session), UpdateResult::Failed);
    EXPECT_THAT(
        sim->log.lines,
        ElementsAre("", "", "Checking for hardware: NQ480 V1.0", "This module is not compatible",
                    "Unable to find the module", "Check wiring and port configuration"));
}

TEST_F(UpdateTest, NeitherOperationStartsWhileARunIsInProgress) {
    EventAtWait pump;
    Start({.pump = &pump});
    std::vector<UpdateResult> refused;
    // The first wait is for the identify, the second for the erase.
    pump.atWait = 3;  // waiting for the first block's reply
    pump.event = [&] {
        // Called from inside the running Program(), as a click handled during a wait would be. It
        // gets the same progress object, so a refused call that touched the bar would show below.
        refused.push_back(RunProgramming(session, progress, [] { return false; }));
        refused.push_back(CheckConnection(session));
    };
    EXPECT_EQ(Program(), UpdateResult::Succeeded);
    EXPECT_THAT(refused, ElementsAre(UpdateResult::AlreadyRunning, UpdateResult::AlreadyRunning));
    // The same lines and positions as in a clean run: the refused calls leave no trace in either.
    EXPECT_EQ(sim->log.lines,
              Lines({"Erasing module", "Erased OK", "Programming...", "Verifying data",
                     "Programming completed successfully", "Rebooting module..."}));
    EXPECT_THAT(progress.positions, ElementsAre(0, 1, 2, 3, 0, 1, 2, 3));
}

// A stop ends the run after the transaction in hand as a failure at that point of the run would:
// its lines are those the run logs when that step fails, and the module is restarted.
struct StopCase {
    const char* name;
    int atWait;                      // the wait for a reply during which the stop comes
    std::vector<std::string> lines;  // after "Correct module identified"
    std::vector<int> positions;
    RunStage stage;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class UpdateStops : public UpdateTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(UpdateStops, EndTheRunAsAFailureOfTheStepInHandAndRestart) {
    EventAtWait pump;
    Start({.pump = &pump});
    // For three blocks the waits are 1 for the identify, 2 for the erase, 3 to 5 for programming
    // and 6 to 8 for verifying.
    pump.atWait = GetParam().atWait;
    // Requested while the reply is still awaited. That transaction is completed first, which is
    // why the bar moves for the block in hand.
    pump.event = [this] { session.stop.Request(); };
    EXPECT_EQ(Program(), UpdateResult::Failed);
    EXPECT_EQ(sim->log.lines, Lines(GetParam().lines));
    EXPECT_EQ(progress.positions, GetParam().positions);
    EXPECT_EQ(sim->module.RestartCount(), 1);
    EXPECT_THAT(observer.ends, ElementsAre(GetParam().stage));
    EXPECT_TRUE(observer.stopped);

    // The request was spent on that run.
    sim->log.lines.clear();
    // A request left standing would end this run before it began. The pump does not fire again, as
    // its count is already past atWait.
    EXPECT_EQ(Program(), UpdateResult::Succeeded);
}

// The stop is logged like a failure of the current pass: "Programming aborted" until that pass is
// over, "Verify failed" in the verify pass. The stage names the last step the run had reached.
INSTANTIATE_TEST_SUITE_P(
    AtEachStep, UpdateStops,
    ::testing::Values(
        StopCase{"DuringTheIdentify",
                 1,
                 {"Programming aborted", "Attempting to recover..", "Rebooting module..."},
                 {0},
                 RunStage::Identified},
        StopCase{"DuringTheProgrammingPass",
                 4,  // waiting for the second block's reply
                 {"Erasing module", "Erased OK", "Programming...", "Programming aborted",
                  "Attempting to recover..", "Rebooting module..."},
                 {0, 1, 2},
                 RunStage::Programming},
        StopCase{"DuringTheVerifyPass",
                 7,  // waiting for the second block's verify reply
                 {"Erasing module", "Erased OK", "Programming...", "Verifying data",
                  "Verify failed", "Attempting to recover..", "Rebooting module..."},
                 {0, 1, 2, 3, 0, 1, 2},
                 RunStage::Verifying}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateTest, AStopBeforeTheRunKeepsItFromLoggingOrTalkingToTheModule) {
    Start();
    // No run is in progress yet, so the request waits in the session for the next one.
    session.stop.Request();
    EXPECT_EQ(Program(), UpdateResult::Failed);
    EXPECT_THAT(sim->log.lines, IsEmpty());
    EXPECT_THAT(sim->Sent(), IsEmpty());
    // The observer is told of the end even when the run did nothing, so a caller waiting for
    // RunEnded gets it here too.
    EXPECT_THAT(observer.ends, ElementsAre(RunStage::NotIdentified));
    EXPECT_TRUE(observer.stopped);
}

// ---- Verify alone ---------------------------------------------------------------------------

TEST_F(UpdateTest, VerifyOnAProgrammedModuleChangesNothingAndSucceeds) {
    Start();
    ASSERT_EQ(Program(), UpdateResult::Succeeded);
    const int requestsBefore = sim->module.RequestCount();
    sim->log.lines.clear();
    progress.positions.clear();
    // Clears the passes and ends of the programming run, so that the lists below belong to the
    // verify run.
    observer = {};

    EXPECT_EQ(Verify(), UpdateResult::Succeeded);
    EXPECT_EQ(sim->log.lines, Lines({"Verifying data", "Rebooting module..."}));
    EXPECT_THAT(progress.positions, ElementsAre(0, 1, 2, 3));
    // Identify, one verify request per block, restart: nothing erased or programmed.
    EXPECT_EQ(sim->module.RequestCount() - requestsBefore, 5);
    // One from the verify pass of the programming run and one from this run.
    EXPECT_EQ(Requests(VERIFY_BLOCK, LAST_BLOCK), 2);
    EXPECT_THAT(observer.passes, ElementsAre(Pass::Verify));
    EXPECT_THAT(observer.ends, ElementsAre(RunStage::Completed));
}

TEST_F(UpdateTest, VerifyOnAnErasedModuleNamesEveryBlockThatDiffers) {
    Start();
    EXPECT_EQ(Verify(), UpdateResult::Failed);
    std::vector<std::string> lines{"Verifying data"};
    // Three blocks with six attempts each. A verify run does not add the further "Verify failed"
    // that a programming run logs when its pass fails.
    lines.insert(lines.end(), 18, "Verify failed");
    lines.push_back("Rebooting module...");
    EXPECT_EQ(sim->log.lines, Lines(lines));
    // Unlike the pass in a programming run, which ends at the first block that differs, this one
    // goes on and reports them all.
    EXPECT_THAT(observer.failures, ElementsAre("verify block 0, 1 of 3: status 11 after 6",
                                               "verify block 64, 2 of 3: status 11 after 6",
                                               "verify block " + std::to_string(LAST_BLOCK) +
                                                   ", 3 of 3: status 11 after 6"));
    EXPECT_THAT(progress.positions, ElementsAre(0, 1, 2, 3));
    // Five for each of the three blocks.
    EXPECT_EQ(observer.retries, 15);
    EXPECT_THAT(observer.ends, ElementsAre(RunStage::Verifying));
    Image erased;
    erased.fill(ERASED_BYTE);
    // The verify run must leave the module as it found it.
    EXPECT_TRUE(sim->module.Flash() == erased);
}

TEST_F(UpdateTest, AStopEndsAVerifyRunQuietlyAndRestarts) {
    EventAtWait pump;
    Start({.pump = &pump});
    // Wait 1 is the identify and wait 2 the first attempt, so the stop leaves four attempts of
    // this block unused.
    pump.atWait = 3;  // the erased module fails the first block: its second verify attempt
    pump.event = [this] { session.stop.Request(); };
    EXPECT_EQ(Verify(), UpdateResult::Failed);
    // Two attempts, two lines, and then the restart: a stopped verify run logs no "Attempting to
    // recover..".
    EXPECT_EQ(sim->log.lines, Lines({"Verifying data", "Verify failed", "Verify failed",
                                     "Rebooting module..."}));
    EXPECT_EQ(Requests(VERIFY_BLOCK, LAST_BLOCK), 0);
    EXPECT_EQ(sim->module.RestartCount(), 1);
    EXPECT_THAT(observer.ends, ElementsAre(RunStage::Verifying));
    EXPECT_TRUE(observer.stopped);
}

TEST_F(UpdateTest, AVerifyRunEndsAtTheFirstBlockThatGetsNoReplyAtAll) {
    // The erased module answers the identify and the first block's six requests, then is gone.
    Start({.faults = {.goneAfter = 7}});
    EXPECT_EQ(Verify(), UpdateResult::Failed);
    std::vector<std::string> lines{"Verifying data"};
    lines.insert(lines.end(), 6, "Verify failed");
    // Six attempts for block 64 time out, and so does the restart, which is still sent.
    lines.insert(lines.end(), 6 + 1, "Timed out waiting for response");  // block 64, restart
    EXPECT_EQ(sim->log.lines, Lines(lines));
    // Status -1 stands for no reply at all. A block that is answered and differs lets the run go
    // on, a block without any answer ends it.
    EXPECT_THAT(observer.failures, ElementsAre("verify block 0, 1 of 3: status 11 after 6",
                                               "verify block 64, 2 of 3: status -1 after 6"));
    EXPECT_EQ(Requests(VERIFY_BLOCK, LAST_BLOCK), 0);
    EXPECT_THAT(observer.ends, ElementsAre(RunStage::Verifying));
    EXPECT_FALSE(observer.stopped);
}

TEST_F(UpdateTest, VerifyWithoutAFileSendsNothing) {
    // With no file there is nothing to compare with, so the run must end before the identify.
    Start({}, nullptr);
    EXPECT_EQ(Verify(), UpdateResult::NoFileLoaded);
    EXPECT_THAT(sim->Sent(), IsEmpty());
}

// ---- Several modules at once, one session each -------------------------------------------------

// Runs `event` during the first wait for a reply.
class EventAtFirstWait : public EventAtWait {
public:
    explicit EventAtFirstWait(std::function<void()> firstEvent) {
        // Set before the pump is handed to a link, so the first wait already finds both in place.
        atWait = 1;
        event = std::move(firstEvent);
    }
};

class SeveralModules : public ::testing::Test {
protected:
    struct Module {
        // Declared before the link for the same reason as in UpdateTest: the link is destroyed
        // first and still needs the session's log.
        UpdateSession session;
        std::unique_ptr<SimulatedLink> sim;
        TracedProgress progress;
        RecordingObserver observer;
        // Starts as a failure, so a run that never took place cannot pass for a success.
        UpdateResult result = UpdateResult::Failed;
    };

    void Start(std::vector<LinkSetup> setups) {
        for (LinkSetup& setup : setups) {
            // Held by pointer, because the link keeps the address of the session, which must not
            // move when the vector grows.
            auto module = std::make_unique<Module>();
            module->sim = std::make_unique<SimulatedLink>(std::move(setup), &module->session);
            ASSERT_EQ(ParseSRecords(THREE_BLOCKS, module->session.file.FlashImage), 1);
            module->session.file.FileText = THREE_BLOCKS;
            module->sim->log.lines.clear();
            modules.push_back(std::move(module));
        }
    }

    void ProgramAll() {
        RunAtOnce(modules.size(), [this](size_t at) {
            // A run uses the session, bar and observer of its own index, and stores its result
            // there, so the runs share nothing through this fixture.
            Module& module = *modules[at];
            module.result = RunProgramming(module.session, module.progress, {}, &module.observer);
        });
    }

    Module& At(size_t at) { return *modules[at]; }
    bool Programmed(size_t at) {
        return At(at).sim->module.Flash() == At(at).session.file.FlashImage;
    }

    std::vector<std::unique_ptr<Module>> modules;
};

TEST_F(SeveralModules, ASilentModuleFailsOnlyItselfAndEachLogHoldsOnlyItsOwnLines) {
    // The first module's first wait lasts until the third module has begun its run: were the
    // runs one after another, it would never see that.
    std::atomic<bool> thirdBegan{false};
    bool overlapped = false;
    EventAtFirstWait waitForTheThird([&] {
        // Bounds the wait: if the runs came one after another, the first would give up after 20
        // seconds and leave `overlapped` false, and the test would fail instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!thirdBegan && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A plain bool is enough here: it is written in the first module's run and read after
        // ProgramAll has returned.
        overlapped = thirdBegan;
    });
    EventAtFirstWait thirdBegins([&] { thirdBegan = true; });
    // The silent module sits between the other two, so a failure that spread to its neighbours
    // would show on either side.
    Start({{.pump = &waitForTheThird}, {.faults = {.silent = true}}, {.pump = &thirdBegins}});

    ProgramAll();

    EXPECT_TRUE(overlapped);
    EXPECT_EQ(At(0).result, UpdateResult::Succeeded);
    EXPECT_EQ(At(1).result, UpdateResult::Failed);
    EXPECT_EQ(At(2).result, UpdateResult::Succeeded);
    EXPECT_TRUE(Programmed(0));
    EXPECT_TRUE(Programmed(2));
    // Both have the same file and a sound module, so a line that strayed from one log into another
    // would make them differ.
    EXPECT_EQ(At(0).sim->log.lines, At(2).sim->log.lines);
    EXPECT_EQ(At(0).sim->log.lines.back(), "Rebooting module...");
    EXPECT_EQ(At(1).sim->log.lines,
              (std::vector<std::string>{"", "", "Checking for hardware: NQ480 V1.0",
                                        "Timed out waiting for response",
                                        "Unable to find the module",
                                        "Check wiring and port configuration"}));
    EXPECT_EQ(At(0).progress.positions, At(2).progress.positions);
}

TEST_F(SeveralModules, AStopStopsOnlyItsOwnSession) {
    EventAtWait stopsTheSecond;
    stopsTheSecond.atWait = 4;  // waiting for the second block's reply
    Start({{}, {.pump = &stopsTheSecond}, {}});
    // Set after Start, because At(1) does not exist before. The link already holds the pump's
    // address, and the event is first looked at during a wait.
    stopsTheSecond.event = [this] { At(1).session.stop.Request(); };

    ProgramAll();

    EXPECT_EQ(At(0).result, UpdateResult::Succeeded);
    // The stop comes in the programming pass, so the run ends as a failure, though the module
    // itself answers correctly.
    EXPECT_EQ(At(1).result, UpdateResult::Failed);
    EXPECT_EQ(At(2).result, UpdateResult::Succeeded);
    EXPECT_TRUE(At(1).observer.stopped);
    EXPECT_FALSE(At(0).observer.stopped);
    EXPECT_FALSE(At(2).observer.stopped);
    // A stopped run restarts its module, as in the tests with a single one.
    EXPECT_EQ(At(1).sim->module.RestartCount(), 1);
    EXPECT_TRUE(Programmed(0));
    EXPECT_TRUE(Programmed(2));
}

}  // namespace
}  // namespace nq480::test
