#pragma once
// What check, program and verify tell on stderr about a module that did not do what was asked,
// and what the user can do about it. The module's own answer decides: a module that did not
// answer needs its wiring and ports checked, one that answered as another module needs another
// module or another firmware file, and only a restart request that got its reply counts as a
// restart.
#include <cstdint>
#include <string>

#include "link/Programmer.h"

namespace nq480::cli {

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

}  // namespace nq480::cli
