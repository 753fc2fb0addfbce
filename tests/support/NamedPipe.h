#pragma once
// A named pipe, for tests of code that must never open one. Code that does open it for reading
// would wait for a writer for ever; from `patience` on the pipe opens its writing end and closes
// it again for every reader, so such code reads an empty file and its test fails, not hangs.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace nq480::platform {

// Whether a named pipe can have a file name here. Windows gives named pipes none, and there the
// constructor of NamedPipe throws.
#ifdef _WIN32
inline constexpr bool NAMED_PIPES_HAVE_FILE_NAMES = false;
#else
inline constexpr bool NAMED_PIPES_HAVE_FILE_NAMES = true;
#endif

class NamedPipe {
public:
    explicit NamedPipe(std::filesystem::path path,
                       std::chrono::milliseconds patience = std::chrono::seconds(3));
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // Whether something opened the pipe for reading and had to be released.
    bool HeldAReader() const { return heldAReader_; }

    const std::filesystem::path path;

private:
    std::atomic<bool> heldAReader_ = false;
    std::jthread releaser_;
};

}  // namespace nq480::platform
