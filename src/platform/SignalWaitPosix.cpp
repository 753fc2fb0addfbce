/*
 * Blocks the stop signals in the calling thread, then collects one with sigwait.
 */
#include "platform/SignalWait.h"

#include <pthread.h>

#include <csignal>

namespace nq480::platform {
namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void HoldStopSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal() {
    const sigset_t signals = StopSignals();
    int signal = 0;
    // One that came after the block but before this call is pending and returns at once.
    sigwait(&signals, &signal);
}

}  // namespace nq480::platform
