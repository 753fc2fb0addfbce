#include "export/OutputFile.h"

#include <cerrno>
#include <optional>

#include "platform/FileProblem.h"

namespace nq480 {
namespace {

// More links in a row than this is a loop, as the operating system would also find.
constexpr int MAX_LINKS_FOLLOWED = 40;

// The file that opening `name` would write: symbolic links followed, also to a target that
// does not exist yet. Nothing when the links loop.
std::optional<std::filesystem::path> LinkTarget(std::filesystem::path name) {
    for (int followed = 0; followed <= MAX_LINKS_FOLLOWED; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(name, error))) {
            return name;
        }
        const auto target = std::filesystem::read_symlink(name, error);
        if (error) return std::nullopt;
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    return std::nullopt;
}

// Writing in place avoids only a folder the user may not write. A folder without room for a
// new file has none for the new content either: writing in place would empty the old file.
bool FolderRefusesNewFiles(int error) { return error == EACCES || error == EPERM; }

}  // namespace

bool OutputFile::Open(const std::filesystem::path& destination) {
    Discard();
    problem_.clear();
    platform::FailWritesPastFileSizeLimit();
    const auto target = LinkTarget(destination);
    if (!target) return Failed(platform::SystemReason(ELOOP));

    std::error_code error;
    const auto status = std::filesystem::symlink_status(*target, error);
    platform::FileHandle existing;
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_regular_file(status)) return Failed(platform::WhyNotOpened(*target, 0));
        // Replacing by rename would get past a file the user may not write; refuse it as
        // opening it would. A file that nobody may write is refused even where the user could
        // override that, as an administrator can.
        constexpr auto WRITE = std::filesystem::perms::owner_write |
                               std::filesystem::perms::group_write |
                               std::filesystem::perms::others_write;
        if ((status.permissions() & WRITE) == std::filesystem::perms::none) {
            return Failed("it is read-only");
        }
        errno = 0;
        existing = platform::OpenExistingFileForWriting(*target);
        if (!existing) return Failed(platform::WhyNotOpened(*target, errno));
    }

    const auto folder = target->has_parent_path() ? target->parent_path() : ".";
    errno = 0;
    if (auto temporary = platform::CreateTemporaryFile(folder, existing.get())) {
        file_ = std::move(temporary->file);
        temporary_ = std::move(temporary->path);
        removal_ = std::move(temporary->removal);
    } else if (existing && FolderRefusesNewFiles(errno) && platform::Truncate(existing.get())) {
        file_ = std::move(existing);
        temporary_.clear();
    } else {
        return Failed(platform::SystemReason(errno ? errno : EIO));
    }
    destination_ = *target;
    failed_ = false;
    return true;
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    if (!file_ || failed_) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
        failed_ = true;
        problem_ = platform::SystemReason(errno ? errno : EIO);
    }
}

bool OutputFile::Commit() {
    if (!file_) return false;
    errno = 0;
    const bool flushed = std::fflush(file_.get()) == 0;
    const bool closed = std::fclose(file_.release()) == 0;
    if (failed_ || !flushed || !closed) {
        if (problem_.empty()) problem_ = platform::SystemReason(errno ? errno : EIO);
        RemoveWhatWasWritten();
        return false;
    }
    if (temporary_.empty()) return true;
    std::error_code error;
    platform::MoveIntoPlace(temporary_, destination_, error);
    if (error) {
        problem_ = error.message();
        RemoveWhatWasWritten();
        return false;
    }
    removal_ = {};
    return true;
}

void OutputFile::Discard() {
    if (!file_) return;
    file_.reset();
    RemoveWhatWasWritten();
}

bool OutputFile::Failed(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

void OutputFile::RemoveWhatWasWritten() {
    std::error_code error;
    if (!temporary_.empty()) {
        std::filesystem::remove(temporary_, error);
        removal_ = {};
    } else {
        // Written in place, the old file is lost already; an empty one cannot be mistaken for a
        // whole update and played to the module.
        std::filesystem::resize_file(destination_, 0, error);
    }
}

}  // namespace nq480
