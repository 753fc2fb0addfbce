/*
 * Starts a program with its input from /dev/null and its output in two files, then signals it and
 * collects its exit code. The constructor leaves a positive pid on success and -1 on failure. Wait
 * alone reaps the child and sets exitCode_; from then on the system may give the pid to another
 * process, so the signalling methods check both before calling kill.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace nq480::platform {

struct ChildProcess::Handle {
    pid_t pid = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out,
                           const std::filesystem::path& err)
    : ChildProcess(argv, out, err, 0) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out,
                           const std::filesystem::path& err, int heldSignal)
    : handle_(std::make_unique<Handle>()) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (heldSignal != 0) {
        sigset_t held;
        // With a null set this only reads the calling thread's mask. The spawn attribute replaces
        // the child's whole mask, so the held signal is added to what is already blocked.
        pthread_sigmask(SIG_BLOCK, nullptr, &held);
        sigaddset(&held, heldSignal);
        posix_spawnattr_setsigmask(&attributes, &held);
        // Without this flag the mask set above is ignored.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    // args[0] is used as a path, with no search of PATH.
    if (posix_spawn(&handle_->pid, args[0], &files, &attributes, args.data(), environ) != 0)
        handle_->pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
}

ChildProcess::~ChildProcess() {
    if (!Started() || exitCode_) return;
    // Kill comes first so that the wait is short; the wait reaps the child, which would otherwise
    // stay a zombie.
    Kill();
    Wait(std::chrono::seconds(5));
}

bool ChildProcess::Started() const { return handle_->pid > 0; }

void ChildProcess::Interrupt() {
    if (Started() && !exitCode_) kill(handle_->pid, SIGINT);
}

void ChildProcess::Terminate() {
    if (Started() && !exitCode_) kill(handle_->pid, SIGTERM);
}

void ChildProcess::HangUp() {
    if (Started() && !exitCode_) kill(handle_->pid, SIGHUP);
}

void ChildProcess::Kill() {
    if (Started() && !exitCode_) kill(handle_->pid, SIGKILL);
}

void ChildProcess::Signal(int signal) {
    if (Started() && !exitCode_) kill(handle_->pid, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (!Started() || exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The check comes before the deadline test, so a limit of zero still polls once.
    do {
        int status = 0;
        if (waitpid(handle_->pid, &status, WNOHANG) == handle_->pid) {
            // A death by signal follows the shell's convention: SIGKILL, 9, gives 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

void SetEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

std::optional<int> RunWithFileSizeLimit(std::uintmax_t limit, const std::function<int()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(work());
    }
    int status = 0;
    // A child killed by SIGXFSZ for writing past the limit also ends here, as -1.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace nq480::platform
