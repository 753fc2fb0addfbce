#include "platform/StopRequest.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace nq480::platform {
namespace {

void (*stopCall)() = nullptr;
const char* stopNotice = "";
std::size_t stopNoticeLength = 0;
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

// SA_RESETHAND puts the default action back first, so a second request quits at once.
void OnStopSignal(int) {
    stopCall();
    [[maybe_unused]] const auto written = write(STDERR_FILENO, stopNotice, stopNoticeLength);
}

}  // namespace

StopOnInterrupt::StopOnInterrupt(void (*onStop)(), const char* notice) {
    stopCall = onStop;
    stopNotice = notice;
    stopNoticeLength = std::strlen(notice);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
}

StopOnInterrupt::~StopOnInterrupt() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
}

}  // namespace nq480::platform
