#include <utility>

#include "platform/RemovedOnInterrupt.h"

namespace nq480::platform {

// Windows removes no file that a process holds open, and Ctrl-C or Ctrl-Break ends a console
// program while its file is open: the file is left there, as after a kill on POSIX.
RemovedOnInterrupt::RemovedOnInterrupt(const std::filesystem::path&) {}
RemovedOnInterrupt::~RemovedOnInterrupt() = default;
RemovedOnInterrupt::RemovedOnInterrupt(RemovedOnInterrupt&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}
RemovedOnInterrupt& RemovedOnInterrupt::operator=(RemovedOnInterrupt&& other) noexcept {
    slot_ = std::exchange(other.slot_, -1);
    return *this;
}

void RemoveWatchedFiles() {}

}  // namespace nq480::platform
