/*
 * Loads small S-record files from a temporary folder and checks the return value of OpenFlashFile
 * together with its log lines, progress range and LoadReport. A table of file contents drives one
 * parameterised test, while separate tests cover what a load does to a file that is already
 * loaded. The rule they pin down is that a file which cannot be opened leaves the earlier one
 * loaded, whereas one that is opened and then refused unloads it. The last test calls
 * ApplyTextMode directly, without any file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/FlashFile.h"
#include "image/Srec.h"
#include "platform/FileName.h"
#include "support/NamedPipe.h"

namespace nq480 {
namespace {

using platform::NamedPipe;
using platform::Utf8FromPath;
using test::CapturedLog;
using test::TempDir;
using Lines = std::vector<std::string>;

// One data record and an end record. The first has count 07, address 0000 and data 01 02 03 04;
// its bytes add up to 0x11, and the complement of that is the checksum EE.
constexpr char WORKED_EXAMPLE[] = "S107000001020304EE\nS9030000FC\n";

// GoogleTest builds a new fixture for each test, so a test starts with nothing loaded, and a test
// about an earlier file must load that file itself.
class OpenFlashFileTest : public testing::Test {
protected:
    LoadedFile loadedFile;
    TempDir dir;
    CountingProgress progress;
    CapturedLog log;
};

// A row has no field for acceptance: the test derives it from lastLine, so that text must match
// the accepted status line exactly.
struct LoadCase {
    const char* name;
    std::string bytes;
    const char* lastLine;  // after "Opening " and the name
    int blocks;            // progress maximum afterwards
    std::string problem;   // the reason given beside a refusal
    Lines warnings;        // what is said beside an accepted file
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoadCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LoadContentTest : public OpenFlashFileTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadContentTest, LogsTheOutcomeAndSetsTheBlockCount) {
    const LoadCase& c = GetParam();
    const auto file = Utf8FromPath(dir.Write("flash.mot", c.bytes));
    // A position other than 0 beforehand, so that the check for 0 below proves the load reset it,
    // for refused files too.
    progress.SetPosition(7);
    LoadReport report;
    const bool loaded = OpenFlashFile(loadedFile, log, file, progress, &report);

    // The conversion to std::string makes this compare text; two const char pointers would compare
    // addresses.
    const bool accepted = std::string(c.lastLine) == "Ready to upload to module";
    EXPECT_EQ(loaded, accepted);
    EXPECT_EQ(loadedFile.FileText.has_value(), accepted);
    Lines expected{"Opening " + file};
    if (accepted) expected.push_back("File is OK");
    expected.push_back(c.lastLine);
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(progress.Maximum(), c.blocks);
    EXPECT_EQ(progress.Position(), 0);
    EXPECT_EQ(report.problem, c.problem);
    EXPECT_EQ(report.warnings, c.warnings);
}

// Must stay above LOAD_CASES, which copies it: objects in one source file are initialised in the
// order of their definitions.
const std::string NO_END = "the file has no end record (S7, S8 or S9), so it may have been cut short";

// Checksums are worked out by hand. In CorruptedWithCrLfLineEnds the second record adds up to 07 +
// 02 + 4 * 09 = 0x2D, which gives D2, not D3. TwoBlocksOneBlank has three records but counts 2,
// because the one at 0020 is all FF. Contents with NUL bytes need the explicit length, or the
// string would end at the first NUL, and "\x7F" stands apart from "ELF" because E would be read as
// another hex digit.
const LoadCase LOAD_CASES[] = {
    {"WorkedExample", WORKED_EXAMPLE, "Ready to upload to module", 1, "", {}},
    {"CrLfLineEnds", "S107000001020304EE\r\nS9030000FC\r\n", "Ready to upload to module", 1, "", {}},
    {"BareCrLineEnds", "S107000001020304EE\rS9030000FC\r", "Ready to upload to module", 1, "", {}},
    {"CtrlZEndsTheText", "S107000001020304EE\n\x1AS4 never read", "Ready to upload to module", 1, "",
     {"the text ends at a Ctrl-Z (line 2, column 1) before any end record (S7, S8 or S9); the rest "
      "of the file was never read"}},
    {"TwoBlocksOneBlank",
     "S10700000102030AE8\nS1130020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC\nS1050040AA55BB\n",
     "Ready to upload to module", 2, "", {NO_END}},
    {"LineFeedsOnly", "\n\n", "Ready to upload to module", 0, "",
     {NO_END, "the file holds no data: not one block of the flash is written, so there is nothing to program"}},
    {"Corrupted", "S107000001020304EF\n", "File is corrupted", 0,
     "line 1, column 17: checksum EF does not match the record, whose bytes give EE", {}},
    {"CorruptedWithCrLfLineEnds", "S107000001020304EE\r\nS107000209090909D3\r\n", "File is corrupted", 0,
     "line 2, column 17: checksum D3 does not match the record, whose bytes give D2", {}},
    {"Empty", "", "File read error", 0, "the file is empty", {}},
    {"CarriageReturnsOnly", "\r\r\r", "File read error", 0,
     "nothing is left of its 3 bytes once carriage returns and everything from the first Ctrl-Z "
     "on are left out", {}},
    {"StartsWithCtrlZ", "\x1AS107000001020304EE\n", "File read error", 0,
     "nothing is left of its 20 bytes once carriage returns and everything from the first Ctrl-Z "
     "on are left out", {}},
    {"BinaryGarbage", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), "File is corrupted", 0,
     "this looks like a binary file, not S-record text; the module takes Motorola S-records (.mot)", {}},
    // The text-mode read ends the text at the Ctrl-Z, before the NUL byte; the file still has it.
    {"BinaryWithCtrlZBeforeItsNul", std::string("\xA7\x1A\0", 3), "File is corrupted", 0,
     "this looks like a binary file, not S-record text; the module takes Motorola S-records (.mot)", {}},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, LoadContentTest, testing::ValuesIn(LOAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenFlashFileTest, AFileThatCannotBeOpenedKeepsTheEarlierOne) {
    const auto good = Utf8FromPath(dir.Write("good.mot", WORKED_EXAMPLE));
    ASSERT_TRUE(OpenFlashFile(loadedFile, log, good, progress));
    // A copy, since the calls below get the same loadedFile and could change its text.
    const std::string earlierText = *loadedFile.FileText;
    log.lines.clear();
    progress.SetPosition(1);

    // Each with the reason given beside the status line.
    std::vector<std::pair<std::string, std::string>> unopenable{
        {Utf8FromPath(dir.path / "missing.mot"), "No such file or directory"},
        {Utf8FromPath(dir.path), "it is a folder"}};
    // Nothing but a regular file may be opened: a named pipe waits for a writer, and a device
    // may never end or may act when opened.
    std::optional<NamedPipe> pipe;
    if (platform::NAMED_PIPES_HAVE_FILE_NAMES) {
        pipe.emplace(dir.path / "pipe.mot");
        // The link checks that the kind of file is judged at the target, not at the name given.
        std::filesystem::create_symlink(pipe->path, dir.path / "to-pipe.mot");
        const std::string notRegular = "it is not a regular file (a named pipe, a device or a socket)";
        unopenable.insert(unopenable.end(), {{Utf8FromPath(pipe->path), notRegular},
                                             {Utf8FromPath(dir.path / "to-pipe.mot"), notRegular},
                                             {"/dev/zero", notRegular}});
    }
    for (const auto& [name, reason] : unopenable) {
        LoadReport report;
        // True here means that a file is loaded, not that this name was opened; the report carries
        // the failure.
        EXPECT_TRUE(OpenFlashFile(loadedFile, log, name, progress, &report)) << name << " must leave the earlier file loaded";
        EXPECT_EQ(report.problem, reason) << name;
    }
    // One line per name and no "Opening" line, unlike a file that is opened and then refused.
    EXPECT_EQ(log.lines, Lines(unopenable.size(), "Unable to open file"));
    if (pipe) EXPECT_FALSE(pipe->HeldAReader());
    EXPECT_EQ(loadedFile.FileText, earlierText);
    EXPECT_EQ(loadedFile.FlashImage[0], 0x01);
    EXPECT_EQ(progress.Maximum(), 1);
    EXPECT_EQ(progress.Position(), 0);
}

TEST_F(OpenFlashFileTest, LoadsAFileWhoseNameIsNotAscii) {
    const std::u8string name = std::u8string(test::NON_ASCII_NAME) + u8".mot";
    dir.Write(name, WORKED_EXAMPLE);
    const std::string file = Utf8FromPath(dir.path) + "/" + test::Utf8Text(name);
    ASSERT_TRUE(OpenFlashFile(loadedFile, log, file, progress));
    EXPECT_EQ(log.lines, (Lines{"Opening " + file, "File is OK", "Ready to upload to module"}));
    EXPECT_EQ(loadedFile.FlashImage[0], 0x01);
}

// "S1" can be opened but is no complete record, so the refusal comes from the content and the
// earlier text is dropped.
TEST_F(OpenFlashFileTest, AFileThatIsRefusedUnloadsTheEarlierOne) {
    ASSERT_TRUE(OpenFlashFile(loadedFile, log, Utf8FromPath(dir.Write("good.mot", WORKED_EXAMPLE)), progress));
    EXPECT_FALSE(OpenFlashFile(loadedFile, log, Utf8FromPath(dir.Write("bad.mot", "S1")), progress));
    EXPECT_FALSE(loadedFile.FileText.has_value());
    EXPECT_EQ(progress.Maximum(), 0);
}

// One process may update several modules, each from its own file: a load touches only its own.
TEST_F(OpenFlashFileTest, ALoadLeavesAnotherLoadedFileAlone) {
    LoadedFile other;
    ASSERT_TRUE(OpenFlashFile(other, log, Utf8FromPath(dir.Write("good.mot", WORKED_EXAMPLE)), progress));
    EXPECT_FALSE(OpenFlashFile(loadedFile, log, Utf8FromPath(dir.Write("bad.mot", "S107000009090909D3\n")), progress));
    // The bytes add up to 0x2B, so the checksum should be D4 and the load is refused, yet the data
    // is already in the image. FileText, not the image, tells whether a file is loaded.
    EXPECT_EQ(loadedFile.FlashImage[0], 0x09);
    EXPECT_EQ(other.FileText, WORKED_EXAMPLE);
    EXPECT_EQ(other.FlashImage[0], 0x01);
}

// A valid flash or update file is a few hundred KB at most; one past the limit is refused from
// its size alone, before a byte of it is read (the file here is sparse: it takes no room).
TEST_F(OpenFlashFileTest, AFilePastTheSizeLimitIsRefusedWithItsSize) {
    const auto huge = dir.Write("huge.syx", "");
    std::filesystem::resize_file(huge, 1'000'000'000);
    LoadReport report;
    EXPECT_FALSE(OpenFlashFile(loadedFile, log, Utf8FromPath(huge), progress, &report));
    EXPECT_EQ(log.lines, (Lines{"Opening " + Utf8FromPath(huge), "File read error"}));
    EXPECT_EQ(report.problem, "the file is 1000000000 bytes, more than the 67108864 (64 MB) a "
                              "flash or update file may have");

    // Exactly at the limit it is read, and judged by its content.
    std::filesystem::resize_file(huge, MAX_FLASH_FILE_BYTES);
    // The verdict on the content is left open; only a refusal for size is ruled out. The log still
    // holds the lines of the first call, so just its last line is looked at.
    OpenFlashFile(loadedFile, log, Utf8FromPath(huge), progress, &report);
    EXPECT_NE(log.lines.back(), "File read error");
    EXPECT_EQ(report.problem.find("bytes, more than"), std::string::npos);
}

// Carriage returns go even without a line feed after them, as the two behind b show, and the
// Ctrl-Z itself is removed along with what follows it.
TEST(ApplyTextMode, DropsCarriageReturnsAndStopsAtCtrlZ) {
    std::string bytes = "a\r\nb\r\r c\x1A\r\nd";
    ApplyTextMode(bytes);
    EXPECT_EQ(bytes, "a\nb c");
}

}  // namespace
}  // namespace nq480
