#include "platform/StopRequest.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <vector>

#include "platform/OutsideSignals.h"
#include "platform/RemovedOnInterrupt.h"

namespace nq480::platform {
namespace {

bool (*stopCall)() = nullptr;
bool (*forcedStopCall)(int) = nullptr;
// The signal of the first request; 0 while none came.
std::atomic<int> firstRequest{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::vector<int> handled;
std::vector<struct sigaction> previous;

void EndByTheRequest(int signal) {
    // A process ended by a signal reports 128 plus its number to the shell.
    if (forcedStopCall && !forcedStopCall(128 + signal)) return;
    RemoveWatchedFiles();
    // A quit that was asked for and handled leaves no core file behind.
    const struct rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signal, SIG_DFL);
    // Let through, also where a handler or a library holds it back: it ends the program as the
    // system does.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, signal);
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    std::raise(signal);
}

void OnStopSignal(int signal) {
    int none = 0;
    if (firstRequest.compare_exchange_strong(none, signal)) {
        if (!stopCall()) EndByTheRequest(signal);
        return;
    }
    // A write past a closed pipe raises its signal again at the next write: that is no request.
    if (RaisedByAWrite(signal)) return;
    EndByTheRequest(signal);
}

}  // namespace

void WriteAtOnce(Stream stream, const char* text, std::size_t size) {
    const int descriptor = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
    while (size > 0) {
        const ssize_t written = write(descriptor, text, size);
        if (written <= 0) return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

StopOnInterrupt::StopOnInterrupt(bool (*onStop)(), bool (*onForcedStop)(int)) {
    stopCall = onStop;
    forcedStopCall = onForcedStop;
    firstRequest = 0;
    handled = OutsideStopSignals();
    previous.assign(handled.size(), {});
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Each holds the others off while its handler runs.
    sigemptyset(&action.sa_mask);
    for (const int signal : handled) sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < handled.size(); ++i) sigaction(handled[i], &action, &previous[i]);
    // A parent that held them back passed that on: a request would then never reach the program,
    // and one sent before it could catch it waits here.
    pthread_sigmask(SIG_UNBLOCK, &action.sa_mask, nullptr);
}

StopOnInterrupt::~StopOnInterrupt() {
    for (size_t i = 0; i < handled.size(); ++i) sigaction(handled[i], &previous[i], nullptr);
}

void StopOnInterrupt::ForceTheStop() {
    if (const int signal = firstRequest) EndByTheRequest(signal);
}

void StopOnInterrupt::RequestForAClosedPipe() { OnStopSignal(SIGPIPE); }

}  // namespace nq480::platform
