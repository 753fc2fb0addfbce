#pragma once
// What a front end may learn of a Program or verify run beyond its status lines and its bar:
// which pass is running, which block failed and how, how many requests went out again, and how
// far the run got, which tells what the module holds afterwards. Every call comes on the run's
// own thread; the run works the same with no observer.
#include <cstdint>

namespace nq480 {

enum class Pass { Program, Verify };

struct BlockFailure {
    Pass pass = Pass::Program;
    int32_t address = 0;
    int number = 0;       // counted from 1 among the image's non-blank blocks
    int total = 0;        // the image's non-blank blocks
    int32_t status = -1;  // the last reply's status; NO_REPLY when none came at all
    int attempts = 0;     // requests of the last one's kind sent for the block in a row
};

// How far a run got.
enum class RunStage {
    NotIdentified,  // the module did not identify itself: nothing else was sent
    Identified,     // stopped after the identify: nothing was changed; the module was restarted
    Erasing,        // the erase failed or got no reply: the module may be partly erased
    Programming,    // erased, and the programming pass did not finish
    Verifying,      // every block sent (or, for a verify run, none), the verify pass did not
                    // finish or found a block that differs
    Completed,      // every block verified
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void PassStarted(Pass) {}
    virtual void BlockFailed(const BlockFailure&) {}
    // A request sent again for the same block.
    virtual void Retried() {}
    // The restart request is about to go out, at the end of a run that got this far.
    virtual void Restarting(RunStage) {}
    // The run is over; `stopped` when RequestStop ended it.
    virtual void RunEnded(RunStage, bool /*stopped*/) {}
};

}  // namespace nq480
