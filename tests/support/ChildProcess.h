#pragma once
// Other processes, as the tests start them: the programs run as a user runs them, with their
// output in files the test reads afterwards.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nq480::platform {

// The exit code of a child that was killed, on every system (128 + SIGKILL on POSIX).
constexpr int KILLED_EXIT_CODE = 137;

class ChildProcess {
public:
    // Starts the program at argv[0] with the rest as its arguments (UTF-8), reading nothing,
    // its stdout and stderr written to the given files.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out,
                 const std::filesystem::path& err);
#if !defined(_WIN32)
    // The same, started with `heldSignal` blocked, as a parent that holds it back passes it on:
    // a signal sent to it waits until the program lets it through.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out,
                 const std::filesystem::path& err, int heldSignal);
#endif
    // Kills a child still running, so no test leaves one behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const;
    // As Ctrl-C in its terminal would (SIGINT; Ctrl-Break to its own group on Windows, where
    // Ctrl-C cannot be sent to another group).
    void Interrupt();
    // As `kill` would ask it to stop (SIGTERM; Ctrl-Break on Windows).
    void Terminate();
    // As a closed terminal or a dropped connection would (SIGHUP; Ctrl-Break on Windows).
    void HangUp();
    // Ends it at once, with no chance to clean up.
    void Kill();
#if !defined(_WIN32)
    // Sends it `signal`.
    void Signal(int signal);
#endif
    // The exit code (128 + the signal for a child a signal ended), or nothing while it still
    // runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::optional<int> exitCode_;
};

// A number that no other running process has, for names two test runs must not share.
std::uint32_t CurrentProcessId();

// Sets an environment variable of this process and so of every child started after.
void SetEnvironment(const std::string& name, const std::string& value);

// Runs `work` in a child process whose files may not grow past `limit` bytes, the way a full
// disk stops a write part-way, and returns what `work` returned (0-255), or -1 when a signal
// ended the child (as the one a write past the limit raises does, unless ignored). Nothing
// where the system has no such limit.
std::optional<int> RunWithFileSizeLimit(std::uintmax_t limit, const std::function<int()>& work);

}  // namespace nq480::platform
