#include "cli/CommandStop.h"

#include <atomic>

#include "update/Update.h"

namespace nq480::cli {
namespace {

constexpr char STOP_NOTICE[] =
    "nq480-flash: stopping after the current transaction (Ctrl-C again quits at once)\n";

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStop() {
    requested = true;
    RequestStop();
}

}  // namespace

CommandStop::CommandStop(CommandOutput& output, const std::string& forcedReason,
                         const std::string& forcedReasonOnceCompleted,
                         const std::string& noticeLineStart)
    : notice_(noticeLineStart + STOP_NOTICE) {
    requested = false;
    // Prepared before the handler is in place: a signal handler can only write what is ready.
    output.PrepareForcedStop(forcedReason, forcedReasonOnceCompleted);
    interrupt_.emplace(OnStop, notice_.c_str(), &CommandOutput::ForcedStop);
}

bool CommandStop::Requested() { return requested; }

}  // namespace nq480::cli
