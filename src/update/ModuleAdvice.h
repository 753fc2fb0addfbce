#pragma once
// What the command line's check, program and verify tell on stderr, and the browser page beside
// a run's outcome, about a module that did not do what was asked, and what the user can do about it. The
// module's own answer decides: a module that did not answer needs its wiring, its update mode
// and the ports checked, one that answered as another module needs another
// module or another firmware file, and only a restart request that got its reply counts as a
// restart.
#include <cstdint>
#include <optional>
#include <string>

#include "link/Programmer.h"
#include "update/RunObserver.h"

namespace nq480 {

// Why the module did not identify itself, from the status of its reply (NO_REPLY: none came).
std::string NotIdentified(int32_t identifyStatus);

// What became of the restart request that ends a run.
enum class RestartOutcome {
    Answered,  // "Rebooting module...": the module restarts
    Refused,   // another status: the module says it did not take the request
    NoAnswer,  // sent, and no reply by the deadline
    NotSent,   // the port did not take the request, or never let go of it
};

struct RestartReport {
    RestartOutcome outcome = RestartOutcome::NotSent;
    int32_t status = -1;  // the reply's status, when one came
};

// The report of a restart request from how its transaction ended and the status it got.
RestartReport RestartReportOf(TransactionEnd end, int32_t status);
// The name of an outcome in the JSON schema: "answered", "refused", "no answer", "not sent".
const char* RestartName(RestartOutcome outcome);

// For a restart that was not answered: "did not answer the restart request", "refused the
// restart request ("...")" or "was not sent the restart request", what to do first, and `next`,
// if any, after that.
std::string RestartFailed(const RestartReport& restart, const std::string& next = "");

// "block 0x000040, 3 of 65: Program failed twice": a block that failed, where, and how often.
std::string BlockFailureText(const BlockFailure& failure);

// Where a verify pass ended because the module stopped answering: the block, its place, and
// how many requests got nothing.
std::string NoReplyTo(const BlockFailure& gone);

// What the module holds after a program run that reached `stage`, and what to do about it;
// nothing for a run that ended as it should. `unanswered` is the verify pass's block that got
// no reply at all; `identifyStatus` the identify reply's, for a module that did not identify
// itself.
std::string ModuleAfterProgram(RunStage stage, bool stopped,
                               const std::optional<BlockFailure>& unanswered,
                               const RestartReport& restart, int32_t identifyStatus);

}  // namespace nq480
