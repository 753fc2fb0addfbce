#pragma once
// The signals of POSIX systems sorted by what they mean to a program that must not be cut off
// in the middle of a block: those that ask it from outside to end, and those that report a fault
// of its own, after which it cannot go on.
#include <vector>

namespace nq480::platform {

// Every signal that can be caught and whose default would end the program, other than the
// faults: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, the real-time
// signals and the rest of their kind.
std::vector<int> OutsideStopSignals();

// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS.
std::vector<int> FaultSignals();

// SIGPIPE and SIGXFSZ: raised by the program's own write (to a pipe that nobody reads any more,
// past a file size limit), and by every write after it, so only the first is a request.
bool RaisedByAWrite(int signal);

}  // namespace nq480::platform
