#pragma once
// Ctrl-C, a termination request or a hang-up during a command that talks to the module, from
// its start to its result. The first asks the run to stop after its current transaction, so
// the module is restarted rather than left in its loader; a request that comes before the run
// began stops it before it sends anything. The second ends the program at once, with the
// forced-stop result prepared here, unless the command's result is being written already.
#include <optional>
#include <string>

#include "cli/CommandOutput.h"
#include "platform/StopRequest.h"

namespace nq480::cli {

class CommandStop {
public:
    // `forcedReason` is what a forced stop says; `forcedReasonOnceCompleted`, when given, what
    // it says once the run has completed (CommandOutput::ForcedStopOnceCompleted).
    // `noticeLineStart` comes before the stop notice: it ends a progress bar's line.
    CommandStop(CommandOutput& output, const std::string& forcedReason,
                const std::string& forcedReasonOnceCompleted = "",
                const std::string& noticeLineStart = "");
    CommandStop(const CommandStop&) = delete;
    CommandStop& operator=(const CommandStop&) = delete;

    // Whether a stop was asked for since this began.
    static bool Requested();

private:
    std::string notice_;  // the handler writes it: it lives as long as the handler
    std::optional<platform::StopOnInterrupt> interrupt_;
};

}  // namespace nq480::cli
