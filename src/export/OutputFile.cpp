#include "export/OutputFile.h"

#include <optional>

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

}  // namespace

bool OutputFile::Open(const std::filesystem::path& destination) {
    Discard();
    platform::FailWritesPastFileSizeLimit();
    const auto target = LinkTarget(destination);
    if (!target) return false;

    std::error_code error;
    const auto status = std::filesystem::symlink_status(*target, error);
    platform::FileHandle existing;
    if (std::filesystem::exists(status)) {
        // Replacing by rename would get past a file the user may not write; refuse it as
        // opening it would. A file that nobody may write is refused even where the user could
        // override that, as an administrator can.
        constexpr auto WRITE = std::filesystem::perms::owner_write |
                               std::filesystem::perms::group_write |
                               std::filesystem::perms::others_write;
        if ((status.permissions() & WRITE) == std::filesystem::perms::none) return false;
        existing = platform::OpenExistingFileForWriting(*target);
        if (!existing) return false;
    }

    const auto folder = target->has_parent_path() ? target->parent_path() : ".";
    if (auto temporary = platform::CreateTemporaryFile(folder, existing.get())) {
        file_ = std::move(temporary->file);
        temporary_ = std::move(temporary->path);
    } else if (existing && platform::Truncate(existing.get())) {
        file_ = std::move(existing);
        temporary_.clear();
    } else {
        return false;
    }
    destination_ = *target;
    failed_ = false;
    return true;
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    if (!file_ || failed_) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) failed_ = true;
}

bool OutputFile::Commit() {
    if (!file_) return false;
    const bool flushed = std::fflush(file_.get()) == 0;
    const bool closed = std::fclose(file_.release()) == 0;
    if (failed_ || !flushed || !closed) {
        RemoveWhatWasWritten();
        return false;
    }
    if (temporary_.empty()) return true;
    std::error_code error;
    platform::MoveIntoPlace(temporary_, destination_, error);
    if (error) {
        RemoveWhatWasWritten();
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    if (!file_) return;
    file_.reset();
    RemoveWhatWasWritten();
}

void OutputFile::RemoveWhatWasWritten() {
    std::error_code error;
    if (!temporary_.empty()) {
        std::filesystem::remove(temporary_, error);
    } else {
        // Written in place, the old file is lost already; an empty one cannot be mistaken for a
        // whole update and played to the module.
        std::filesystem::resize_file(destination_, 0, error);
    }
}

}  // namespace nq480
