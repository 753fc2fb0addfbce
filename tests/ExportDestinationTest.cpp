// Where an export lands and what it leaves there: symbolic links, modes, owners, other users'
// files and folders, long names. POSIX only: it makes links and files of another user.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "TestSupport.h"
#include "export/UpdateExport.h"
#include "image/Srec.h"
#include "platform/FileName.h"
#include "platform/NamedPipe.h"
#include "platform/User.h"

namespace nq480 {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

constexpr uintmax_t EMPTY_UPDATE_SIZE = 104;  // a MIDI file of an image without blocks

class ExportDestinationTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ParseSRecords("S9030000FC\n"), 1); }

    ExportResult Export(const fs::path& name) {
        CountingProgress progress;
        return ExportMidiFile(platform::Utf8FromPath(name), progress);
    }

    // The folder holds exactly these names: no temporary file stayed behind.
    void ExpectOnly(std::initializer_list<const char*> names) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            found.insert(entry.path().filename().string());
        }
        EXPECT_EQ(found, std::set<std::string>(names.begin(), names.end()));
    }

    TempDir dir;
};

TEST_F(ExportDestinationTest, WritesThroughSymbolicLinksToTheirTargets) {
    dir.Write("firmware.mid", "old export");
    fs::create_symlink("firmware.mid", dir.path / "link.mid");
    fs::create_symlink(dir.path / "link.mid", dir.path / "chain.mid");
    fs::create_symlink("made-by-export.mid", dir.path / "dangling.mid");

    for (const char* link : {"link.mid", "chain.mid"}) {
        ASSERT_EQ(Export(dir.path / link), ExportResult::Written) << link;
        EXPECT_TRUE(fs::is_symlink(dir.path / link)) << link;
        EXPECT_EQ(fs::file_size(dir.path / "firmware.mid"), EMPTY_UPDATE_SIZE) << link;
    }
    ASSERT_EQ(Export(dir.path / "dangling.mid"), ExportResult::Written);
    EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.mid"));
    EXPECT_EQ(fs::file_size(dir.path / "made-by-export.mid"), EMPTY_UPDATE_SIZE);
    ExpectOnly({"firmware.mid", "link.mid", "chain.mid", "dangling.mid", "made-by-export.mid"});
}

TEST_F(ExportDestinationTest, RefusesALinkLoopAndALinkIntoAMissingFolder) {
    fs::create_symlink("loop-b.mid", dir.path / "loop-a.mid");
    fs::create_symlink("loop-a.mid", dir.path / "loop-b.mid");
    fs::create_symlink("no/such/folder.mid", dir.path / "nowhere.mid");
    EXPECT_EQ(Export(dir.path / "loop-a.mid"), ExportResult::OpenFailed);
    EXPECT_EQ(Export(dir.path / "nowhere.mid"), ExportResult::OpenFailed);
    ExpectOnly({"loop-a.mid", "loop-b.mid", "nowhere.mid"});
}

TEST_F(ExportDestinationTest, RefusesANamedPipeAndADeviceWithoutOpeningThem) {
    // Opening a pipe for writing waits for a reader; only regular files are written.
    const platform::NamedPipe pipe(dir.path / "pipe.mid");
    EXPECT_EQ(Export(pipe.path), ExportResult::OpenFailed);
    EXPECT_EQ(Export("/dev/null"), ExportResult::OpenFailed);
    ExpectOnly({"pipe.mid"});
}

TEST_F(ExportDestinationTest, AReplacedFileKeepsItsModeAndOwner) {
    const auto file = dir.Write("update.mid", "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto before = platform::OwnershipOf(file);
    ASSERT_TRUE(before);
    // Only an administrator may give a file away; as anyone else the owner is the user already.
    if (platform::RunsAsRoot()) {
        ASSERT_TRUE(platform::GiveToUnprivilegedUser(file));
        before = platform::OwnershipOf(file);
    }

    ASSERT_EQ(Export(file), ExportResult::Written);
    EXPECT_EQ(fs::file_size(file), EMPTY_UPDATE_SIZE);
    const auto after = platform::OwnershipOf(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->mode, before->mode);
    EXPECT_EQ(after->owner, before->owner);
    EXPECT_EQ(after->group, before->group);
}

TEST_F(ExportDestinationTest, LongNamesAndLeftoversDoNotBlockTheExport) {
    const std::string longest(255 - 4, 'n');
    for (const std::string& name : {longest + ".mid", longest.substr(4) + ".mid"}) {
        ASSERT_EQ(Export(dir.path / name), ExportResult::Written) << name.size();
        EXPECT_EQ(fs::file_size(dir.path / name), EMPTY_UPDATE_SIZE);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 2);

    // What crashed or killed exports may have left beside the destination.
    dir.Write("update.mid.part", "");
    for (int i = 1; i < 100; ++i) dir.Write("update.mid.part" + std::to_string(i), "");
    EXPECT_EQ(Export(dir.path / "update.mid"), ExportResult::Written);
    EXPECT_EQ(fs::file_size(dir.path / "update.mid"), EMPTY_UPDATE_SIZE);
}

class ExportAsAnotherUserTest : public ExportDestinationTest {
protected:
    void SetUp() override {
        if (!platform::RunsAsRoot()) GTEST_SKIP() << "making a file of another user needs root";
        ExportDestinationTest::SetUp();
    }

    // The export's verdict as the unprivileged user "nobody", or -1 when that failed.
    int ExportAsNobody(const fs::path& name, std::optional<std::uintmax_t> sizeLimit = {}) {
        return platform::RunAsUnprivilegedUser([&] { return static_cast<int>(Export(name)); },
                                               sizeLimit)
            .value_or(-1);
    }
};

TEST_F(ExportAsAnotherUserTest, AFileTheUserMayNotWriteIsRefusedInAFolderTheUserMayWrite) {
    fs::permissions(dir.path, fs::perms::all);
    const auto file = dir.Write("theirs.mid", "someone else's");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(ExportAsNobody(file), static_cast<int>(ExportResult::OpenFailed));
    EXPECT_EQ(ReadFile(file), "someone else's");
    const auto after = platform::OwnershipOf(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->owner, 0u);
    ExpectOnly({"theirs.mid"});
}

TEST_F(ExportAsAnotherUserTest, AWritableFileInAFolderTheUserMayNotWriteIsWrittenInPlace) {
    const auto file = dir.Write("mine.mid", std::string(1000, 'x'));
    ASSERT_TRUE(platform::GiveToUnprivilegedUser(file));

    EXPECT_EQ(ExportAsNobody(file), static_cast<int>(ExportResult::Written));
    EXPECT_EQ(fs::file_size(file), EMPTY_UPDATE_SIZE);
    // A write that fails part-way leaves an empty file, never part of an update.
    EXPECT_EQ(ExportAsNobody(file, 50), static_cast<int>(ExportResult::WriteFailed));
    EXPECT_EQ(fs::file_size(file), 0u);
    ExpectOnly({"mine.mid"});
}

}  // namespace
}  // namespace nq480
