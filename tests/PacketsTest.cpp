/*
 * Compares the bytes exchanged with the module against literal hex, then checks how replies are
 * read and how short MIDI messages are packed. The payloads of one shared table are framed,
 * compared, taken apart again and, if they are blocks, decoded to address and data. The other
 * tests call single functions with boundary values and small tables. No test changes shared data,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "link/Packets.h"
#include "link/ShortMessage.h"

namespace nq480 {
namespace {

using test::Bytes;
using test::Hex;

Block CountingBlock() {
    Block block;
    std::iota(block.begin(), block.end(), 0);
    return block;
}

// Spells out the expected frame for CountingBlock at address 32 without using the framing code
// under test. The length 43 is 67, one less than the 68 payload bytes: command, three address
// bytes and 32 data bytes sent as two each. For a program block the checksum is 127 - (67 + 2 + 32
// + 496) % 128 = 42, hex 2A; the verify command is one higher, so its checksum is 29.
std::string BlockPacketHex(uint8_t command) {
    std::string hex = command == PROGRAM_BLOCK ? "F0 00 31 47 00 43 02 20 00 00"
                                               : "F0 00 31 47 00 43 03 20 00 00";
    char pair[8];
    for (int d = 0; d < 32; ++d) {
        std::snprintf(pair, sizeof pair, " %02X 00", d);
        hex += pair;
    }
    return hex + (command == PROGRAM_BLOCK ? " 2A F7" : " 29 F7");
}

struct PacketCase {
    const char* name;
    Payload payload;
    std::string hex;
};

class FramePacketTest : public testing::TestWithParam<PacketCase> {};

TEST_P(FramePacketTest, FramesTheExactBytes) {
    const PacketCase& c = GetParam();
    EXPECT_EQ(Hex(FramePacket(c.payload.View()).View()), Hex(Bytes(c.hex)));
}

// The sixth byte is the payload length minus one, and the byte before F7 is 127 minus the low
// seven bits of length plus payload. For Erase that is 127 - (2 + 1) = 124, hex 7C. In Identify
// the 35 is this checksum, not part of the text: the length 0A covers a leading 00 and ten
// characters.
const PacketCase PACKET_CASES[] = {
    {"Erase", ErasePayload(), "F0 00 31 47 00 02 01 00 00 7C F7"},
    {"Restart", RestartPayload(), "F0 00 31 47 00 02 04 00 00 79 F7"},
    {"Identify", IdentifyPayload(IDENTIFICATION_TEXT),
     "F0 00 31 47 00 0A 00 4E 51 34 38 30 20 56 31 2E 30 35 F7"},
    {"IdentifyEmptyText", IdentifyPayload(""), "F0 00 31 47 00 00 00 7F F7"},
    {"ProgramBlock", BlockPayload(PROGRAM_BLOCK, 32, CountingBlock()),
     BlockPacketHex(PROGRAM_BLOCK)},
    {"VerifyBlock", BlockPayload(VERIFY_BLOCK, 32, CountingBlock()), BlockPacketHex(VERIFY_BLOCK)},
};

TEST_P(FramePacketTest, TakenApartGivesThePayloadBack) {
    const PacketCase& c = GetParam();
    const Packet packet = FramePacket(c.payload.View());
    const Unframed read = UnframePacket(packet.View());
    EXPECT_EQ(read.fault, FrameFault::None);
    EXPECT_EQ(Hex(read.payload), Hex(c.payload.View()));
    const auto block = ReadBlockPayload(read.payload);
    // Only a payload of the full block size reads as a block, so the erase, restart and identify
    // cases must give none.
    EXPECT_EQ(block.has_value(), c.payload.count == BLOCK_PAYLOAD_SIZE);
    if (block) {
        EXPECT_EQ(block->address, 32);
        EXPECT_EQ(block->block, CountingBlock());
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FramePacketTest, testing::ValuesIn(PACKET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FramePacket, LengthByteAndChecksumKeepSevenBits) {
    // 112 bytes is the largest payload; its length 111 still fits in seven bits, and the
    // checksum drops the sum's top bit.
    Payload payload;
    for (int i = 0; i < MAX_PAYLOAD; ++i) payload.Append(0x7F);
    const Packet packet = FramePacket(payload.View());
    ASSERT_EQ(packet.count, PACKET_BUFFER_SIZE);
    EXPECT_EQ(packet.bytes[5], 111);
    // The sum is 14335, and 14335 % 128 is 127, so the checksum expected here is 0.
    const int sum = 111 + 112 * 0x7F;
    EXPECT_EQ(packet.bytes[PACKET_BUFFER_SIZE - 2], 127 - sum % 128);
    EXPECT_EQ(packet.bytes[PACKET_BUFFER_SIZE - 1], 0xF7);
}

TEST(PackAddress, SendsThreeSevenBitGroupsLowFirst) {
    // 98272 is 0x60 + 0x7F * 128 + 5 * 16384.
    EXPECT_EQ(Hex(PackAddress(98272)), "60 7F 05");
    EXPECT_EQ(Hex(PackAddress(74560)), "40 46 04");
    EXPECT_EQ(Hex(PackAddress(0)), "00 00 00");
}

TEST(PackDataByte, SendsLowSevenBitsThenTopBit) {
    EXPECT_EQ(Hex(PackDataByte(0x7F)), "7F 00");
    EXPECT_EQ(Hex(PackDataByte(0x80)), "00 01");
    EXPECT_EQ(Hex(PackDataByte(0xA5)), "25 01");
    EXPECT_EQ(Hex(PackDataByte(0xFF)), "7F 01");
}

TEST(ReplyStatusOf, RecognisesOnlyTheModulesSevenByteReply) {
    EXPECT_EQ(ReplyStatusOf(Bytes("F0 00 1F 2F 01 05 F7")), 5);
    EXPECT_EQ(ReplyStatusOf(Bytes("00 00 1F 2F 01 0F 00")), 15) << "bytes 0 and 6 are not examined";
    EXPECT_EQ(ReplyStatusOf(Bytes("F0 00 1F 2F 01 80 F7")), -128) << "a status above 7F is negative";
    // Near misses: a wrong byte among the fixed ones at 1 to 4, one byte too many, one too few,
    // and two short messages.
    for (const char* other : {"F0 00 1F 2F 00 05 F7", "F0 00 31 47 01 05 F7", "F0 01 1F 2F 01 05 F7",
                              "F0 00 1F 2F 01 05 00 F7", "F0 00 1F 2F 01 F7", "90 3C 40", "FE"}) {
        EXPECT_EQ(ReplyStatusOf(Bytes(other)), std::nullopt) << other;
    }
}

// Beyond what ReplyStatusOf asks, byte 0 must be F0: the first message refused below is one that
// ReplyStatusOf reads as status 15.
TEST(ReceivedReplyStatus, TakesOnlyASystemExclusiveMessageForAReply) {
    EXPECT_EQ(ReceivedReplyStatus(Bytes("F0 00 1F 2F 01 05 F7")), 5);
    for (const char* other :
         {"00 00 1F 2F 01 0F 00", "90 00 1F 2F 01 05 F7", "", "F0 00 1F 2F 00 05 F7"}) {
        EXPECT_EQ(ReceivedReplyStatus(Bytes(other)), std::nullopt) << other;
    }
}

TEST(StatusMessage, NamesEveryStatus) {
    EXPECT_EQ(StatusMessage(-1), std::nullopt);
    EXPECT_EQ(StatusMessage(0), "Wrong packet type");
    EXPECT_EQ(StatusMessage(5), "Erased OK");
    EXPECT_EQ(StatusMessage(14), "Memory already programmed");
    EXPECT_EQ(StatusMessage(15), "Rebooting module...");
    for (int status = 16; status <= 127; ++status) {
        EXPECT_EQ(StatusMessage(status), "Incorrect response from module") << status;
    }
}

// Which requests each status can answer, in the order identify, erase, program, verify, restart.
TEST(CanAnswer, TiesEachCommandsOwnStatusesToThatCommand) {
    const std::array commands{IDENTIFY, ERASE, PROGRAM_BLOCK, VERIFY_BLOCK, RESTART};
    // Each string holds one digit per command in the order of the array above, so the two must
    // change together. Status 12, 00110, can answer only a program or a verify block.
    const std::vector<std::pair<int, std::string>> table{
        {0, "11111"},  {1, "10000"},  {2, "10000"},  {3, "11111"},  {4, "01000"},
        {5, "01000"},  {6, "11111"},  {7, "11111"},  {8, "00100"},  {9, "00100"},
        {10, "00010"}, {11, "00010"}, {12, "00110"}, {13, "11111"}, {14, "00100"},
        {15, "00001"}, {16, "11111"}, {127, "11111"},
    };
    for (const auto& [status, answers] : table) {
        for (size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(CanAnswer(commands[i], status), answers[i] == '1')
                << "status " << status << ", command " << int{commands[i]};
        }
    }
}

// The bytes each kind of status byte carries, as WinMM packs them into one word.
TEST(ShortMessageLength, FollowsTheStatusByte) {
    const std::vector<std::pair<uint8_t, size_t>> table{
        {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
        {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF8, 1}, {0xFE, 1}, {0xFF, 1},
    };
    for (const auto& [status, length] : table)
        EXPECT_EQ(ShortMessageLength(status), length) << int{status};
}

// Packed as WinMM takes them, status byte lowest; a stray byte past the message is not sent.
TEST(PackedShortMessage, KeepsTheBytesTheStatusImpliesAndUnpacksToThem) {
    const std::vector<std::pair<std::string, uint32_t>> table{
        {"90 3C 40", 0x403C90}, {"C5 07", 0x07C5}, {"C5 07 7F", 0x07C5}, {"FE", 0xFE},
        {"F2 01 02", 0x0201F2},
    };
    for (const auto& [hex, packed] : table) {
        EXPECT_EQ(PackedShortMessage(Bytes(hex)), packed) << hex;
        const auto unpacked = UnpackShortMessage(packed);
        // A byte takes two digits and a space, less the last space: C5 07 7F has length 2, so only
        // its first 5 characters, C5 07, come back.
        EXPECT_EQ(Hex(unpacked.View()), hex.substr(0, unpacked.length * 3 - 1)) << hex;
    }
}

}  // namespace
}  // namespace nq480
