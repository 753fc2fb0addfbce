// The module link against a simulated module: what each command sends, returns and logs, and
// how it behaves when ports, replies or the module misbehave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "LinkFixture.h"

// Counts the allocations this thread makes while a test asks for it.
namespace {
thread_local bool countingAllocations = false;
thread_local int allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (countingAllocations) ++allocations;
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace nq480::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string ACK = "90 3C 40";

Block SampleBlock() {
    Block block;
    for (int i = 0; i < BLOCK_SIZE; ++i) block[i] = static_cast<uint8_t>(0x5A + 37 * i);
    return block;
}

std::string Request(const Payload& payload) { return Hex(FramePacket(payload.View()).View()); }

TEST(ProgrammerPorts, OpensThePortsTheSettingsNameAndClosesThemInOrder) {
    std::vector<std::string> lines;
    {
        SimulatedLink sim({.midi = {.inputNames = {"In A", "In B"},
                                    .outputNames = {"Out A", "Out B"},
                                    .moduleInput = 1,
                                    .moduleOutput = 1},
                           .settings = {{"OutPort", 1}, {"InPort", 1}}});
        EXPECT_TRUE(sim.link->Identify("NQ480 V1.0"));
        sim.session.CloseLink();
        lines = sim.log.lines;
    }
    EXPECT_THAT(
        lines, ElementsAre("Opened Out B for output.", "Opened In B for input.",
                           "Correct module identified", "Closed input port", "Closed output port"));
}

struct OpenCase {
    const char* name;
    LoopbackOptions midi;
    std::vector<std::string> lines;  // opening, then closing
};

// Names the case in test listings, in place of its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class ProgrammerOpening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ProgrammerOpening, LogsEachPortsOutcome) {
    SimulatedLink sim({.midi = GetParam().midi});
    sim.session.CloseLink();
    EXPECT_EQ(sim.log.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammerOpening,
    ::testing::Values(OpenCase{"OutputRefused",
                               {.refusedOutputs = {0}},
                               {"Failed to open output port", "Opened NQ480 MIDI In for input.",
                                "Closed input port"}},
                      OpenCase{"InputRefused",
                               {.refusedInputs = {0}},
                               {"Opened NQ480 MIDI Out for output.", "Failed to open input port",
                                "Closed output port"}},
                      OpenCase{"NumberBeyondTheList",
                               {.inputNames = {}, .outputNames = {}},
                               {"Failed to open output port", "Failed to open input port"}},
                      // A system that cannot name its device still opens it.
                      OpenCase{"NamesUnavailable",
                               {.namesUnavailable = true},
                               {"Opened  for output.", "Opened  for input.", "Closed input port",
                                "Closed output port"}}),
    [](const auto& info) { return info.param.name; });

// Port choices stored with the device's name, after the devices were renumbered. The module's
// ports are the second of each kind.
struct RememberedCase {
    const char* name;
    std::map<std::string, int32_t> numbers;
    std::map<std::string, std::string> names;
    std::vector<std::string> lines;
    std::optional<bool> identified;  // whether the module answers on what was opened
};

void PrintTo(const RememberedCase& c, std::ostream* os) { *os << c.name; }

class ProgrammerRememberedPorts : public ::testing::TestWithParam<RememberedCase> {};

TEST_P(ProgrammerRememberedPorts, OpenTheNamedDeviceWhereverItIsNow) {
    const RememberedCase& c = GetParam();
    SimulatedLink sim({.midi = {.inputNames = {"Keyboard In", "NQ480 In"},
                                .outputNames = {"Keyboard Out", "NQ480 Out"},
                                .moduleInput = 1,
                                .moduleOutput = 1},
                       .settings = c.numbers,
                       .stringSettings = c.names});
    EXPECT_EQ(sim.log.lines, c.lines);
    // Opening the link writes nothing: ports are stored where the user stores them.
    EXPECT_EQ(sim.settings.integers, c.numbers) << "the numbers are only read";
    EXPECT_EQ(sim.settings.strings, c.names) << "the names are only read";
    if (c.identified) {
        EXPECT_EQ(sim.link->Identify("NQ480 V1.0"), *c.identified);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammerRememberedPorts,
    ::testing::Values(
        RememberedCase{"NamesAgreeWithNumbers",
                       {{"OutPort", 1}, {"InPort", 1}},
                       {{"OutPortName", "NQ480 Out"}, {"InPortName", "NQ480 In"}},
                       {"Opened NQ480 Out for output.", "Opened NQ480 In for input."},
                       true},
        RememberedCase{"RenumberedDevicesAreFoundByName",
                       {{"OutPort", 0}, {"InPort", 0}},
                       {{"OutPortName", "NQ480 Out"}, {"InPortName", "NQ480 In"}},
                       {"Opened NQ480 Out for output.", "Opened NQ480 In for input."},
                       true},
        // The device now at the stored number is another one: nothing is opened.
        RememberedCase{"AbsentDevicesOpenNothing",
                       {{"OutPort", 1}, {"InPort", 1}},
                       {{"OutPortName", "NQ480 Out (unplugged)"}, {"InPortName", "NQ480"}},
                       {"Failed to open output port", "Failed to open input port"},
                       false},
        RememberedCase{"OnlyOneNameStored",
                       {{"OutPort", 1}},
                       {{"InPortName", "NQ480 In"}},
                       {"Opened NQ480 Out for output.", "Opened NQ480 In for input."},
                       true},
        // Settings from before names were stored: the numbers alone, as always.
        RememberedCase{"NoNamesStored",
                       {{"OutPort", 0}, {"InPort", 1}},
                       {},
                       {"Opened Keyboard Out for output.", "Opened NQ480 In for input."},
                       std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A MIDI system renamed the module's devices: JACK gave its client a "-NN" of its own, ALSA new
// client and port numbers. The device is found without them; the stored name stays as it is.
struct RenamedCase {
    const char* name;
    std::vector<std::string> outputs;  // the module's output is the last
    std::string storedName;
    std::vector<std::string> lines;
};

void PrintTo(const RenamedCase& c, std::ostream* os) { *os << c.name; }

class ProgrammerRenamedPorts : public ::testing::TestWithParam<RenamedCase> {};

TEST_P(ProgrammerRenamedPorts, AreFoundWithoutTheirInstanceNumbersOrNotAtAll) {
    const RenamedCase& c = GetParam();
    SimulatedLink sim({.midi = {.inputNames = {"NQ480 In"},
                                .outputNames = c.outputs,
                                .moduleOutput = static_cast<int>(c.outputs.size()) - 1},
                       .settings = {{"OutPort", 0}, {"InPort", 0}},
                       .stringSettings = {{"OutPortName", c.storedName}}});
    EXPECT_EQ(sim.log.lines, c.lines);
    EXPECT_EQ(sim.settings.strings.at("OutPortName"), c.storedName) << "the name is only read";
    EXPECT_EQ(sim.settings.integers.at("OutPort"), 0) << "the number is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammerRenamedPorts,
    ::testing::Values(
        RenamedCase{"JackClientSuffix",
                    {"keyboard:out", "nq480-sim-02:NQ480"},
                    "nq480-sim:NQ480",
                    {"Opened nq480-sim-02:NQ480 for output.", "Opened NQ480 In for input."}},
        RenamedCase{"AlsaClientAndPortNumbers",
                    {"Midi Through:Midi Through Port-0 14:0", "NQ480:NQ480 MIDI 1 24:0"},
                    "NQ480:NQ480 MIDI 1 20:0",
                    {"Opened NQ480:NQ480 MIDI 1 24:0 for output.", "Opened NQ480 In for input."}},
        // Two instances of the device: either may be the module, so neither is opened.
        RenamedCase{"TwoInstancesOpenNothing",
                    {"nq480-sim-01:NQ480", "nq480-sim-02:NQ480"},
                    "nq480-sim:NQ480",
                    {"Failed to open output port", "Opened NQ480 In for input."}},
        // A port's own "-01" is part of its name.
        RenamedCase{"PortNumbersAreNames",
                    {"keyboard:out", "synth:Out-02"},
                    "synth:Out-01",
                    {"Failed to open output port", "Opened NQ480 In for input."}}),
    [](const auto& info) { return info.param.name; });

class ProgrammerCommands : public ::testing::Test {
protected:
    void SetUp() override { sim.log.lines.clear(); }
    SimulatedLink sim;
};

TEST_F(ProgrammerCommands, IdentifyEraseAndRestartLogTheirReplyAndAcknowledgeIt) {
    EXPECT_TRUE(sim.link->Identify("NQ480 V1.0"));
    EXPECT_FALSE(sim.link->Identify("NQ480 V2.0"));
    EXPECT_TRUE(sim.link->Erase());
    sim.link->Restart();
    EXPECT_THAT(sim.log.lines,
                ElementsAre("Correct module identified", "This module is not compatible",
                            "Erased OK", "Rebooting module..."));
    EXPECT_THAT(sim.Sent(),
                ElementsAre(Request(IdentifyPayload("NQ480 V1.0")), ACK,
                            Request(IdentifyPayload("NQ480 V2.0")), ACK, Request(ErasePayload()),
                            ACK, Request(RestartPayload()), ACK));
    EXPECT_EQ(sim.module.RestartCount(), 1);
}

TEST_F(ProgrammerCommands, BlocksProgramAndVerifyQuietlyAndReportAnythingElse) {
    const Block block = SampleBlock();
    EXPECT_EQ(sim.link->VerifyBlock(64, block), 11);
    EXPECT_EQ(sim.link->ProgramBlock(64, block), STATUS_PROGRAMMED);
    EXPECT_EQ(sim.link->VerifyBlock(64, block), STATUS_VERIFIED);
    EXPECT_EQ(sim.link->ProgramBlock(64, block), STATUS_ALREADY_PROGRAMMED);
    EXPECT_THAT(sim.log.lines, ElementsAre("Verify failed", "Memory already programmed"));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), sim.module.Flash().begin() + 64));
    EXPECT_THAT(sim.Sent(), ElementsAre(Request(BlockPayload(VERIFY_BLOCK, 64, block)), ACK,
                                        Request(BlockPayload(PROGRAM_BLOCK, 64, block)), ACK,
                                        Request(BlockPayload(VERIFY_BLOCK, 64, block)), ACK,
                                        Request(BlockPayload(PROGRAM_BLOCK, 64, block)), ACK));
}

TEST_F(ProgrammerCommands, AnAddressPastTheImageSucceedsWithoutSendingButTheLastBlockIsSent) {
    EXPECT_EQ(sim.link->ProgramBlock(FLASH_SIZE, SampleBlock()), STATUS_PROGRAMMED);
    EXPECT_EQ(sim.link->VerifyBlock(FLASH_SIZE, SampleBlock()), STATUS_VERIFIED);
    EXPECT_THAT(sim.Sent(), IsEmpty());
    EXPECT_EQ(sim.link->ProgramBlock(FLASH_SIZE - BLOCK_SIZE, SampleBlock()), STATUS_PROGRAMMED);
    EXPECT_EQ(sim.link->VerifyBlock(FLASH_SIZE - BLOCK_SIZE, SampleBlock()), STATUS_VERIFIED);
    EXPECT_EQ(sim.Sent().size(), 4u);
    EXPECT_THAT(sim.log.lines, IsEmpty());
}

struct ReplyCase {
    const char* name;
    Command command;
    int reply;
    std::vector<std::string> lines;
};

// Names the case in test listings, in place of its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ProgrammerReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ProgrammerReplies, BlockCommandsReturnTheStatusAndLogAllButSuccess) {
    const auto& param = GetParam();
    SimulatedLink sim({.faults = {.scripted = {{param.command, 32, param.reply, 1}}}});
    sim.log.lines.clear();
    const int32_t status = param.command == PROGRAM_BLOCK
                               ? sim.link->ProgramBlock(32, SampleBlock())
                               : sim.link->VerifyBlock(32, SampleBlock());
    // A status that answers another kind of request is no answer to this one.
    const bool answers = CanAnswer(param.command, param.reply);
    EXPECT_EQ(status, answers ? param.reply : NO_REPLY);
    EXPECT_EQ(sim.log.lines, param.lines);
    EXPECT_EQ(sim.Sent().back() == ACK, answers);
    EXPECT_EQ(sim.link->OutOfStepReplies(), answers ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammerReplies,
    ::testing::Values(ReplyCase{"Programmed", PROGRAM_BLOCK, 8, {}},
                      ReplyCase{"ProgramFailed", PROGRAM_BLOCK, 9, {"Program failed"}},
                      ReplyCase{"Verified", VERIFY_BLOCK, 10, {}},
                      ReplyCase{"ProgramVerifiedIsNoAnswer", PROGRAM_BLOCK, 10,
                               {"Timed out waiting for response"}},
                      ReplyCase{"ProgrammedIncorrectly", VERIFY_BLOCK, 12, {"Programmed incorrectly"}},
                      ReplyCase{"VerifyFailed", VERIFY_BLOCK, 11, {"Verify failed"}},
                      ReplyCase{"OutOfTable", VERIFY_BLOCK, 20, {"Incorrect response from module"}},
                      ReplyCase{
                          "HighestStatus", PROGRAM_BLOCK, 127, {"Incorrect response from module"}}),
    [](const auto& info) { return info.param.name; });

TEST(ProgrammerFailures, WithoutAnOutputPortEveryCommandLogsOnlyPortNotOpen) {
    SimulatedLink sim({.midi = {.refusedOutputs = {0}}});
    sim.log.lines.clear();
    EXPECT_FALSE(sim.link->Identify("NQ480 V1.0"));
    EXPECT_FALSE(sim.link->Erase());
    EXPECT_EQ(sim.link->ProgramBlock(0, SampleBlock()), NO_REPLY);
    EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), NO_REPLY);
    sim.link->Restart();
    EXPECT_EQ(sim.log.lines, std::vector<std::string>(5, "Port not open"));
    EXPECT_THAT(sim.Sent(), IsEmpty());
}

// What the MIDI layer may fail at after a port opened, step by step, and the one line each
// failure gives.
struct InputSetUpCase {
    const char* name;
    InputSetUp failure;
    const char* line;
};

void PrintTo(const InputSetUpCase& c, std::ostream* os) { *os << c.name; }

class ProgrammerInputSetUp : public ::testing::TestWithParam<InputSetUpCase> {};

TEST_P(ProgrammerInputSetUp, AFailedStepIsLoggedAndLeavesTheLinkWithoutAnInputPort) {
    SimulatedLink sim({.midi = {.inputSetUp = GetParam().failure}});
    EXPECT_THAT(sim.log.lines, ElementsAre("Opened NQ480 MIDI Out for output.",
                                           "Opened NQ480 MIDI In for input.", GetParam().line));
    // The port was closed: the module's input opens once at a time, and opens again now.
    EXPECT_TRUE(sim.midi.OpenInput(0, [](std::span<const uint8_t>) {}));
    sim.log.lines.clear();
    sim.session.CloseLink();
    EXPECT_THAT(sim.log.lines, ElementsAre("Closed output port"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ProgrammerInputSetUp,
    ::testing::Values(
        InputSetUpCase{"HeaderNotPrepared", InputSetUp::HeaderNotPrepared, "Unable to prepare header"},
        InputSetUpCase{"BufferNotAdded", InputSetUp::BufferNotAdded, "Unable to add buffer"},
        InputSetUpCase{"HandlerNotStarted", InputSetUp::HandlerNotStarted, "Unable to start handler"}),
    [](const auto& info) { return info.param.name; });

struct SendCase {
    const char* name;
    LoopbackOptions midi;
    ModuleFaults faults;
    const char* line;
    bool reachedModule;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class ProgrammerSend : public ::testing::TestWithParam<SendCase> {};

// The transaction ends with its one line, unacknowledged, within its one deadline, however long
// the port holds the request: a driver that never lets go must not hold the run.
TEST_P(ProgrammerSend, AFailedSendIsLoggedWithItsLineAndEndsTheTransaction) {
    SimulatedLink sim({.faults = GetParam().faults, .midi = GetParam().midi});
    sim.log.lines.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim.link->Erase());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              REPLY_TIME_LIMIT + std::chrono::milliseconds(300));
    EXPECT_THAT(sim.log.lines, ElementsAre(GetParam().line));
    // No acknowledgement follows the request.
    EXPECT_EQ(sim.Sent().size(), GetParam().reachedModule ? 1u : 0u);
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Failures, ProgrammerSend,
    ::testing::Values(
        SendCase{"HeaderNotPrepared",
                 {.sendResult = SendResult::HeaderNotPrepared},
                 {},
                 "Unable to prepare header",
                 false},
        SendCase{"RefusedWithItsReason",
                 {.sendResult = SendResult::Refused, .sendError = "MIDI device unplugged"},
                 {},
                 "MIDI device unplugged",
                 false},
        // The module answers at once, but the port lets go of the request only after the
        // deadline: the send failed, and the answer is not taken.
        SendCase{"HeldPastTheDeadline",
                 {.sendTime = REPLY_TIME_LIMIT + milliseconds(100)},
                 {},
                 "Failed to send packet",
                 true},
        SendCase{"HeldForFiveSeconds",
                 {.sendTime = milliseconds(5000)},
                 {},
                 "Failed to send packet",
                 true},
        // A slow send leaves the reply wait only the rest of the deadline: after 1500 ms of
        // sending, an answer 2300 ms after the request arrived comes too late, though it is
        // within 2000 ms of the send's end.
        SendCase{"SlowSendShortensTheReplyWait",
                 {.sendTime = milliseconds(1500)},
                 {.replyDelay = milliseconds(2300)},
                 "Timed out waiting for response",
                 true}),
    [](const auto& info) { return info.param.name; });

// Costs one reply deadline.
TEST(ProgrammerFailures, WithoutAnInputPortTheRequestGoesOutAndTimesOutUnacknowledged) {
    SimulatedLink sim({.midi = {.refusedInputs = {0}}});
    sim.log.lines.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim.link->Erase());
    EXPECT_GE(std::chrono::steady_clock::now() - start, REPLY_TIME_LIMIT);
    EXPECT_THAT(sim.log.lines, ElementsAre("Timed out waiting for response"));
    EXPECT_THAT(sim.Sent(), ElementsAre(Request(ErasePayload())));
    EXPECT_EQ(sim.module.RequestCount(), 1);
}

// Costs one reply deadline: 0x80 reads as a negative status, which is no reply at all.
TEST(ProgrammerFailures, AReplyWithTheTopBitSetCountsAsNone) {
    SimulatedLink sim({.faults = {.scripted = {{PROGRAM_BLOCK, 0, 0x80, 1}}}});
    sim.log.lines.clear();
    EXPECT_EQ(sim.link->ProgramBlock(0, SampleBlock()), NO_REPLY);
    EXPECT_THAT(sim.log.lines, ElementsAre("Timed out waiting for response"));
    EXPECT_THAT(sim.Sent(), ElementsAre(Request(BlockPayload(PROGRAM_BLOCK, 0, SampleBlock()))));
}

// Costs one reply deadline and the half second until the late reply lands.
TEST(ProgrammerFailures, AReplyAfterTheDeadlineIsNotTakenForTheNextRequests) {
    // The delay keeps the real answer from overtaking a straggler taken by mistake.
    SimulatedLink sim({.faults = {.replyDelay = std::chrono::milliseconds(50),
                                  .scripted = {{VERIFY_BLOCK, 0, 10, 1}},
                                  .lateReplies = 1}});
    sim.log.lines.clear();
    EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), NO_REPLY);
    ASSERT_TRUE(sim.midi.WaitUntilIdle(LATE_REPLY_DELAY));
    EXPECT_EQ(sim.link->LastReplyStatus(), STATUS_VERIFIED);
    // The straggler says "verified"; the module's real answer to this request is "failed".
    EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), 11);
    EXPECT_THAT(sim.log.lines, ElementsAre("Timed out waiting for response", "Verify failed"));
    const auto verify = Request(BlockPayload(VERIFY_BLOCK, 0, SampleBlock()));
    EXPECT_THAT(sim.Sent(), ElementsAre(verify, verify, ACK));
}

TEST(ProgrammerFailures, OtherTrafficAroundTheRepliesIsIgnored) {
    // On the DIN wire each stray message arrives a little apart from the reply, so one taken
    // for a reply would be seen before the real reply overwrote it.
    SimulatedLink sim({.faults = {.noise = true, .dinWire = true}});
    sim.log.lines.clear();
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(sim.link->Identify("NQ480 V1.0"));
        EXPECT_TRUE(sim.link->Erase());
        EXPECT_EQ(sim.link->ProgramBlock(0, SampleBlock()), STATUS_PROGRAMMED);
        EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), STATUS_VERIFIED);
    }
    EXPECT_EQ(sim.log.lines.size(), 6u);
}

// A reply repeated by the interface reaches the link during a later request, where taken it
// would answer with another request's status.
TEST(ProgrammerFailures, ARepeatedReplyBeforeTheRequestCouldCrossTheWireIsDropped) {
    // 10 ms after its original the copy comes while the next 76-byte request is still on the
    // DIN wire (24.3 ms): its status could answer that request, its time cannot.
    SimulatedLink sim({.faults = {.dinWire = true, .duplicateAfter = std::chrono::milliseconds(10)}});
    Block other = SampleBlock();
    other[0] ^= 1;
    EXPECT_EQ(sim.link->ProgramBlock(0, SampleBlock()), STATUS_PROGRAMMED);
    EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), STATUS_VERIFIED);
    EXPECT_EQ(sim.link->VerifyBlock(0, other), STATUS_VERIFY_FAILED);
    EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), STATUS_VERIFIED);
    // Three copies meet a later request (the last comes after the last reply); on a busy
    // machine a late send lets one come between transactions instead, where the next send's
    // reset clears it.
    EXPECT_GT(sim.link->OutOfStepReplies(), 0);
    EXPECT_LE(sim.link->OutOfStepReplies(), 3);
}

TEST(ProgrammerFailures, ARepeatedReplyWhoseStatusCannotAnswerTheRequestIsDropped) {
    // On a wire that takes no time the module answers 30 ms late and each copy comes 10 ms into
    // the next request, always one of another kind.
    SimulatedLink sim({.faults = {.replyDelay = std::chrono::milliseconds(30),
                                  .duplicateAfter = std::chrono::milliseconds(10)}});
    sim.log.lines.clear();
    EXPECT_TRUE(sim.link->Identify("NQ480 V1.0"));
    EXPECT_TRUE(sim.link->Erase());
    EXPECT_EQ(sim.link->ProgramBlock(0, SampleBlock()), STATUS_PROGRAMMED);
    EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), STATUS_VERIFIED);
    sim.link->Restart();
    EXPECT_EQ(sim.link->LastReplyStatus(), STATUS_REBOOTING);
    EXPECT_THAT(sim.log.lines,
                ElementsAre("Correct module identified", "Erased OK", "Rebooting module..."));
    // Four copies meet a later request, unless a late send lets one come between them.
    EXPECT_GT(sim.link->OutOfStepReplies(), 0);
    EXPECT_LE(sim.link->OutOfStepReplies(), 4);
}

// One JACK period at 48 kHz: 512 frames.
constexpr std::chrono::microseconds JACK_PERIOD{10667};

// A copy of a reply says its request was answered more than once, so the answer taken may
// itself have been a stale copy. Wherever the copy comes, the answer it follows is put in doubt.
struct DoubtCase {
    const char* name;
    std::chrono::milliseconds copyAfter;
    std::chrono::microseconds deliveryPeriod;
    bool nextRequest;          // a second request goes out before the copy can come
    bool lastAnswerInDoubt;    // the copy followed the last answer rather than the one before
};

class ProgrammerDoubts : public ::testing::TestWithParam<DoubtCase> {};

TEST_P(ProgrammerDoubts, ACopyPutsTheAnswerItFollowsInDoubt) {
    const DoubtCase& c = GetParam();
    SimulatedLink sim({.faults = {.dinWire = true,
                                  .duplicateAfter = c.copyAfter,
                                  .duplicatedCommands = {VERIFY_BLOCK}},
                       .midi = {.deliveryPeriod = c.deliveryPeriod}});
    EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), STATUS_VERIFY_FAILED);
    if (c.nextRequest) EXPECT_EQ(sim.link->ProgramBlock(0, SampleBlock()), STATUS_PROGRAMMED);
    ASSERT_TRUE(sim.midi.WaitUntilIdle(std::chrono::seconds(3)));
    EXPECT_EQ(sim.link->DoubtedAnswers(), 1);
    EXPECT_EQ(sim.link->LastAnswerInDoubt(), c.lastAnswerInDoubt);
    EXPECT_TRUE(sim.link->CopiesSeen());
}

INSTANTIATE_TEST_SUITE_P(
    WhereTheCopyComes, ProgrammerDoubts,
    ::testing::Values(
        DoubtCase{"InTheSameDelivery", std::chrono::milliseconds(0), JACK_PERIOD, false, true},
        DoubtCase{"BetweenTransactions", std::chrono::milliseconds(40), {}, false, true},
        // 10 ms after its original the copy meets the next request still on the wire, and is
        // dropped as out of step: the answer before is the one in doubt.
        DoubtCase{"OutOfStepInTheNextRequest", std::chrono::milliseconds(10), {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgrammerDoubts, ModuleThatRepeatsNothingLeavesNoAnswerInDoubtAndNoPause) {
    SimulatedLink sim({.faults = {.dinWire = true}, .midi = {.deliveryPeriod = JACK_PERIOD}});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sim.link->VerifyBlock(0, SampleBlock()), 11);
    sim.link->Settle();
    EXPECT_EQ(sim.link->DoubtedAnswers(), 0);
    EXPECT_FALSE(sim.link->CopiesSeen());
    EXPECT_EQ(sim.link->CopyPause(), std::chrono::milliseconds(0));
}

// Once copies have been seen, each request waits until they stop coming: the first pauses take
// the longest a reply may, and time the copies, the later ones take what the copies took. Copies
// of the answer in hand then put nothing in doubt.
TEST(ProgrammerDoubts, AfterCopiesEachRequestWaitsForThemAndTheirOwnCopiesPutNothingInDoubt) {
    SimulatedLink sim({.faults = {.dinWire = true, .duplicateAfter = std::chrono::milliseconds(40)},
                       .midi = {.deliveryPeriod = JACK_PERIOD}});
    const Block programmed = SampleBlock();
    EXPECT_EQ(sim.link->ProgramBlock(0, programmed), STATUS_PROGRAMMED);
    Block other = programmed;
    other[0] ^= 1;
    const auto verifyBoth = [&] {
        EXPECT_EQ(sim.link->VerifyBlock(0, programmed), STATUS_VERIFIED);
        EXPECT_EQ(sim.link->VerifyBlock(0, other), STATUS_VERIFY_FAILED);
    };
    for (int i = 0; i < 3; ++i) verifyBoth();
    const int doubtedWhileLearning = sim.link->DoubtedAnswers();
    EXPECT_GT(doubtedWhileLearning, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) verifyBoth();
    const auto took = std::chrono::steady_clock::now() - start;
    sim.link->Settle();
    EXPECT_EQ(sim.link->DoubtedAnswers(), doubtedWhileLearning);
    EXPECT_FALSE(sim.link->LastAnswerInDoubt());
    // Each request waited for the copy of the answer before it, and a margin for its scatter.
    const auto pause = sim.link->CopyPause();
    EXPECT_GE(pause, std::chrono::milliseconds(40 + 25));
    EXPECT_GE(took, 6 * pause - 6 * JACK_PERIOD);
}

// A pump as a window would have one: it records what the link asks of it, and lets an "event"
// run during the wait.
class RecordingPump : public EventPump {
public:
    void WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) override {
        ++waits;
        if (duringWait) duringWait();
        quiet_.WaitUntil(done, deadline);
    }
    void Wake() override {
        ++wakes;
        quiet_.Wake();
    }
    void ProcessPendingEvents() override { ++pumped; }

    std::function<void()> duringWait;
    int waits = 0;
    std::atomic<int> wakes = 0;
    int pumped = 0;

private:
    QuietPump quiet_;
};

TEST(ProgrammerPump, TheWaitGoesThroughTheFrontEndsPumpAndTheReplyWakesIt) {
    RecordingPump pump;
    SimulatedLink sim({.pump = &pump});
    sim.link->PumpPendingEvents();
    EXPECT_TRUE(sim.link->Erase());
    EXPECT_EQ(pump.pumped, 1);
    EXPECT_EQ(pump.waits, 1);
    EXPECT_EQ(pump.wakes, 1);
}

TEST(ProgrammerPump, AnEventDuringTheWaitCannotStartASecondTransaction) {
    RecordingPump pump;
    SimulatedLink sim({.pump = &pump});
    bool busyDuringWait = false;
    int32_t nested = 0;
    pump.duringWait = [&] {
        busyDuringWait = sim.link->Busy();
        nested = sim.link->ProgramBlock(0, SampleBlock());
    };
    sim.log.lines.clear();
    EXPECT_TRUE(sim.link->Erase());
    EXPECT_TRUE(busyDuringWait);
    EXPECT_EQ(nested, NO_REPLY);
    EXPECT_FALSE(sim.link->Busy());
    EXPECT_THAT(sim.log.lines, ElementsAre("Module link is busy", "Erased OK"));
    EXPECT_THAT(sim.Sent(), ElementsAre(Request(ErasePayload()), ACK));
}

TEST(ProgrammerPump, OneReservationAtATime) {
    SimulatedLink sim;
    {
        LinkReservation first(*sim.link);
        LinkReservation second(*sim.link);
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
        EXPECT_TRUE(sim.link->Busy());
    }
    EXPECT_FALSE(sim.link->Busy());
    EXPECT_TRUE(LinkReservation(*sim.link));
}

// A MIDI system whose module answers "programmed" or "verified" at once, on the sending
// thread, and which allocates nothing while doing so.
class InstantModule : public MidiSystem {
public:
    int InputCount() override { return 1; }
    int OutputCount() override { return 1; }
    std::optional<std::string> InputName(int) override { return "instant"; }
    std::optional<std::string> OutputName(int) override { return "instant"; }
    std::unique_ptr<MidiOutput> OpenOutput(int) override { return std::make_unique<Output>(*this); }
    std::unique_ptr<MidiInput> OpenInput(int, MidiMessageHandler handler) override {
        handler_ = std::move(handler);
        return std::make_unique<MidiInput>();
    }
    // Its wire takes no time: the answer comes inside the send.
    std::chrono::microseconds WireByteTime() const override { return {}; }

private:
    struct Output : MidiOutput {
        explicit Output(InstantModule& module) : module(module) {}
        SendResult Send(std::span<const uint8_t> message, SendClock::time_point, std::string&) override {
            if (message.size() < 7) return SendResult::Sent;  // the acknowledgement
            std::array<uint8_t, 7> reply{0xF0, 0x00, 0x1F, 0x2F, 0x01, 0x00, 0xF7};
            reply[5] = message[6] == PROGRAM_BLOCK ? STATUS_PROGRAMMED : STATUS_VERIFIED;
            module.handler_(reply);
            return SendResult::Sent;
        }
        InstantModule& module;
    };
    MidiMessageHandler handler_;
};

TEST(ProgrammerTransactions, AllocateNothingOnTheWayToARecognisedReply) {
    InstantModule midi;
    MemorySettings settings;
    CapturedLog log;
    PROGLOW link(midi, settings, log);
    const Block block = SampleBlock();
    allocations = 0;
    countingAllocations = true;
    const int32_t programmed = link.ProgramBlock(0, block);
    const int32_t verified = link.VerifyBlock(0, block);
    countingAllocations = false;
    EXPECT_EQ(programmed, STATUS_PROGRAMMED);
    EXPECT_EQ(verified, STATUS_VERIFIED);
    EXPECT_EQ(allocations, 0);
}

// Records the traffic as hex lines, "out ..." and "in ...", in the order the link reports it.
class TrafficRecorder : public LinkObserver {
public:
    void Sent(std::span<const uint8_t> message) override { Add("out " + Hex(message)); }
    void Received(std::span<const uint8_t> message) override { Add("in  " + Hex(message)); }
    void Unsent(std::span<const uint8_t> message) override { Add("not " + Hex(message)); }
    std::vector<std::string> Lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void Add(std::string line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(ProgrammerObserver, SeesEveryRequestReplyAndStrayMessageUntilTakenOff) {
    SimulatedLink sim({.faults = {.noise = true}});
    TrafficRecorder recorder;
    sim.link->SetObserver(&recorder);
    EXPECT_TRUE(sim.link->Identify("NQ480 V1.0"));
    sim.link->SetObserver(nullptr);
    EXPECT_TRUE(sim.link->Erase());

    std::vector<std::string> sent;
    std::vector<std::string> received;
    for (const std::string& line : recorder.Lines()) (line.starts_with("out") ? sent : received).push_back(line);
    // Nothing of the erase, sent after the observer was taken off.
    EXPECT_THAT(sent, ElementsAre("out " + Request(IdentifyPayload("NQ480 V1.0")), "out " + ACK));
    // The module's reply and the noise it sends around it.
    EXPECT_THAT(received, ::testing::Contains("in  F0 00 1F 2F 01 02 F7"));
    EXPECT_GT(received.size(), 1u) << "the noise around the reply is missing";
}

// How the last transaction ended, as a restart report needs it, and what the observer hears of
// a message the port did not take (it is not counted as sent).
TEST(ProgrammerObserver, HearsOfWhatThePortDidNotTakeAndTheTransactionSaysHowItEnded) {
    struct Case {
        const char* name;
        LinkSetup setup;
        TransactionEnd end;
        bool unsent;
    };
    Case cases[] = {
        {"replied", {}, TransactionEnd::Replied, false},
        {"no reply", {.faults = {.silent = true}}, TransactionEnd::NoReply, false},
        {"refused by the port",
         {.midi = {.sendResult = SendResult::Refused, .sendError = "busy"}},
         TransactionEnd::NotSent, true},
        {"no output port", {.midi = {.refusedOutputs = {0}}}, TransactionEnd::NotSent, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedLink sim(std::move(c.setup));
        TrafficRecorder recorder;
        sim.link->SetObserver(&recorder);
        sim.link->Restart();
        sim.link->SetObserver(nullptr);
        EXPECT_EQ(sim.link->LastTransactionEnd(), c.end);
        const auto lines = recorder.Lines();
        EXPECT_EQ(std::ranges::count(lines, "not " + Request(RestartPayload())), c.unsent ? 1 : 0);
    }
}

TEST(ProgrammerLifetime, DestroyingABusyLinkStopsTheProcess) {
    EXPECT_DEATH(
        {
            SimulatedLink sim;
            sim.session.CloseLink();
            auto link = std::make_unique<PROGLOW>(sim.midi, sim.settings, sim.session.log);
            LinkReservation hold(*link);
            link.reset();
        },
        "destroyed while in use");
}

}  // namespace
}  // namespace nq480::test
