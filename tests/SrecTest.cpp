/*
 * Checks how S-record text becomes a flash image and what the user is told about it. Tables of
 * texts go through ParseSRecords, which returns 1 or 0, fills the image and, when asked, a report.
 * The first table checks the result and the stored bytes. The other two hand the same text and its
 * report on, to DescribeRefusal for refused texts and to DescribeSurprises for accepted ones, and
 * compare the exact wording. The last tests cover FactsOf and the walk over the non-blank blocks
 * of an image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/Srec.h"
#include "image/SrecDiagnosis.h"

namespace nq480 {
namespace {

// The count 07 covers two address bytes, four data bytes and the checksum. The checksum is the
// complement of the sum of the bytes before it: 07 + 00 + 00 + 01 + 02 + 03 + 04 = 0x11, which
// gives EE.
constexpr char WORKED_EXAMPLE[] = "S107000001020304EE\nS9030000FC\n";

TEST(HexDigit, OnlyUpperCaseHexIsADigit) {
    EXPECT_EQ(HexDigit('0'), 0);
    EXPECT_EQ(HexDigit('9'), 9);
    EXPECT_EQ(HexDigit('A'), 10);
    EXPECT_EQ(HexDigit('F'), 15);
    // The loop variable is unsigned so that \xC1 is passed as 193 and not as a negative number
    // where char is signed.
    for (unsigned char ch : std::string("afG \n\t\xC1")) {
        EXPECT_EQ(HexDigit(ch), 0xFFFF) << "character " << int(ch);
    }
    EXPECT_EQ(HexPair('E', 'E'), 0xEE);
    // HexPair computes high * 16 + low without masking, so a bad digit in either place pushes the
    // result above 0xFF. A caller can tell a bad pair from a byte by that alone: two bad digits
    // give 0xFFFF0 + 0xFFFF = 0x10FFEF.
    EXPECT_EQ(HexPair('e', 'E'), 0xFFFF * 16 + 14);
    EXPECT_EQ(HexPair('x', 'y'), 0x10FFEF);
}

// A byte of the image and the value it must hold after the parse.
struct Expect {
    int32_t address;
    uint8_t value;
};

// The list names the bytes that differ from the erased value 0xFF; the test expects 0xFF at the
// addresses left out. Refused texts have lists too, because data stored before the fault stays in
// the image.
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
    // The cast is needed because ~ works on an int. The sum here is 0xF3, so the checksum is 0C;
    // without the cast the text would be FFFFFF0C, cut to FF by the three-byte buffer.
    std::snprintf(checksum, sizeof checksum, "%02X", static_cast<uint8_t>(~sum));
    return record + checksum + "\n";
}

class ParseSRecordsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSRecordsTest, AcceptsOrRejectsAndStores) {
    const ParseCase& c = GetParam();
    std::vector<uint8_t> expected(FLASH_SIZE, 0xFF);
    for (const Expect& e : c.bytes) expected[e.address] = e.value;
    // Asking for the report must change neither the result nor what is stored.
    SrecReport report;
    Image image;
    for (SrecReport* asked : {static_cast<SrecReport*>(nullptr), &report}) {
        image.fill(0x00);  // the parse must erase what an earlier file left
        EXPECT_EQ(ParseSRecords(c.text.c_str(), image, asked), c.result) << (asked ? "with" : "without") << " a report";
        for (int32_t a = 0; a < FLASH_SIZE; ++a) {
            // ASSERT stops at the first wrong byte; an EXPECT could report up to 98304 failures
            // for one case.
            ASSERT_EQ(image[a], expected[a]) << "byte " << a << (asked ? " with" : " without") << " a report";
        }
    }
}

std::vector<Expect> Run(int32_t from, int count, uint8_t value) {
    std::vector<Expect> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back({from + i, value});
    return bytes;
}

// The checksum is read after the data, so WrongChecksum returns 0 with its four bytes already
// stored. In S2AtTheTopDropsWhatFallsOff the data starts at 0x17FFE, two bytes below the end of
// the flash, so two of its four bytes are kept and the text is still accepted. ZeroByteEndsTheText
// gives its length, 29, because a string built from the bare literal would stop at the zero byte
// and lose the garbage behind it.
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

// GoogleTest makes these names part of the test names, so they must be unique within a table and
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, ParseSRecordsTest, testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The reader's diagnosis ----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::string text;
    std::string reason;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhereAndWhy) {
    const RefusalCase& c = GetParam();
    SrecReport report;
    Image image;
    // This must pass before the reason is compared, since a refusal is described from the report
    // that the refused parse filled in.
    ASSERT_EQ(ParseSRecords(c.text.c_str(), image, &report), 0);
    EXPECT_EQ(DescribeRefusal(c.text, report, FactsOf(c.text)), c.reason);
}

// These strings have to stay above the table that uses them: objects in one file are initialized
// in the order of their definitions.
const std::string HEX_DIGIT = " where an upper-case hex digit (0-9, A-F) belongs";
const std::string TYPES = " is refused; a flash file holds S0, S1, S2, S3, S5 and S7 to S9";
const std::string MODULE_TAKES = "; the module takes Motorola S-records (.mot)";

// Lines and columns count from 1, and empty lines count too. A wrong checksum is reported at its
// first digit: S1, the count, the address and four data bytes take 16 characters, so it starts at
// column 17. A bad character is reported at its own place, and a line break belongs to the line it
// ends. The literal in Binary is split after \x7F because the E that follows would otherwise be
// read as part of the hex escape.
const RefusalCase REFUSAL_CASES[] = {
    {"WrongChecksum", "S107000001020304EF\n",
     "line 1, column 17: checksum EF does not match the record, whose bytes give EE"},
    {"WrongChecksumOnALaterLine", "S107000001020304EE\n\nS107000209090909D3\n",
     "line 3, column 17: checksum D3 does not match the record, whose bytes give D2"},
    {"LowerCaseChecksum", "S107000001020304ee\n", "line 1, column 17: 'e'" + HEX_DIGIT},
    {"LowerCaseInTheAddress", "S1070a0001020304EE\n", "line 1, column 6: 'a'" + HEX_DIGIT},
    {"BlankInsideARecord", "S107000001020304 EE\n", "line 1, column 17: a blank" + HEX_DIGIT},
    {"LineFeedSplittingAPair", "S10700000102030\n4EE\n", "line 1, column 16: a line break" + HEX_DIGIT},
    {"LowerCaseS", "s107000001020304EE\n", "line 1, column 1: a record must begin with \"S\", not 's'"},
    {"DebrisAfterARecord", "S104000011EA0102\n",
     "line 1, column 13: a record must begin with \"S\", not '0'"},
    {"S4", "S107000001020304EE\nS4030000FC\n", "line 2, column 1: record type S4" + TYPES},
    {"S6", "S6030000FC\n", "line 1, column 1: record type S6" + TYPES},
    {"EndsInsideARecord", "S107000001020304", "line 1, column 17: the text ends inside a record"},
    {"EndsAfterAnOddCharacter", "S107000001020304EE\nS", "line 2, column 2: the text ends inside a record"},
    {"IntelHex", "\n:0400000001020304F2\n:00000001FF\n", "this looks like an Intel HEX file" + MODULE_TAKES},
    {"Binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10),
     "this looks like a binary file, not S-record text" + MODULE_TAKES},
};

INSTANTIATE_TEST_SUITE_P(Diagnosis, RefusalTest, testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct SurpriseCase {
    const char* name;
    std::string text;
    // The case states these facts itself and does not take them from FactsOf. In the Ctrl-Z cases
    // the text holds no Ctrl-Z, so the facts are the one sign that there was one.
    RawFacts raw;
    std::vector<std::string> surprises;
};

void PrintTo(const SurpriseCase& c, std::ostream* out) { *out << c.name; }

class SurpriseTest : public testing::TestWithParam<SurpriseCase> {};

TEST_P(SurpriseTest, NamesWhatAnAcceptedFileHides) {
    const SurpriseCase& c = GetParam();
    SrecReport report;
    Image image;
    ASSERT_EQ(ParseSRecords(c.text.c_str(), image, &report), 1);
    EXPECT_EQ(DescribeSurprises(c.text, report, c.raw, image), c.surprises);
}

const std::string END = "\nS9030000FC\n";
const std::string NO_END = "the file has no end record (S7, S8 or S9), so it may have been cut short";
const std::string NEVER_READ = ") before any end record (S7, S8 or S9); the rest of the file was never read";
const std::string NO_DATA = "the file holds no data: not one block of the flash is written, so there is nothing to program";
const std::string DAMAGED = "the end record is damaged (line 2, column ";
const std::string DATA = "S107000001020304EE\n";

std::string Repeated(const std::string& text, int times) {
    std::string repeated;
    for (int n = 0; n < times; ++n) repeated += text;
    return repeated;
}

// DataBeyondTheFlash counts two bytes of the S2 record, from 0x18000 on, and the four of the S3
// record; the range runs from the lowest to the highest address despite the gap between them. In
// RecordsOverlap addresses 2 and 3 are given twice, and so is 0x11, which makes 3 bytes between
// 0x000002 and 0x000011.
const SurpriseCase SURPRISE_CASES[] = {
    {"WorkedExample", WORKED_EXAMPLE, {}, {}},
    {"DataBeyondTheFlash", "S208017FFEAABBCCDD6B\nS3098000000011223344CC" + END, {},
     {"6 data bytes at 0x018000-0x80000003 lie beyond the 98304-byte flash and are left out"}},
    {"NoEndRecord", "S107000001020304EE\n", {}, {NO_END}},
    {"LineFeedsOnly", "\n\n", {}, {NO_END, NO_DATA}},
    {"S5CountDiffers", "S107000001020304EE\nS5030002FA" + END, {},
     {"the S5 record counts 2 data records, but the file holds 1 before it"}},
    {"S5CountFits", "S107000001020304EE\nS5030001FB" + END, {}, {}},
    {"NulBeforeTheEnd", std::string("S107000001020304EE\n\0S107000209090909D2", 39) + END, {},
     {"the text ends at a NUL byte (line 2, column 1" + NEVER_READ}},
    {"NulFollowedByPaddingOnly", std::string("S107000001020304EE\n\0\0\n", 22), {}, {NO_END}},
    {"CtrlZBeforeTheEnd", "S107000001020304EE\n", {.atCtrlZ = true, .textAfter = true},
     {"the text ends at a Ctrl-Z (line 2, column 1" + NEVER_READ}},
    {"CtrlZAsTheLastByte", "S107000001020304EE\n", {.atCtrlZ = true, .textAfter = false}, {NO_END}},
    {"CtrlZAfterTheEndRecord", WORKED_EXAMPLE, {.atCtrlZ = true, .textAfter = true}, {}},
    // The reader takes the file at its end record and reads no further.
    {"EndRecordChecksumDamaged", DATA + "S9030000FD\n", {},
     {DAMAGED + "9: checksum FD does not match the record, whose bytes give FC)"}},
    {"EndRecordWithANonHexCharacter", DATA + "S90300x0FC\n", {},
     {DAMAGED + "7: 'x' where an upper-case hex digit (0-9, A-F) belongs)"}},
    {"EndRecordCutShort", DATA + "S9030000", {},
     {DAMAGED + "1: its count gives 3 bytes after it, but the record holds 2 (cut short))"}},
    {"EndRecordWithTrailingBlanksAndPadding", DATA + "S9030000FC \t\n\n \n", {}, {}},
    {"RecordsAfterTheEndRecord", DATA + "S9030000FC\n" + Repeated("S107000209090909D2\n", 63), {},
     {"63 records after the end record on line 2 were not read"}},
    {"OneRecordAfterADamagedEndRecord", DATA + "S903000\nS107000209090909D2", {},
     {DAMAGED + "1: its count gives 3 bytes after it, but the record holds 1 and a half (cut short))",
      "1 record after the end record on line 2 was not read"}},
    // The later record's bytes are the ones loaded; the earlier ones there are lost.
    {"RecordsOverlap", DATA + "S107000209090909D2\nS1050010AABB85\nS1050011CCDD40" + END, {},
     {"3 data bytes at 0x000002-0x000011 are given by more than one record: the later record's "
      "are loaded"}},
    {"SameRecordTwice", DATA + DATA + END, {},
     {"4 data bytes at 0x000000-0x000003 are given by more than one record: the later record's "
      "are loaded"}},
    // Accepted as the reader's rules say, and nothing to program.
    {"HeaderAndEndRecordOnly", "S0030000FC\nS9030000FC\n", {}, {NO_DATA}},
    {"BinaryStartingWithANulByte", std::string("\0\x01\x02", 3), {.nulBytes = true},
     {"the text ends at a NUL byte (line 1, column 1" + NEVER_READ, NO_DATA}},
};

INSTANTIATE_TEST_SUITE_P(Diagnosis, SurpriseTest, testing::ValuesIn(SURPRISE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FactsOf, FindsTheCtrlZWhetherTextFollowsItAndNulBytes) {
    EXPECT_FALSE(FactsOf("S9030000FC\n").atCtrlZ);
    EXPECT_TRUE(FactsOf("S9030000FC\n\x1A").atCtrlZ);
    // Line breaks and a further Ctrl-Z after the first one do not count as text.
    EXPECT_FALSE(FactsOf("S9030000FC\n\x1A\r\n\x1A").textAfter);
    EXPECT_TRUE(FactsOf("\x1AS9030000FC\n").textAfter);
    EXPECT_FALSE(FactsOf("S9030000FC\n").nulBytes);
    EXPECT_TRUE(FactsOf(std::string("\x1A\0", 2)).nulBytes);
}

std::vector<int32_t> NonBlankAddresses(const Image& image) {
    std::vector<int32_t> addresses;
    ForEachBlock(image, [&](int32_t address, const Block&) { addresses.push_back(address); });
    return addresses;
}

TEST(ForEachBlock, VisitsNonBlankBlocksInOrderWithCopies) {
    Image image;
    image.fill(0xFF);
    image[0x17FFF] = 0x00;  // the last block
    image[64] = 0xFE;       // block 2, otherwise erased: still not blank
    image[31] = 0x12;       // block 0
    // The bytes were set from the top down, yet the visits come in ascending order. Each address
    // is the start of a block: 0x17FFF lies in the one at 0x17FE0, and 31 in the one at 0.
    EXPECT_EQ(NonBlankAddresses(image), (std::vector<int32_t>{0, 64, 0x17FE0}));
    EXPECT_TRUE(HasNonBlankBlock(image));

    ForEachBlock(image, [&image](int32_t address, const Block& block) {
        EXPECT_EQ(0, std::memcmp(block.data(), image.data() + address, BLOCK_SIZE));
        // If the callback were handed a view into the image, this would zero block 0, and the two
        // checks after the walk would find 0x00 in place of 0xFF and 0x12.
        const_cast<Block&>(block).fill(0x00);  // a step's change must not reach the image
    });
    EXPECT_EQ(image[0], 0xFF);
    EXPECT_EQ(image[31], 0x12);
}

TEST(ForEachBlock, AnErasedImageHasNoBlocks) {
    Image image;
    image.fill(0xFF);
    EXPECT_TRUE(NonBlankAddresses(image).empty());
    EXPECT_FALSE(HasNonBlankBlock(image));
}

}  // namespace
}  // namespace nq480
