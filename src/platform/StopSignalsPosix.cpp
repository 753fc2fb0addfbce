#include "platform/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/OutsideSignals.h"

namespace nq480::platform {
namespace {

// The pipe a signal handler writes one byte into: the one thing it may do that wakes a loop.
int pipeEnds[2] = {-1, -1};
std::vector<int> handled;
std::vector<struct sigaction> previous;

void OnStopSignal(int) {
    const int saved = errno;
    const char stop = 's';
    // A full pipe already says that a stop is waiting.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &stop, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    if (pipe(pipeEnds) != 0) return;
    for (const int end : pipeEnds) {
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    handled = OutsideStopSignals();
    previous.assign(handled.size(), {});
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t at = 0; at < handled.size(); ++at) sigaction(handled[at], &action, &previous[at]);
    // A parent that held them back passed that on: a request would then never reach the window.
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : handled) sigaddset(&held, signal);
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

StopSignals::~StopSignals() {
    if (pipeEnds[0] < 0) return;
    for (size_t at = 0; at < handled.size(); ++at) sigaction(handled[at], &previous[at], nullptr);
    for (int& end : pipeEnds) {
        close(end);
        end = -1;
    }
}

int StopSignals::ReadableOnStop() const { return pipeEnds[0]; }

void StopSignals::Drain() {
    char bytes[16];
    while (pipeEnds[0] >= 0 && read(pipeEnds[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace nq480::platform
