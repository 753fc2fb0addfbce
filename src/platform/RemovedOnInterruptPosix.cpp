#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/OutsideSignals.h"
#include "platform/RemovedOnInterrupt.h"

namespace nq480::platform {
namespace {

// The files to remove, as plain strings a signal handler can hand to unlink. More than a
// process ever writes at once; a file that finds no free slot is simply not watched.
std::array<std::atomic<char*>, 8> files{};
static_assert(std::atomic<char*>::is_always_lock_free);

void RemoveFilesAndEnd(int signal) {
    RemoveWatchedFiles();
    // The request then ends the program as it would have: the signal, blocked while this runs,
    // comes again with its default action once the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Only a request that would end the program is taken over; one that the program handles, or
// ignores, stays as it is.
void WatchWhereItWouldEnd(int signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = RemoveFilesAndEnd;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Every signal that can be caught and by default ends the program (with or without a core
// dump): any of them would leave the file behind. The ones whose default is to do nothing, to
// stop or to continue are left alone, as are KILL and STOP, which nothing can catch.
void WatchEverySignalThatWouldEnd() {
    for (const int signal : OutsideStopSignals()) WatchWhereItWouldEnd(signal);
    for (const int signal : FaultSignals()) WatchWhereItWouldEnd(signal);
}

}  // namespace

void RemoveWatchedFiles() {
    for (auto& file : files) {
        if (const char* name = file.load()) ::unlink(name);
    }
}

RemovedOnInterrupt::RemovedOnInterrupt(const std::filesystem::path& path) {
    char* name = ::strdup(path.c_str());
    if (name == nullptr) return;
    for (int slot = 0; slot < static_cast<int>(files.size()); ++slot) {
        char* free = nullptr;
        if (files[slot].compare_exchange_strong(free, name)) {
            slot_ = slot;
            WatchEverySignalThatWouldEnd();
            return;
        }
    }
    std::free(name);
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    if (slot_ >= 0) std::free(files[slot_].exchange(nullptr));
}

RemovedOnInterrupt::RemovedOnInterrupt(RemovedOnInterrupt&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

RemovedOnInterrupt& RemovedOnInterrupt::operator=(RemovedOnInterrupt&& other) noexcept {
    if (this != &other) {
        if (slot_ >= 0) std::free(files[slot_].exchange(nullptr));
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

}  // namespace nq480::platform
