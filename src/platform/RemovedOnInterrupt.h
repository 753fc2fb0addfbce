#pragma once
// A file that a request to end the program (Ctrl-C, `kill`, a hang-up, a quit, a closed pipe,
// any signal that can be caught and would end it) removes before the program ends by that
// request, so a half-written temporary file is not left behind. Only where the request
// would end the program: a program that handles it itself calls RemoveWatchedFiles before it
// ends by it. A kill that cannot be caught (SIGKILL, a power cut) still leaves the file.
#include <filesystem>

namespace nq480::platform {

class RemovedOnInterrupt {
public:
    RemovedOnInterrupt() = default;
    // From now on until this is destroyed or moved from, such a request removes `path` first.
    explicit RemovedOnInterrupt(const std::filesystem::path& path);
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(RemovedOnInterrupt&& other) noexcept;
    RemovedOnInterrupt& operator=(RemovedOnInterrupt&& other) noexcept;

private:
    int slot_ = -1;
};

// Removes every file watched now; safe in a signal handler. Nothing on Windows, where no file
// is watched.
void RemoveWatchedFiles();

}  // namespace nq480::platform
