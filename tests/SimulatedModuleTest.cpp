// The simulated module on its own: its answers to each request, what it ignores, and the
// timing and faults it adds.
#include <gmock/gmock.h>
#include <algorithm>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "link/Packets.h"
#include "sim/SimulatedModule.h"

namespace nq480::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = SimulatedModule::Clock;

// Requests are stamped with T0 or a fixed offset from it, so the expected delays are exact sums
// and do not depend on how fast the test runs.
const Clock::time_point T0 = Clock::now();

std::vector<uint8_t> Framed(const Payload& payload) {
    const auto packet = FramePacket(payload.View());
    return {packet.View().begin(), packet.View().end()};
}

// The step of 9 is odd, so the 32 values of a block all differ and a shifted or swapped byte shows
// up. Sums wrap at 256: Pattern(0) ends with 9 * 31 = 279, stored as 23.
Block Pattern(uint8_t first) {
    Block block;
    for (int i = 0; i < BLOCK_SIZE; ++i) block[i] = static_cast<uint8_t>(first + 9 * i);
    return block;
}

std::vector<uint8_t> ProgramRequest(int32_t address, const Block& block) {
    return Framed(BlockPayload(PROGRAM_BLOCK, address, block));
}

// The status of the one reply the module sent, or -1 when it sent none.
int StatusOf(const std::vector<TimedMessage>& sent) {
    if (sent.empty()) return -1;
    // These are EXPECTs because an ASSERT needs a function that returns void. Bytes that hold no
    // status mark the test as failed and then also give -1.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), 7u);
    const auto status = ReplyStatusOf(sent[0].bytes);
    EXPECT_TRUE(status.has_value()) << Hex(sent[0].bytes);
    return status.value_or(-1);
}

std::vector<uint8_t> Corrupted(std::vector<uint8_t> message, size_t offset) {
    // Flipping the lowest bit keeps a data byte below 0x80, so the message is still well-formed
    // MIDI and just its length byte or checksum is wrong.
    message[offset] ^= 0x01;
    return message;
}

Payload ShortBlockPayload() {
    Payload payload = BlockPayload(PROGRAM_BLOCK, 0, Pattern(1));
    // The byte is dropped before framing, so the frame is built around the shorter payload. The
    // case therefore expects 6, the answer to a bad payload, and not 3, the answer to a bad frame.
    payload.count -= 1;
    return payload;
}

struct RequestCase {
    const char* name;
    std::vector<uint8_t> request;
    int status;
};

// Names the case in test listings, in place of its bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ModuleAnswers : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ModuleAnswers, EachRequestOnAFreshModule) {
    SimulatedModule module;
    EXPECT_EQ(StatusOf(module.Receive(GetParam().request, T0)), GetParam().status)
        << Hex(GetParam().request);
}

// A program address must be a multiple of 32 below FLASH_SIZE: 48 falls inside a block and
// FLASH_SIZE is the first address past the end, so both give 7. In the hand-written messages the
// length byte, payload and checksum add up to 0x7F, as in 02 + 05 + 00 + 00 + 78, so the unknown
// command gets 0 and not the 3 of a bad frame. In the 11-byte erase message, offset 5 is the
// length byte and offset 9 the checksum.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleAnswers,
    ::testing::Values(
        RequestCase{"Identify", Framed(IdentifyPayload("NQ480 V1.0")), 2},
        RequestCase{"IdentifyAnotherModule", Framed(IdentifyPayload("NQ480 V1.1")), 1},
        RequestCase{"IdentifyNoText", Framed(IdentifyPayload("")), 1},
        RequestCase{"Erase", Framed(ErasePayload()), 5},
        RequestCase{"Program", ProgramRequest(32, Pattern(0)), 8},
        RequestCase{"ProgramLastBlock", ProgramRequest(FLASH_SIZE - 32, Pattern(0)), 8},
        RequestCase{"ProgramOffBoundary", ProgramRequest(48, Pattern(0)), 7},
        RequestCase{"ProgramPastTheFlash", ProgramRequest(FLASH_SIZE, Pattern(0)), 7},
        RequestCase{"ProgramShortPayload", Framed(ShortBlockPayload()), 6},
        RequestCase{"VerifyBlankAgainstData", Framed(BlockPayload(VERIFY_BLOCK, 0, Pattern(0))),
                    11},
        RequestCase{"Restart", Framed(RestartPayload()), 15},
        RequestCase{"UnknownCommand", Bytes("F0 00 31 47 00 02 05 00 00 78 F7"), 0},
        RequestCase{"WrongLengthByte", Corrupted(Framed(ErasePayload()), 5), 3},
        RequestCase{"WrongChecksum", Corrupted(Framed(ErasePayload()), 9), 3},
        RequestCase{"NoPayload", Bytes("F0 00 31 47 00 7F F7"), 3}),
    [](const auto& info) { return info.param.name; });

TEST(SimulatedModule, KeepsWhatItProgramsUntilErased) {
    SimulatedModule module;
    EXPECT_TRUE(std::all_of(module.Flash().begin(), module.Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
    const Block block = Pattern(0x7A);  // crosses 0x80, so the top bits travel too
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(96, block), T0)), 8);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), module.Flash().begin() + 96));
    // Even identical data is refused with 14 while the block is programmed; it has to be erased
    // first.
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(96, block), T0)), 14);
    EXPECT_EQ(StatusOf(module.Receive(Framed(BlockPayload(VERIFY_BLOCK, 96, block)), T0)), 10);
    EXPECT_EQ(StatusOf(module.Receive(Framed(BlockPayload(VERIFY_BLOCK, 96, Pattern(0))), T0)), 11);
    EXPECT_EQ(StatusOf(module.Receive(Framed(ErasePayload()), T0)), 5);
    EXPECT_TRUE(std::all_of(module.Flash().begin(), module.Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
}

TEST(SimulatedModule, IgnoresEverythingNotAddressedToIt) {
    SimulatedModule module;
    // The fourth message differs from the module's own frames in its ID, 48 for 47, while its
    // length byte, payload and checksum still add up to 0x7F. It is thus the ID that makes the
    // module drop it, not a broken frame.
    for (const char* message : {"90 3C 40", "FE", "F0 7E 7F 06 01 F7",
                                "F0 00 31 48 00 02 01 00 00 7C F7", "F0 00 1F 2F 01 05 F7"}) {
        EXPECT_THAT(module.Receive(Bytes(message), T0), IsEmpty()) << message;
    }
    EXPECT_EQ(module.RequestCount(), 0);
}

TEST(SimulatedModule, TellsOfEachRestartWithItsFlash) {
    SimulatedModule module;
    int restarts = 0;
    // The callback must be set before the restart request, and it has run by the time Receive
    // returns, since the count is read straight after.
    module.OnRestart([&](const Image& flash) {
        ++restarts;
        EXPECT_EQ(flash[0], 0x11);
    });
    module.Receive(ProgramRequest(0, Pattern(0x11)), T0);
    module.Receive(Framed(RestartPayload()), T0);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(module.RestartCount(), 1);
}

TEST(SimulatedModuleFaults, ASilentModuleAnswersNothingAndDoesNothing) {
    SimulatedModule module({.silent = true});
    EXPECT_THAT(module.Receive(ProgramRequest(0, Pattern(0)), T0), IsEmpty());
    EXPECT_EQ(module.Flash()[0], 0xFF);
}

TEST(SimulatedModuleFaults, EveryNthReplyIsLostButItsRequestIsCarriedOut) {
    SimulatedModule module({.dropEveryNth = 2});
    EXPECT_EQ(StatusOf(module.Receive(Framed(ErasePayload()), T0)), 5);
    // This reply is lost but the block is written, which is why the same request gets 14 next. The
    // fourth reply is lost in turn.
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(0, Pattern(0)), T0)), -1);
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(0, Pattern(0)), T0)), 14);
    EXPECT_EQ(StatusOf(module.Receive(Framed(ErasePayload()), T0)), -1);
}

TEST(SimulatedModuleFaults, ScriptedStatusesCountDownPerBlockAndCommand) {
    // An entry holds the command, the block address, the status and how often to give it. The
    // first makes two programs of block 32 fail with 9, after which the third gets the normal 8;
    // block 0 is unaffected.
    SimulatedModule module({.scripted = {{PROGRAM_BLOCK, 32, 9, 2}, {VERIFY_BLOCK, 32, 12, 1}}});
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(0, Pattern(0)), T0)), 8);
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(32, Pattern(0)), T0)), 9);
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(32, Pattern(0)), T0)), 9);
    EXPECT_EQ(module.Flash()[32], 0xFF);  // not carried out
    EXPECT_EQ(StatusOf(module.Receive(ProgramRequest(32, Pattern(0)), T0)), 8);
    const auto verify = Framed(BlockPayload(VERIFY_BLOCK, 32, Pattern(0)));
    EXPECT_EQ(StatusOf(module.Receive(verify, T0)), 12);
    EXPECT_EQ(StatusOf(module.Receive(verify, T0)), 10);
}

TEST(SimulatedModuleFaults, AMismatchedIdentityIsNotCompatible) {
    SimulatedModule module({.identificationMismatch = true});
    EXPECT_EQ(StatusOf(module.Receive(Framed(IdentifyPayload("NQ480 V1.0")), T0)), 1);
}

TEST(SimulatedModuleFaults, DelayedAndLateRepliesLeaveThatMuchLater) {
    SimulatedModule module({.replyDelay = 30ms, .lateReplies = 1});
    const auto first = module.Receive(Framed(ErasePayload()), T0);
    const auto second = module.Receive(Framed(ErasePayload()), T0);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].delay, LATE_REPLY_DELAY + 30ms);
    EXPECT_EQ(second[0].delay, 30ms);
}

TEST(SimulatedModuleFaults, StrayTrafficSurroundsTheOneReply) {
    SimulatedModule module({.noise = true});
    const auto sent = module.Receive(Framed(ErasePayload()), T0);
    ASSERT_GT(sent.size(), 2u);
    int replies = 0;
    for (const auto& message : sent) {
        if (ReplyStatusOf(message.bytes)) ++replies;
    }
    EXPECT_EQ(replies, 1);
    // ReplyStatusOf gives no status for a stray message, so these two checks show that strays come
    // both before and after the reply.
    EXPECT_FALSE(ReplyStatusOf(sent.front().bytes));
    EXPECT_FALSE(ReplyStatusOf(sent.back().bytes));
}

TEST(SimulatedModuleFaults, AFragmentWithoutItsEndComesJustBeforeTheReply) {
    SimulatedModule module({.fragments = true});
    const auto sent = module.Receive(Framed(ErasePayload()), T0);
    ASSERT_EQ(sent.size(), 2u);
    // F0 opens a system-exclusive message and no F7 closes it, so the reply's own F0 arrives while
    // the fragment is still open.
    EXPECT_EQ(Hex(sent[0].bytes), "F0 7D 01");
    EXPECT_EQ(ReplyStatusOf(sent[1].bytes), STATUS_ERASED);
}

TEST(SimulatedModuleFaults, OnTheDinWireEveryByteTakesItsTimeInBothDirections) {
    SimulatedModule module({.dinWire = true});
    const auto erase = Framed(ErasePayload());  // 11 bytes
    // The acknowledgement of an earlier reply is still on the wire when the request follows.
    EXPECT_THAT(module.Receive(Bytes("90 3C 40"), T0), IsEmpty());
    const auto sent = module.Receive(erase, T0);
    ASSERT_EQ(sent.size(), 1u);
    // The note gets no answer yet takes 3 byte times. The request waits behind it for 11 more and
    // the 7-byte reply follows, which makes 21 byte times counted from T0.
    EXPECT_EQ(sent[0].delay, DIN_BYTE_TIME * (3 + 11 + 7));

    // A request sent while the wire is free again costs only its own bytes and the reply's.
    const auto later = T0 + 1s;
    const auto next = module.Receive(erase, later);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].delay, DIN_BYTE_TIME * (11 + 7));
}

TEST(SimulatedModuleFaults, OnTheDinWireStrayMessagesQueueBehindEachOther) {
    SimulatedModule module({.noise = true, .dinWire = true});
    const auto sent = module.Receive(Framed(ErasePayload()), T0);
    auto wire = DIN_BYTE_TIME * 11;
    for (const auto& message : sent) {
        // Delays count from the request, not from the message before, so the sizes add up on top
        // of the request's 11 bytes.
        wire += DIN_BYTE_TIME * static_cast<int64_t>(message.bytes.size());
        EXPECT_EQ(message.delay, wire) << Hex(message.bytes);
    }
}

}  // namespace
}  // namespace nq480::test
