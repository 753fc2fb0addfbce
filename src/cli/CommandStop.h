#pragma once
// Requests from outside to stop (Ctrl-C, a termination request, a hang-up, a closed pipe, any
// signal that would end the program), from the start of main to its end. During a command that
// talks to the module the first asks the run to stop after its current transaction, so the
// module is restarted rather than left in its loader; one that comes before the run began, even
// before the command did, stops it before it sends anything. A command with nothing to stop
// cleanly quits at once. The second request ends the program at once, with the forced-stop
// result prepared here, unless the command's result is being written already.
#include <cstddef>
#include <optional>
#include <string>

#include "cli/CommandOutput.h"
#include "core/StopToken.h"
#include "platform/StopRequest.h"

namespace nq480::cli {

// The handling of those requests: made first thing in main, it lives as long as main. Until a
// command begins, a request is kept for it; a second one quits with a result of its own (in
// JSON when `json`).
class StopRequests {
public:
    explicit StopRequests(bool json);
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

private:
    platform::StopOnInterrupt interrupt_;
};

// A command that talks to the module, from its start to its result.
class CommandStop {
public:
    // `forcedReason` is what a forced stop says; `forcedReasonOnceCompleted`, when given, what
    // it says once the run has completed (ForcedStopOnceCompleted).
    // `noticeLineStart` comes before the stop notice: it ends a progress bar's line.
    CommandStop(CommandOutput& output, const std::string& forcedReason,
                const std::string& forcedReasonOnceCompleted = "",
                const std::string& noticeLineStart = "");
    ~CommandStop();
    CommandStop(const CommandStop&) = delete;
    CommandStop& operator=(const CommandStop&) = delete;

    // Whether a stop was asked for, since the program started.
    static bool Requested();

private:
    std::string notice_;  // the handler writes it: it lives as long as the handler may
};

// A session of the command, stopped by those requests while this lives: its run stops after
// its current transaction. A request kept for the command stops it at once. There is room for
// MOST_WATCHED sessions at once; a session beyond them is stopped from the start, so it never
// runs unstoppable.
class StopWatch {
public:
    static constexpr size_t MOST_WATCHED = 64;
    explicit StopWatch(StopToken& token);
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

private:
    int slot_ = -1;
};

// A command with nothing to stop cleanly (info, export, ports): a request ends it at once, with
// the forced-stop result that gives `reason` (`reasonOnceCompleted` as for CommandStop); one
// that came before it began ends it here.
class QuitOnStop {
public:
    QuitOnStop(CommandOutput& output, const std::string& reason,
               const std::string& reasonOnceCompleted = "");
    ~QuitOnStop();
    QuitOnStop(const QuitOnStop&) = delete;
    QuitOnStop& operator=(const QuitOnStop&) = delete;
};

}  // namespace nq480::cli
