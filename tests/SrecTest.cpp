#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/Srec.h"

namespace nq480 {
namespace {

constexpr char WORKED_EXAMPLE[] = "S107000001020304EE\nS9030000FC\n";

TEST(HexDigit, OnlyUpperCaseHexIsADigit) {
    EXPECT_EQ(HexDigit('0'), 0);
    EXPECT_EQ(HexDigit('9'), 9);
    EXPECT_EQ(HexDigit('A'), 10);
    EXPECT_EQ(HexDigit('F'), 15);
    for (unsigned char ch : std::string("afG \n\t\xC1")) {
        EXPECT_EQ(HexDigit(ch), 0xFFFF) << "character " << int(ch);
    }
    EXPECT_EQ(HexPair('E', 'E'), 0xEE);
    EXPECT_EQ(HexPair('e', 'E'), 0xFFFF * 16 + 14);
    EXPECT_EQ(HexPair('x', 'y'), 0x10FFEF);
}

// A byte of the image and the value it must hold after the parse.
struct Expect {
    int32_t address;
    uint8_t value;
};

struct ParseCase {
    const char* name;
    std::string text;
    int result;
    std::vector<Expect> bytes;
};

std::string Count00Record() {
    // A count of 00 stands for 256 pairs: two address bytes, 253 data bytes, the checksum.
    std::string record = "S1000100";
    uint8_t sum = 0x00 + 0x01 + 0x00;
    for (int i = 0; i < 253; ++i) {
        record += "5A";
        sum += 0x5A;
    }
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", static_cast<uint8_t>(~sum));
    return record + checksum + "\n";
}

class ParseSRecordsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSRecordsTest, AcceptsOrRejectsAndStores) {
    const ParseCase& c = GetParam();
    FlashImage.fill(0x00);  // the parse must erase what an earlier file left
    EXPECT_EQ(ParseSRecords(c.text.c_str()), c.result);
    std::vector<uint8_t> expected(FLASH_SIZE, 0xFF);
    for (const Expect& e : c.bytes) expected[e.address] = e.value;
    for (int32_t a = 0; a < FLASH_SIZE; ++a) {
        ASSERT_EQ(FlashImage[a], expected[a]) << "byte " << a;
    }
}

std::vector<Expect> Run(int32_t from, int count, uint8_t value) {
    std::vector<Expect> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back({from + i, value});
    return bytes;
}

const ParseCase PARSE_CASES[] = {
    {"WorkedExample", WORKED_EXAMPLE, 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"WrongChecksum", "S107000001020304EF\nS9030000FC\n", 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"LowerCaseChecksum", "S107000001020304ee\nS9030000FC\n", 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"LowerCaseS", "s107000001020304EE\n", 0, {}},
    {"S2AtTheTopDropsWhatFallsOff", "S208017FFEAABBCCDD6B\n", 1, {{0x17FFE, 0xAA}, {0x17FFF, 0xBB}}},
    {"S3FarAboveTheImage", "S3098000000011223344CC\n", 1, {}},
    // Data past the top of the 32-bit address space stops there; it does not wrap to address 0.
    {"S3PastTheTopOfTheAddressSpace", "S309FFFFFFFE1122334451\n", 1, {}},
    {"S4Rejects", "S4030000FC\nS9030000FC\n", 0, {}},
    {"S6Rejects", "S6030000FC\n", 0, {}},
    {"S0AndS5AreSummedNotStored", "S00600004844521B\nS5030001FB\nS107000001020304EE\n", 1,
     {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"S0WithBadChecksumRejects", "S00600004844521C\n", 0, {}},
    {"NothingAfterAnEndRecordIsRead", "S9 this is not an S-record\x01", 1, {}},
    {"S8EndsToo", "S107000001020304EE\nS804000000FB\nS1junk", 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"NoEndRecordNoLineFeed", "S107000001020304EE", 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"NoEndRecordTrailingLineFeeds", "S107000001020304EE\n\n\n", 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"EndsInsideARecord", "S107000001020304", 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"EndsAfterAnOddCharacter", "S107000001020304EE\nS", 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"LineFeedsOnly", "\n\n\n", 1, {}},
    {"LineFeedBetweenPairs", "S1070000010203\n04EE\n", 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"LineFeedSplittingAPair", "S10700000102030\n4EE\n", 0, {{0, 1}, {1, 2}, {2, 3}}},
    {"BlankInsideARecord", "S107000001020304 EE\n", 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {"RecordsBackToBack", "S107000001020304EES107000209090909D2", 1,
     {{0, 1}, {1, 2}, {2, 9}, {3, 9}, {4, 9}, {5, 9}}},
    {"Count00Counts256Pairs", Count00Record(), 1, Run(0x0100, 253, 0x5A)},
    {"CountOfOneIsOnlyAChecksum", "S101FE\n", 1, {}},
    {"NonDigitTypeReadsTheNextPairAsCount", "SX01FE\n", 1, {}},
    {"ZeroByteEndsTheText", std::string("S107000001020304EE\n\0S4garbage", 29), 1,
     {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
};

INSTANTIATE_TEST_SUITE_P(Records, ParseSRecordsTest, testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<int32_t> NonBlankAddresses() {
    std::vector<int32_t> addresses;
    ForEachBlock([&](int32_t address, const Block&) { addresses.push_back(address); });
    return addresses;
}

TEST(ForEachBlock, VisitsNonBlankBlocksInOrderWithCopies) {
    FlashImage.fill(0xFF);
    FlashImage[0x17FFF] = 0x00;  // the last block
    FlashImage[64] = 0xFE;       // block 2, otherwise erased: still not blank
    FlashImage[31] = 0x12;       // block 0
    EXPECT_EQ(NonBlankAddresses(), (std::vector<int32_t>{0, 64, 0x17FE0}));

    ForEachBlock([](int32_t address, const Block& block) {
        EXPECT_EQ(0, std::memcmp(block.data(), FlashImage.data() + address, BLOCK_SIZE));
        const_cast<Block&>(block).fill(0x00);  // a step's change must not reach the image
    });
    EXPECT_EQ(FlashImage[0], 0xFF);
    EXPECT_EQ(FlashImage[31], 0x12);
}

TEST(ForEachBlock, AnErasedImageHasNoBlocks) {
    FlashImage.fill(0xFF);
    EXPECT_TRUE(NonBlankAddresses().empty());
}

}  // namespace
}  // namespace nq480
