#pragma once
// The firmware update: Check connection (does the module answer?) and Program (identify, erase,
// program and verify every non-blank block, restart). Both report through the status log and
// the progress bar, and return how they ended so a front end can act on it.
//
// Each holds the link (LinkReservation) from its first line to its last, so neither starts
// while the other, or another run of itself, is in progress on that link: such a call returns
// AlreadyRunning at once and logs and sends nothing. The link's Busy() tells a front end the
// same thing beforehand.
#include <functional>

#include "core/Progress.h"
#include "link/Programmer.h"

namespace nq480 {

enum class UpdateResult {
    Succeeded,       // Check: the module identified itself. Program: every block verified.
    Failed,          // the log says why
    NoFileLoaded,    // Program only: no file, and the open command loaded none
    AlreadyRunning,  // refused: the link is held by another Check or Program
};

// The Check connection command.
UpdateResult CheckConnection(PROGLOW& link);

// The Program command. When no flash file is loaded, `openFileWhenNoneLoaded` runs the front
// end's open command (the window shows its file dialog); it returns whether a file is loaded
// afterwards. Progress goes to 0 at the start and up to the block count in each pass.
UpdateResult RunProgramming(PROGLOW& link, Progress& progress,
                            const std::function<bool()>& openFileWhenNoneLoaded);

// Asks the Program run in progress to stop after its current transaction: it sends nothing
// more for the image, restarts the module when it had identified itself, and fails. A request
// made while no run is in progress stops the next run before it talks to the module. Safe to
// call from a signal handler or another thread.
void RequestStop();

}  // namespace nq480
