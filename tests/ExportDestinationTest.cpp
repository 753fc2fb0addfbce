// Where an export lands and what it leaves there: symbolic links, modes, owners, other users'
// files and folders, long names. POSIX only: it makes links and files of another user.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "TestSupport.h"
#include "export/OutputFile.h"
#include "export/UpdateExport.h"
#include "image/Srec.h"
#include "platform/FileName.h"
#include "support/NamedPipe.h"
#include "support/User.h"

// Last: it defines a BLOCK_SIZE of its own, which the image's constant must not meet.
#include <sys/mount.h>

namespace nq480 {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

constexpr uintmax_t EMPTY_UPDATE_SIZE = 104;  // a MIDI file of an image without blocks

class ExportDestinationTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ParseSRecords("S9030000FC\n", image), 1); }

    ExportResult Export(const fs::path& name) {
        CountingProgress progress;
        return ExportMidiFile(image, platform::Utf8FromPath(name), progress);
    }

    // The folder holds exactly these names: no temporary file stayed behind.
    void ExpectOnly(std::initializer_list<const char*> names) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            found.insert(entry.path().filename().string());
        }
        EXPECT_EQ(found, std::set<std::string>(names.begin(), names.end()));
    }

    Image image;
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

// Runs `work` in a child process whose own view of the file system has a tmpfs of `options`
// mounted on `folder`, so nothing outside the child ever sees it. What `work` returns (0-255),
// or nothing when no such mount can be made here (no root and no user namespaces).
std::optional<int> InMountedTmpfs(const fs::path& folder, const char* options,
                                  const std::function<int()>& work) {
    constexpr int CANNOT_MOUNT = 254;
    const pid_t child = fork();
    if (child == 0) {
        if (platform::RunsAsRoot() ? unshare(CLONE_NEWNS) != 0
                                   : unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            _exit(CANNOT_MOUNT);
        }
        if (!platform::RunsAsRoot()) {
            const auto uid = std::to_string(getuid());
            std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1\n";
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) {
            _exit(CANNOT_MOUNT);
        }
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) == CANNOT_MOUNT) return std::nullopt;
    return WEXITSTATUS(status);
}

TEST_F(ExportDestinationTest, AFolderOutOfInodesKeepsTheOldFile) {
    // Room for the folder itself and one file: the old export is there, a temporary file beside
    // it cannot be made, and the new export is larger than the whole file system.
    const auto verdict = InMountedTmpfs(dir.path, "size=64k,nr_inodes=2", [&]() -> int {
        if (Export(dir.path / "o.mid") != ExportResult::Written) return 1;
        image.fill(0x00);
        if (Export(dir.path / "o.mid") != ExportResult::OpenFailed) return 2;
        if (fs::file_size(dir.path / "o.mid") != EMPTY_UPDATE_SIZE) return 3;
        if (std::distance(fs::directory_iterator(dir.path), {}) != 1) return 4;
        return 0;
    });
    if (!verdict) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(*verdict, 0) << "1: first export failed, 2: second not refused at open, "
                              "3: the old file changed, 4: something left beside it";
}

// An export that a signal ends while its temporary file exists, as Ctrl-C or `kill` would.
class InterruptedExportTest : public ExportDestinationTest,
                              public testing::WithParamInterface<int> {};

TEST_P(InterruptedExportTest, LeavesTheOldFileAndNoTemporaryFile) {
    const auto file = dir.Write("update.syx", "old content");
    const pid_t child = fork();
    if (child == 0) {
        OutputFile out;
        if (!out.Open(file)) _exit(1);
        out.Write(std::vector<uint8_t>(1000, 0x42));
        std::raise(GetParam());
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_EQ(ReadFile(file), "old content");
    ExpectOnly({"update.syx"});
}

// Every signal whose default ends the program and that a handler can catch: a hang-up, a quit
// from the keyboard, a closed pipe on stderr, a user's signal, a real-time one.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedExportTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1,
                                         SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT,
                                         SIGRTMIN + 3),
                         [](const auto& info) {
                             return info.param == SIGRTMIN + 3 ? std::string("Sigrtmin3")
                                                               : std::string("Signal") +
                                                                     std::to_string(info.param);
                         });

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
