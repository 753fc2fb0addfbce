/*
 * Builds the signal lists that handlers and masks are set from, adding system-specific signals
 * where their macros exist.
 */
#include "platform/OutsideSignals.h"

#include <csignal>

namespace nq480::platform {

std::vector<int> OutsideStopSignals() {
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE,
                             SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ};
#if defined(SIGPOLL)
    signals.push_back(SIGPOLL);
#endif
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN)
    // The bounds can be run-time calls, as in glibc, so the range is walked here.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
    return signals;
}

// Shares no signal with the list above.
std::vector<int> FaultSignals() {
    return {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
}

bool RaisedByAWrite(int signal) { return signal == SIGPIPE || signal == SIGXFSZ; }

}  // namespace nq480::platform
