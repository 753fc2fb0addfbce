#pragma once
// A request from outside to stop the program (Ctrl-C, a termination request, a closed terminal
// or pipe, any signal that would end it; closing the console window) turned into a call of the
// program's own, so a run can end cleanly.
#include <cstddef>

namespace nq480::platform {

// While it lives, the first such request calls `onStop`, which takes it unless it returns
// false. A request not taken, and every one after the first, ends the program as the system
// would, with the files RemovedOnInterrupt watches removed, after `onForcedStop` (when given)
// has been called with the exit status the program then ends with, unless that call returns
// false: the program is then ending on its own, and the request is let go. Both calls run
// inside a signal handler or on a thread of the system's, so they may only set lock-free flags
// and write with WriteAtOnce. One at a time; made first thing in main, so that no request
// finds the program without it. On POSIX systems the requests are the signals of
// OutsideStopSignals; of those a write raises, only the first counts.
class StopOnInterrupt {
public:
    StopOnInterrupt(bool (*onStop)(), bool (*onForcedStop)(int status) = nullptr);
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

    // Ends the program as a second request would now, for a first request that was taken
    // before the program knew it could not stop cleanly. Nothing when no request came.
    static void ForceTheStop();
    // The request of a write that found its pipe closed, for where the signal of it does not
    // come (MIDI libraries block it in the threads that call them): as that signal's.
    static void RequestForAClosedPipe();
};

enum class Stream { Out, Err };

// Writes `size` bytes to stdout or stderr past the C library's buffers; safe in a signal handler.
void WriteAtOnce(Stream stream, const char* text, std::size_t size);

}  // namespace nq480::platform
