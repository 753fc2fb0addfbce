#pragma once
// Child processes for the end-to-end tests: nq480-sim and nq480-flash run as the user runs
// them, with their output in files the test reads afterwards.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nq480::test {

class Process {
public:
    // Starts `argv` with stdin from /dev/null, stdout and stderr into the given files.
    Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
            const std::filesystem::path& err);
    // Kills a process still running, so no test leaves one behind.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int signal) const;
    // The exit code (128 + the signal for a killed process), or nothing while it still runs
    // after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

std::vector<std::string> Lines(const std::string& text);

}  // namespace nq480::test
