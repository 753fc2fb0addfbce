#pragma once
// How a windowed program hears that it is asked from outside to stop: SIGTERM (at logout, or
// from kill), SIGINT, SIGHUP and every other signal of OutsideStopSignals on POSIX systems.
// Their default would end it at once, in the middle of a block, leaving the module without
// firmware and without a restart.
namespace nq480::platform {

// While it lives, those signals no longer end the program: each makes ReadableOnStop() readable,
// so that the program's event loop hears of it and stops as it sees fit; Drain() empties it
// again. Windows has no such signals (a window is asked to close instead); there it changes
// nothing and ReadableOnStop() is -1. One at a time; made first thing in main, so that no
// request finds the program without it.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int ReadableOnStop() const;
    void Drain();
};

}  // namespace nq480::platform
