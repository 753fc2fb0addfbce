#pragma once
// A user's request to stop a run (Ctrl-C, a termination request, closing the console window)
// turned into a call of the program's own, so the run can end cleanly.

namespace nq480::platform {

// While it lives, the first such request calls `onStop` and writes `notice` to stderr; the one
// after that ends the program as the system would. `onStop` runs inside a signal handler or on
// a thread of the system's, so it may only set lock-free flags. One at a time.
class StopOnInterrupt {
public:
    StopOnInterrupt(void (*onStop)(), const char* notice);
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
};

}  // namespace nq480::platform
