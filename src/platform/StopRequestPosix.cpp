#include "platform/StopRequest.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace nq480::platform {
namespace {

void (*stopCall)() = nullptr;
void (*forcedStopCall)(int) = nullptr;
const char* stopNotice = "";
std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

void OnStopSignal(int signal) {
    if (requests.fetch_add(1) == 0) {
        stopCall();
        WriteAtOnce(Stream::Err, stopNotice, std::strlen(stopNotice));
        return;
    }
    // A process ended by a signal reports 128 plus its number to the shell.
    if (forcedStopCall) forcedStopCall(128 + signal);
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

StopOnInterrupt::StopOnInterrupt(void (*onStop)(), const char* notice, void (*onForcedStop)(int)) {
    stopCall = onStop;
    forcedStopCall = onForcedStop;
    stopNotice = notice;
    requests = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Either signal holds the other off while its handler runs.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
}

StopOnInterrupt::~StopOnInterrupt() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
}

}  // namespace nq480::platform
