#pragma once
// A file that appears at its destination only when it is complete. It is written under a
// temporary name in the destination's folder, every write is checked, and the finished file
// is moved into place; a failure leaves the old file, if any, untouched and nothing partial.
// Ctrl-C or a termination request removes the temporary file before the program ends.
// The destination is what opening its name would write: a symbolic link is written through,
// and a file the user may not write is refused. Replacing gives the destination a new file, so
// other hard links to the old one keep the old content. Only where the user may write the file
// but not its folder is the file written in place instead, and emptied on failure; a folder
// without room for one more file (space, inodes, quota) refuses the export, old file intact.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/FileSystem.h"
#include "platform/RemovedOnInterrupt.h"

namespace nq480 {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Discard(); }

    // False when the destination is not a regular file, is a file the user may not write, or
    // lies in a folder that takes no new file.
    bool Open(const std::filesystem::path& destination);
    bool IsOpen() const { return file_ != nullptr; }

    // Failures are remembered: once one write fails, Commit reports it.
    void Write(std::span<const uint8_t> bytes);

    // Flushes, closes and moves the file into place. False when anything failed on the way,
    // in which case the temporary file is gone and the destination is as it was.
    bool Commit();
    void Discard();

    // Why the last Open or Commit failed, in words for the user.
    const std::string& Problem() const { return problem_; }

private:
    bool Failed(std::string problem);
    void RemoveWhatWasWritten();

    platform::FileHandle file_;
    std::filesystem::path temporary_;  // empty when writing in place
    platform::RemovedOnInterrupt removal_;
    std::filesystem::path destination_;
    bool failed_ = false;
    std::string problem_;
};

}  // namespace nq480
