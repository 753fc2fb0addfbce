#pragma once
// File operations whose safe form differs between operating systems: opening a file without
// ever waiting on a pipe or a device, a temporary file beside a destination that takes the
// replaced file's mode and owner, and a write past the file size limit that fails instead of
// ending the process.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/RemovedOnInterrupt.h"

namespace nq480::platform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A regular file opened for reading in binary mode, and its length when it was opened.
struct InputFile {
    FileHandle file;
    std::uintmax_t length = 0;
};

// Opens `path` for reading when it is a regular file. Never waits: a named pipe, a device or a
// folder is refused at once, as a missing or unreadable file is.
std::optional<InputFile> OpenRegularFileForReading(const std::filesystem::path& path);

// Opens the existing regular file `path` for writing in binary mode, its content untouched.
// Null when it is anything else or when the user may not write it, as opening it would tell;
// errno then says why.
FileHandle OpenExistingFileForWriting(const std::filesystem::path& path);

// Empties a file opened for writing and puts its position at the start.
bool Truncate(std::FILE* file);

// A new, empty file under a short name of its own in `folder`, opened for writing in binary
// mode. With a `model` it has the model's mode and, where the user is allowed to change them,
// its owner and group; without one, the mode any newly created file gets. A request to end the
// program removes it until `removal` goes. Nothing when it cannot be made; errno then says why.
struct TemporaryFile {
    FileHandle file;
    std::filesystem::path path;
    RemovedOnInterrupt removal;
};
std::optional<TemporaryFile> CreateTemporaryFile(const std::filesystem::path& folder,
                                                 std::FILE* model);

// Puts `replacement` in the place of `destination` in one step, so `destination` is always the
// old file or the new one, never a part of either. On Windows an existing destination's
// attributes and access rights pass to the new file, as its mode and owner do on POSIX
// systems through the temporary file's model.
void MoveIntoPlace(const std::filesystem::path& replacement,
                 const std::filesystem::path& destination, std::error_code& error);

// From now on a write past the process's file size limit fails as on a full disk, instead of
// ending the process.
void FailWritesPastFileSizeLimit();

}  // namespace nq480::platform
