/*
 * Starts a child process with its standard streams redirected, signals it and polls for its end. A
 * failed start leaves pid_ at -1, which turns the other methods into no-ops. Once Wait has stored
 * the exit code, the pid is no longer used, since the system may give it to another process.
 */
#include "E2eProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <sstream>
#include <thread>

extern char** environ;

namespace nq480::test {

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
                 const std::filesystem::path& err) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &files, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
}

Process::~Process() {
    if (!Started() || exitCode_) return;
    Signal(SIGKILL);
    Wait(std::chrono::seconds(5));
}

void Process::Signal(int signal) const {
    if (Started() && !exitCode_) kill(pid_, signal);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
    if (!Started() || exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The state is asked at least once, even with a limit of zero.
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A process killed by SIGKILL, signal 9, gives 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // A newline at the end adds no empty line, and empty text gives no lines.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace nq480::test
