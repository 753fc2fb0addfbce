#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "image/FlashFile.h"
#include "image/Srec.h"
#include "platform/FileName.h"
#include "platform/NamedPipe.h"

namespace nq480 {
namespace {

using platform::NamedPipe;
using platform::Utf8FromPath;
using test::CapturedLog;
using test::TempDir;
using Lines = std::vector<std::string>;

constexpr char WORKED_EXAMPLE[] = "S107000001020304EE\nS9030000FC\n";

class OpenFlashFileTest : public testing::Test {
protected:
    void SetUp() override { FileText.reset(); }
    void TearDown() override { FileText.reset(); }

    TempDir dir;
    CountingProgress progress;
    CapturedLog log;
};

struct LoadCase {
    const char* name;
    std::string bytes;
    const char* lastLine;  // after "Opening " and the name
    int blocks;            // progress maximum afterwards
};

class LoadContentTest : public OpenFlashFileTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadContentTest, LogsTheOutcomeAndSetsTheBlockCount) {
    const LoadCase& c = GetParam();
    const auto file = Utf8FromPath(dir.Write("flash.mot", c.bytes));
    progress.SetPosition(7);
    const bool loaded = OpenFlashFile(file, progress);

    const bool accepted = std::string(c.lastLine) == "Ready to upload to module";
    EXPECT_EQ(loaded, accepted);
    EXPECT_EQ(FileText.has_value(), accepted);
    Lines expected{"Opening " + file};
    if (accepted) expected.push_back("File is OK");
    expected.push_back(c.lastLine);
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(progress.Maximum(), c.blocks);
    EXPECT_EQ(progress.Position(), 0);
}

const LoadCase LOAD_CASES[] = {
    {"WorkedExample", WORKED_EXAMPLE, "Ready to upload to module", 1},
    {"CrLfLineEnds", "S107000001020304EE\r\nS9030000FC\r\n", "Ready to upload to module", 1},
    {"BareCrLineEnds", "S107000001020304EE\rS9030000FC\r", "Ready to upload to module", 1},
    {"CtrlZEndsTheText", "S107000001020304EE\n\x1AS4 never read", "Ready to upload to module", 1},
    {"TwoBlocksOneBlank",
     "S10700000102030AE8\nS1130020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC\nS1050040AA55BB\n",
     "Ready to upload to module", 2},
    {"LineFeedsOnly", "\n\n", "Ready to upload to module", 0},
    {"Corrupted", "S107000001020304EF\n", "File is corrupted", 0},
    {"Empty", "", "File read error", 0},
    {"CarriageReturnsOnly", "\r\r\r", "File read error", 0},
    {"StartsWithCtrlZ", "\x1AS107000001020304EE\n", "File read error", 0},
    {"BinaryGarbage", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), "File is corrupted", 0},
};

INSTANTIATE_TEST_SUITE_P(Files, LoadContentTest, testing::ValuesIn(LOAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenFlashFileTest, AFileThatCannotBeOpenedKeepsTheEarlierOne) {
    const auto good = Utf8FromPath(dir.Write("good.mot", WORKED_EXAMPLE));
    ASSERT_TRUE(OpenFlashFile(good, progress));
    const std::string earlierText = *FileText;
    log.lines.clear();
    progress.SetPosition(1);

    Lines names{Utf8FromPath(dir.path / "missing.mot"), Utf8FromPath(dir.path)};
#ifndef _WIN32
    // Nothing but a regular file may be opened: a named pipe waits for a writer, and a device
    // may never end or may act when opened.
    const NamedPipe pipe(dir.path / "pipe.mot");
    std::filesystem::create_symlink(pipe.path, dir.path / "to-pipe.mot");
    names.insert(names.end(),
                 {Utf8FromPath(pipe.path), Utf8FromPath(dir.path / "to-pipe.mot"), "/dev/zero"});
#endif
    for (const auto& name : names) {
        EXPECT_TRUE(OpenFlashFile(name, progress)) << name << " must leave the earlier file loaded";
    }
    EXPECT_EQ(log.lines, Lines(names.size(), "Unable to open file"));
#ifndef _WIN32
    EXPECT_FALSE(pipe.HeldAReader());
#endif
    EXPECT_EQ(FileText, earlierText);
    EXPECT_EQ(FlashImage[0], 0x01);
    EXPECT_EQ(progress.Maximum(), 1);
    EXPECT_EQ(progress.Position(), 0);
}

TEST_F(OpenFlashFileTest, LoadsAFileWhoseNameIsNotAscii) {
    const std::u8string name = std::u8string(test::NON_ASCII_NAME) + u8".mot";
    dir.Write(name, WORKED_EXAMPLE);
    const std::string file = Utf8FromPath(dir.path) + "/" + test::Utf8Text(name);
    ASSERT_TRUE(OpenFlashFile(file, progress));
    EXPECT_EQ(log.lines, (Lines{"Opening " + file, "File is OK", "Ready to upload to module"}));
    EXPECT_EQ(FlashImage[0], 0x01);
}

TEST_F(OpenFlashFileTest, AFileThatIsRefusedUnloadsTheEarlierOne) {
    ASSERT_TRUE(OpenFlashFile(Utf8FromPath(dir.Write("good.mot", WORKED_EXAMPLE)), progress));
    EXPECT_FALSE(OpenFlashFile(Utf8FromPath(dir.Write("bad.mot", "S1")), progress));
    EXPECT_FALSE(FileText.has_value());
    EXPECT_EQ(progress.Maximum(), 0);
}

TEST(ApplyTextMode, DropsCarriageReturnsAndStopsAtCtrlZ) {
    std::string bytes = "a\r\nb\r\r c\x1A\r\nd";
    ApplyTextMode(bytes);
    EXPECT_EQ(bytes, "a\nb c");
}

}  // namespace
}  // namespace nq480
