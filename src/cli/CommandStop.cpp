#include "cli/CommandStop.h"

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "cli/ForcedStop.h"

namespace nq480::cli {
namespace {

constexpr char STOP_NOTICE[] =
    "nq480-flash: stopping after the current transaction (Ctrl-C again quits at once)\n";

// What a request does: kept for the command to come, a stop of the run, or the end at once.
enum class Taken : int { ForTheCommand, StopsTheRun, NotTaken };
std::atomic<Taken> taken{Taken::ForTheCommand};
std::atomic<bool> requested{false};
// Said when a request stops a run; set while a CommandStop lives.
std::atomic<const char*> notice{""};
// The stop tokens of the sessions of the command, one for each module it updates, and how
// many handlers are stopping them now (a StopWatch waits for those before its token goes).
std::array<std::atomic<StopToken*>, StopWatch::MOST_WATCHED> watched{};
std::atomic<int> stopping{0};
static_assert(std::atomic<Taken>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free &&
              std::atomic<StopToken*>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

bool OnStop() {
    requested = true;
    const Taken now = taken;
    if (now == Taken::NotTaken) return false;
    ++stopping;
    for (auto& token : watched) {
        if (StopToken* const watching = token) watching->Request();
    }
    --stopping;
    const char* said = notice;
    if (now == Taken::StopsTheRun)
        platform::WriteAtOnce(platform::Stream::Err, said, std::strlen(said));
    return true;
}

}  // namespace

StopRequests::StopRequests(bool json) : interrupt_(OnStop, &WriteForcedStop) {
    PrepareForcedStopBeforeTheCommand(
        json, "quit at once on a second stop request, before the command began: nothing was sent");
}

CommandStop::CommandStop(CommandOutput& output, const std::string& forcedReason,
                         const std::string& forcedReasonOnceCompleted,
                         const std::string& noticeLineStart)
    : notice_(noticeLineStart + STOP_NOTICE) {
    // Prepared before the requests reach the run: a signal handler can only write what is ready.
    output.PrepareForcedStop(forcedReason, forcedReasonOnceCompleted);
    notice = notice_.c_str();
    taken = Taken::StopsTheRun;
}

CommandStop::~CommandStop() {
    taken = Taken::ForTheCommand;
    notice = "";
}

bool CommandStop::Requested() { return requested; }

QuitOnStop::QuitOnStop(CommandOutput& output, const std::string& reason,
                       const std::string& reasonOnceCompleted) {
    output.PrepareForcedStop(reason, reasonOnceCompleted);
    taken = Taken::NotTaken;
    // A request kept for the command, from before this began.
    if (requested) platform::StopOnInterrupt::ForceTheStop();
}

QuitOnStop::~QuitOnStop() { taken = Taken::ForTheCommand; }

StopWatch::StopWatch(StopToken& token) {
    for (size_t slot = 0; slot < watched.size(); ++slot) {
        StopToken* empty = nullptr;
        if (!watched[slot].compare_exchange_strong(empty, &token)) continue;
        slot_ = static_cast<int>(slot);
        break;
    }
    // A session that begins later finds a request kept for the command, and sends nothing.
    if (requested || slot_ < 0) token.Request();
}

StopWatch::~StopWatch() {
    if (slot_ < 0) return;
    watched[static_cast<size_t>(slot_)] = nullptr;
    // A handler on another thread may hold the token still.
    while (stopping > 0) std::this_thread::yield();
}

}  // namespace nq480::cli
