/*
 * Exports images to real files in a temporary folder, reads them back and compares sizes and
 * bytes, both for standard MIDI files and for plain System Exclusive files. The images come from
 * S-record text by way of ImageOf, or are EMPTY_IMAGE. The expected sizes are sums of fixed parts,
 * so a changed packet or delay shifts the offsets in several tests. Failing exports are checked
 * for their verdict and for what is left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "export/Midifile.h"
#include "export/UpdateExport.h"
#include "image/Srec.h"
#include "link/Packets.h"
#include "platform/FileName.h"
#include "support/ChildProcess.h"

namespace nq480 {
namespace {

using platform::Utf8FromPath;
using test::Bytes;
using test::Hex;
using test::ReadFile;
using test::TempDir;

// The span points into the text and owns nothing, so a temporary string may be passed just where
// the result is used up in the same expression.
std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The range has to lie within the text, since subspan does not check it.
std::string HexOf(const std::string& text, size_t from, size_t count) {
    return Hex(AsBytes(text).subspan(from, count));
}

// The image of an accepted S-record text.
Image ImageOf(const std::string& srecords) {
    Image image;
    EXPECT_EQ(ParseSRecords(srecords.c_str(), image), 1);
    return image;
}

// What a file without data records leaves: all erased.
const Image EMPTY_IMAGE = [] {
    Image image;
    image.fill(ERASED_BYTE);
    return image;
}();

std::string ExportedFile(const TempDir& dir, const char* srecords) {
    CountingProgress progress;
    const auto file = dir.path / "update.mid";
    EXPECT_EQ(ExportMidiFile(ImageOf(srecords), Utf8FromPath(file), progress), ExportResult::Written);
    return ReadFile(file);
}

// A MIDI file's header chunk and the name of its track chunk. The time division E7 28 means 25
// frames a second (E7 is -25 as a signed byte) of 40 ticks each, so one tick is a millisecond.
constexpr char HEADER_HEX[] = "4D 54 68 64 00 00 00 06 00 00 00 01 E7 28 4D 54 72 6B";
// The delay before the event is left out because it differs: 00 at the start, 83 74 after the
// erase. 13 hex counts the 19 bytes from F0 to F7; the F7 before it marks an event whose bytes are
// sent just as they stand.
constexpr char IDENTIFY_EVENT_TAIL[] = "F7 13 F0 00 31 47 00 0A 00 4E 51 34 38 30 20 56 31 2E 30 35 F7";
constexpr char ERASE_EVENT[] = "64 F7 0B F0 00 31 47 00 02 01 00 00 7C F7";
constexpr char RESTART_EVENT[] = "64 F7 0B F0 00 31 47 00 02 04 00 00 79 F7";

TEST(ExportMidiFile, AnEmptyImageGivesIdentifyEraseIdentifyRestart) {
    TempDir dir;
    const std::string file = ExportedFile(dir, "S9030000FC\n");
    // 27 bytes of start, events of 22, 14, 23 and 14 bytes, and 4 for the end of track. The track
    // length 52 hex is 82, which is 104 less the 22 bytes up to and including the length field.
    ASSERT_EQ(file.size(), 104u);
    const std::string expected = std::string(HEADER_HEX) + " 00 00 00 52" + " 00 FF 20 01 01" +
                                 " 00 " + IDENTIFY_EVENT_TAIL + " " + ERASE_EVENT + " 83 74 " +
                                 IDENTIFY_EVENT_TAIL + " " + RESTART_EVENT + " 00 FF 2F 00";
    EXPECT_EQ(Hex(AsBytes(file)), Hex(Bytes(expected)));
}

TEST(ExportMidiFile, OneBlockAddsOneTimedProgramEvent) {
    TempDir dir;
    const std::string file = ExportedFile(dir, "S107002001020304CE\n");
    // The 104 bytes of an empty image and one block event of 79: delay, F7, length and the 4C hex
    // = 76 bytes of the packet.
    ASSERT_EQ(file.size(), 183u);
    EXPECT_EQ(HexOf(file, 18, 4), "00 00 00 A1");
    // The block event sits after the 27-byte start and the three events of 22, 14 and 23 bytes.
    const size_t block = 27 + 22 + 14 + 23;
    std::string blockEvent = "50 F7 4C F0 00 31 47 00 43 02 20 00 00 01 00 02 00 03 00 04 00";
    // Each data byte travels as two: 01 as 01 00, an erased one as 7F 01. The record fills 4 of
    // the block's 32 bytes, and the rest stay erased.
    for (int i = 4; i < 32; ++i) blockEvent += " 7F 01";
    EXPECT_EQ(HexOf(file, block, 79).substr(0, blockEvent.size()), blockEvent);
    EXPECT_EQ(HexOf(file, block + 79, 14), RESTART_EVENT);
    EXPECT_EQ(HexOf(file, 179, 4), "00 FF 2F 00");
}

TEST(ExportMidiFile, ReplacesALongerFileAndAdvancesTheBar) {
    TempDir dir;
    const auto file = dir.Write("update.mid", std::string(10000, 'x'));
    const auto data = Bytes("01 02 03 04");
    const Image image = ImageOf(test::S1Record(0x20, data) + test::S1Record(0x400, data));
    CountingProgress progress;
    progress.SetPosition(5);
    ASSERT_EQ(ExportMidiFile(image, Utf8FromPath(file), progress), ExportResult::Written);
    // The two records lie in different blocks and the erased blocks between them are left out, so
    // the file has 262 bytes. Leftovers of the 10000 old ones would show here.
    EXPECT_EQ(std::filesystem::file_size(file), 104u + 2 * 79);
    // Started at 5, the bar ends at 2, so it was set back first and then moved once for each block
    // written.
    EXPECT_EQ(progress.Position(), 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1)
        << "no temporary file may stay behind";
}

TEST(ExportMidiFile, RefusesWhatItCannotReplace) {
    TempDir dir;
    const auto readOnly = dir.Write("locked.mid", "old");
    // On POSIX the folder's permissions decide whether a file may be renamed over, so this case
    // passes only if the export heeds the old file's own permission.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    CountingProgress progress;
    progress.SetPosition(3);
    EXPECT_EQ(ExportMidiFile(EMPTY_IMAGE, Utf8FromPath(readOnly), progress), ExportResult::OpenFailed);
    EXPECT_EQ(ReadFile(readOnly), "old");
    EXPECT_EQ(progress.Position(), 0);
    EXPECT_EQ(ExportMidiFile(EMPTY_IMAGE, Utf8FromPath(dir.path), progress), ExportResult::OpenFailed);
    EXPECT_EQ(ExportMidiFile(EMPTY_IMAGE, Utf8FromPath(dir.path / "no" / "such.mid"), progress),
              ExportResult::OpenFailed);
}

// Runs an export in a child process whose files may not grow past `limit` bytes, the way a
// full disk stops a write part-way, and returns the child's verdict (-1 for a child that a
// signal ended), or nothing where the system has no such limit. The signal that such a write
// raises would end the child unless the export is ready for it.
std::optional<int> ExportWithFileSizeLimit(const Image& image, const std::filesystem::path& file,
                                           std::uintmax_t limit,
                                           ExportResult (*exporter)(const Image&, const std::string&,
                                                                    Progress&, std::string*)) {
    return platform::RunWithFileSizeLimit(limit, [&] {
        CountingProgress progress;
        // A function pointer carries no default arguments, so the last parameter has to be given
        // here. The verdict becomes an int to serve as the child's result.
        return static_cast<int>(exporter(image, Utf8FromPath(file), progress, nullptr));
    });
}

TEST(ExportToAFullDevice, ReportsTheFailureAndKeepsTheOldFile) {
    TempDir dir;
    // Enough blocks that the file outgrows the stdio buffer and a write fails before the close.
    std::string text;
    for (int block = 0; block < 200; ++block) text += test::S1Record(block * 32, Bytes("01 02 03 04"));
    const Image image = ImageOf(text);
    for (auto exporter : {&ExportMidiFile, &ExportSysExFile}) {
        for (std::uintmax_t limit : {10u, 5000u}) {
            // Written anew in each pass, so that every limit and exporter starts with an old file
            // to keep.
            const auto file = dir.Write("update.out", "previous export");
            const auto verdict = ExportWithFileSizeLimit(image, file, limit, exporter);
            if (!verdict) GTEST_SKIP() << "this system cannot limit the size of a file";
            EXPECT_EQ(*verdict, static_cast<int>(ExportResult::WriteFailed)) << "limit " << limit;
            EXPECT_EQ(ReadFile(file), "previous export");
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
        }
    }
}

TEST(ExportToAFileWhoseNameIsNotAscii, WritesItUnderThatName) {
    TempDir dir;
    // A path built from a u8string is taken as UTF-8 on every system. The checks below thus look
    // for the right name independently of how the export turns its own string into a path.
    const std::u8string midiName = std::u8string(test::NON_ASCII_NAME) + u8".mid";
    const std::u8string sysExName = std::u8string(test::NON_ASCII_NAME) + u8".syx";
    // One of each replaces a file already there, as a second Save as does.
    dir.Write(sysExName, "previous export");
    const std::string folder = Utf8FromPath(dir.path) + "/";
    CountingProgress progress;
    ASSERT_EQ(ExportMidiFile(EMPTY_IMAGE, folder + test::Utf8Text(midiName), progress),
              ExportResult::Written);
    ASSERT_EQ(ExportSysExFile(EMPTY_IMAGE, folder + test::Utf8Text(sysExName), progress),
              ExportResult::Written);
    EXPECT_EQ(std::filesystem::file_size(dir.path / midiName), 104u);
    EXPECT_EQ(std::filesystem::file_size(dir.path / sysExName), 2u * 19 + 2 * 11);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2)
        << "no temporary file may stay behind";
}

TEST(ExportSysExFile, WritesThePacketsBackToBack) {
    TempDir dir;
    CountingProgress progress;
    const auto file = dir.path / "update.syx";
    ASSERT_EQ(ExportSysExFile(EMPTY_IMAGE, Utf8FromPath(file), progress), ExportResult::Written);
    // The same packets as in the MIDI file, but without delays, event marks and lengths: 2 * 19 +
    // 2 * 11 = 60 bytes.
    const std::string identify = "F0 00 31 47 00 0A 00 4E 51 34 38 30 20 56 31 2E 30 35 F7";
    const std::string expected = identify + " F0 00 31 47 00 02 01 00 00 7C F7 " + identify +
                                 " F0 00 31 47 00 02 04 00 00 79 F7";
    EXPECT_EQ(Hex(AsBytes(ReadFile(file))), Hex(Bytes(expected)));
}

class VarLenTest : public testing::TestWithParam<std::pair<uint32_t, const char*>> {};

TEST_P(VarLenTest, WritesTheShortestGroups) {
    TempDir dir;
    const auto file = dir.path / "v.mid";
    {
        MIDIFILE midi;
        ASSERT_TRUE(midi.Open(Utf8FromPath(file)));
        midi.WriteVarLen(GetParam().first);
        ASSERT_TRUE(midi.Close());
    }
    const std::string bytes = ReadFile(file);
    // 27 bytes of start, the quantity, then the 4-byte end of track.
    EXPECT_EQ(HexOf(bytes, 27, bytes.size() - 31), GetParam().second);
}

// Seven bits go into each byte, highest group first, with the top bit set on all but the last. 500
// is 3 * 128 + 116 and gives 83 74; 127 and 128 lie on either side of the step to two bytes, and
// 0x0FFFFFFF is the most that four can hold.
INSTANTIATE_TEST_SUITE_P(Values, VarLenTest,
                         testing::Values(std::pair{0u, "00"}, std::pair{127u, "7F"},
                                         std::pair{128u, "81 00"}, std::pair{500u, "83 74"},
                                         std::pair{0x0FFFFFFFu, "FF FF FF 7F"}));

TEST(MIDIFILE, DestroyingAnOpenFileFinishesIt) {
    TempDir dir;
    const auto file = dir.path / "d.mid";
    {
        // Close() is not called, so the end of track and the length field have to come from the
        // destructor at the end of this block.
        MIDIFILE midi;
        ASSERT_TRUE(midi.Open(Utf8FromPath(file)));
        midi.WriteSysEx(100, ErasePayload().View());
    }
    const std::string bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 27u + 14 + 4);
    // 17 hex is 23: the 5-byte opening event, the 14 bytes of the erase event and the 4 of the end
    // of track.
    EXPECT_EQ(HexOf(bytes, 18, 4), "00 00 00 17");
}

}  // namespace
}  // namespace nq480
