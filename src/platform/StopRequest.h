#pragma once
// A user's request to stop a run (Ctrl-C, a termination request, closing the console window)
// turned into a call of the program's own, so the run can end cleanly.
#include <cstddef>

namespace nq480::platform {

// While it lives, the first such request calls `onStop` and writes `notice` to stderr; the one
// after that ends the program as the system would, after `onForcedStop` (when given) has been
// called with the exit status the program then ends with, unless that call returns false: the
// program is then ending on its own, and the request is let go. Both calls run inside a signal
// handler or on a thread of the system's, so they may only set lock-free flags and write with
// WriteAtOnce. One at a time. On POSIX systems the requests are SIGINT, SIGTERM and SIGHUP (the
// terminal closed, the connection dropped).
class StopOnInterrupt {
public:
    StopOnInterrupt(void (*onStop)(), const char* notice,
                    bool (*onForcedStop)(int status) = nullptr);
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
};

enum class Stream { Out, Err };

// Writes `size` bytes to stdout or stderr past the C library's buffers; safe in a signal handler.
void WriteAtOnce(Stream stream, const char* text, std::size_t size);

}  // namespace nq480::platform
