#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/FileSystem.h"
#include "platform/OutsideSignals.h"
#include "platform/TemporaryName.h"

namespace nq480::platform {
namespace {

// Opening a named pipe waits for its other end and opening a device may act on the device, so
// only what the name shows to be a regular file is opened, without waiting, and what was
// opened is checked again in case the name was swapped in between.
int OpenRegularFile(const std::filesystem::path& path, int access, struct stat& status) {
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FileHandle Stream(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return FileHandle(file);
}

void CopyModeAndOwner(std::FILE* model, int fd) {
    struct stat status {};
    if (::fstat(::fileno(model), &status) != 0) return;
    // Owner first: changing it clears the set-user-ID bit that the mode may then set again.
    if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
        [[maybe_unused]] const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), status.st_gid);
    }
    ::fchmod(fd, status.st_mode & 07777);
}

std::optional<TemporaryFile> CreateWatchedFile(const std::filesystem::path& folder,
                                               std::FILE* model) {
    // Private until it has the model's mode, so nobody opens it who could not open the model;
    // without a model the user's file-creation mask decides, as for any new file.
    const mode_t mode = model != nullptr ? 0600 : 0666;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        auto path = folder / TemporaryName();
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        if (model != nullptr) CopyModeAndOwner(model, fd);
        FileHandle file = Stream(fd, "wb");
        if (!file) {
            const int error = errno;
            ::unlink(path.c_str());
            errno = error;
            return std::nullopt;
        }
        RemovedOnInterrupt removal(path);
        return TemporaryFile{std::move(file), std::move(path), std::move(removal)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<InputFile> OpenRegularFileForReading(const std::filesystem::path& path) {
    struct stat status {};
    FileHandle file = Stream(OpenRegularFile(path, O_RDONLY, status), "rb");
    if (!file) return std::nullopt;
    return InputFile{std::move(file), static_cast<std::uintmax_t>(status.st_size)};
}

FileHandle OpenExistingFileForWriting(const std::filesystem::path& path) {
    struct stat status {};
    return Stream(OpenRegularFile(path, O_WRONLY, status), "wb");
}

bool Truncate(std::FILE* file) {
    return std::fflush(file) == 0 && ::ftruncate(::fileno(file), 0) == 0 &&
           std::fseek(file, 0, SEEK_SET) == 0;
}

std::optional<TemporaryFile> CreateTemporaryFile(const std::filesystem::path& folder,
                                                 std::FILE* model) {
    // Held until the new file is registered for removal, so no request to end the program
    // comes between its creation and that.
    sigset_t interrupts;
    sigset_t previous;
    sigemptyset(&interrupts);
    for (const int signal : OutsideStopSignals()) sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    auto created = CreateWatchedFile(folder, model);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return created;
}

void MoveIntoPlace(const std::filesystem::path& replacement,
                 const std::filesystem::path& destination, std::error_code& error) {
    std::filesystem::rename(replacement, destination, error);
}

void FailWritesPastFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace nq480::platform
