#include "platform/StopRequest.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>

namespace nq480::platform {
namespace {

void (*stopCall)() = nullptr;
bool (*forcedStopCall)(int) = nullptr;
const char* stopNotice = "";
std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free);
// A hang-up is a stop request too: a run that dies of it leaves the module without a restart.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(STOP_SIGNALS)] {};

void OnStopSignal(int signal) {
    if (requests.fetch_add(1) == 0) {
        stopCall();
        WriteAtOnce(Stream::Err, stopNotice, std::strlen(stopNotice));
        return;
    }
    // A process ended by a signal reports 128 plus its number to the shell.
    if (forcedStopCall && !forcedStopCall(128 + signal)) return;
    std::signal(signal, SIG_DFL);
    // Held until this handler returns, then it ends the program as the system does.
    std::raise(signal);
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

StopOnInterrupt::StopOnInterrupt(void (*onStop)(), const char* notice, bool (*onForcedStop)(int)) {
    stopCall = onStop;
    forcedStopCall = onForcedStop;
    stopNotice = notice;
    requests = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Each holds the others off while its handler runs.
    for (const int signal : STOP_SIGNALS) sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &action, &previous[i]);
}

StopOnInterrupt::~StopOnInterrupt() {
    for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
}

}  // namespace nq480::platform
