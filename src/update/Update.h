#pragma once
// The firmware update: Check connection (does the module answer?) and Program (identify, erase,
// program and verify every non-blank block, restart). Both report through the status log and
// the progress bar, and return how they ended so a front end can act on it.
//
// Each works on one update session: its link, its loaded file, its stop token and its log. Each
// holds the session's link (LinkReservation) from its first line to its last, so neither starts
// while the other, or another run of itself, is in progress on that link: such a call returns
// AlreadyRunning at once and logs and sends nothing. The session's Busy() tells a front end the
// same thing beforehand. A session whose link was never opened fails at once, logging nothing.
#include <functional>

#include "core/Progress.h"
#include "link/Programmer.h"
#include "update/RunObserver.h"
#include "update/UpdateSession.h"

namespace nq480 {

enum class UpdateResult {
    Succeeded,       // Check: the module identified itself. Program: every block verified.
    Failed,          // the log says why
    NoFileLoaded,    // Program only: no file, and the open command loaded none
    NothingToProgram,  // Program only: the image has no non-blank block; nothing was sent
    AlreadyRunning,  // refused: the link is held by another Check or Program
    Stopped,         // Check only: a stop request came before it began; nothing was sent
};

// The Check connection command. A stop request (the session's stop) made before it begins
// stops it before it logs or sends anything; one made during the identify lets the identify end.
UpdateResult CheckConnection(UpdateSession& session);

// A Program run of an image without a non-blank block (a file whose data all lies outside the
// flash) would erase the module and write nothing: the module left empty, and the log saying
// the run succeeded. Both front ends refuse it with these words.
inline constexpr char NO_BLOCK_TO_PROGRAM[] =
    "no non-blank block to program: the run would erase the module and write nothing";
// Whether the loaded image has a non-blank block to send.
bool HasNonBlankBlock();

// Whether a Program run refuses an image without a non-blank block (only a caller that was
// told to erase the module may program one).
enum class EmptyImage { Refuse, Program };

// The Program command, on the session's loaded file. When no flash file is loaded,
// `openFileWhenNoneLoaded` runs the front end's open command (the window shows its file
// dialog); it returns whether a file is loaded into the session afterwards. Progress goes to 0 at the start and up to the block count in each pass. `observer`,
// when given, hears what the status lines do not say. An image without a non-blank block is
// refused once it is loaded, before anything is sent (NothingToProgram), unless `emptyImage`
// says to program it.
UpdateResult RunProgramming(UpdateSession& session, Progress& progress,
                            const std::function<bool()>& openFileWhenNoneLoaded,
                            RunObserver* observer = nullptr,
                            EmptyImage emptyImage = EmptyImage::Refuse);

// Does the module hold the session's loaded image? Identify, then up to as many verify requests per
// non-blank block as a Program run's verify pass sends, for every block also after one differs
// (nothing is erased or programmed), then restart. A block that gets no reply to any of them
// ends the comparing there: the module has stopped answering (the observer hears of that block
// with status NO_REPLY). Succeeded when every block verified; NoFileLoaded without a file.
// Stops like a Program run, without the run's "Programming aborted".
UpdateResult RunVerify(UpdateSession& session, Progress& progress, RunObserver* observer = nullptr);

}  // namespace nq480
