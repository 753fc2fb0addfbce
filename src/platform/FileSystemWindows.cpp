#include <io.h>
#include <windows.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/TemporaryName.h"

namespace nq480::platform {
namespace {

bool IsRegularFile(std::FILE* file) {
    struct _stat64 status {};
    return _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

// Only what the name shows to be a regular file is opened: a pipe or a device may wait or act.
FileHandle OpenRegularFile(const std::filesystem::path& path, const wchar_t* mode) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    FileHandle file(_wfopen(path.c_str(), mode));
    if (file && !IsRegularFile(file.get())) file.reset();
    return file;
}

}  // namespace

std::optional<InputFile> OpenRegularFileForReading(const std::filesystem::path& path) {
    FileHandle file = OpenRegularFile(path, L"rb");
    if (!file) return std::nullopt;
    const long long length = _filelengthi64(_fileno(file.get()));
    if (length < 0) return std::nullopt;
    return InputFile{std::move(file), static_cast<std::uintmax_t>(length)};
}

FileHandle OpenExistingFileForWriting(const std::filesystem::path& path) {
    // "r+" opens for writing without truncating; the file is only ever written through it.
    return OpenRegularFile(path, L"r+b");
}

bool Truncate(std::FILE* file) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), 0) == 0 &&
           std::fseek(file, 0, SEEK_SET) == 0;
}

// The new file inherits the folder's access rules, as the replaced file did; a writable file
// has no read-only attribute to copy.
std::optional<TemporaryFile> CreateTemporaryFile(const std::filesystem::path& folder,
                                                 std::FILE*) {
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        auto path = folder / TemporaryName();
        FileHandle file(_wfopen(path.c_str(), L"wbx"));
        if (file) {
            RemovedOnInterrupt removal(path);
            return TemporaryFile{std::move(file), std::move(path), std::move(removal)};
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

void MoveIntoPlace(const std::filesystem::path& replacement,
                 const std::filesystem::path& destination, std::error_code& error) {
    error.clear();
    // ReplaceFileW keeps the replaced file's attributes, access rights and creation time;
    // where there is none yet, a plain move puts the new file in place.
    const bool replaced =
        GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES
            ? ReplaceFileW(destination.c_str(), replacement.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
            : MoveFileExW(replacement.c_str(), destination.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced) error.assign(static_cast<int>(GetLastError()), std::system_category());
}

// Windows has no file size limit signal.
void FailWritesPastFileSizeLimit() {}

}  // namespace nq480::platform
