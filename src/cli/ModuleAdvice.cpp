/*
 * Turns reply statuses and transaction ends into the words a user reads about a module that did
 * not do as asked. The functions keep no state and print nothing. A restart goes through
 * RestartReportOf first, and its report then feeds RestartName for the JSON and RestartFailed for
 * the sentence.
 */
#include "cli/ModuleAdvice.h"

#include "link/Packets.h"

namespace nq480::cli {

std::string NotIdentified(int32_t identifyStatus) {
    if (identifyStatus < 0) return "the module did not answer: check the wiring and the ports";
    if (identifyStatus == STATUS_NOT_COMPATIBLE) {
        return "the module answered as another module (\"This module is not compatible\"): "
               "connect an NQ480, or use the firmware file made for this module";
    }
    return "the module answered \"" +
           std::string(StatusMessage(identifyStatus).value_or("status " +
                                                               std::to_string(identifyStatus))) +
           "\" instead of identifying itself: switch it off and on, then try again";
}

RestartReport RestartReportOf(TransactionEnd end, int32_t status) {
    switch (end) {
        case TransactionEnd::Replied:
            // A reply alone is not enough: any status but STATUS_REBOOTING counts as a refusal,
            // and is kept so that RestartFailed can quote it.
            return {status == STATUS_REBOOTING ? RestartOutcome::Answered : RestartOutcome::Refused,
                    status};
        case TransactionEnd::NoReply: return {RestartOutcome::NoAnswer, NO_REPLY};
        case TransactionEnd::NotSent: return {RestartOutcome::NotSent, NO_REPLY};
    }
    // Reached only by a value outside the enumeration; the default report says NotSent.
    return {};
}

const char* RestartName(RestartOutcome outcome) {
    switch (outcome) {
        case RestartOutcome::Answered: return "answered";
        case RestartOutcome::Refused: return "refused";
        case RestartOutcome::NoAnswer: return "no answer";
        case RestartOutcome::NotSent: return "not sent";
    }
    return "";
}

// The text starts with a verb, so the caller supplies the subject, as ModuleAfterVerify does with
// "the module ".
std::string RestartFailed(const RestartReport& restart, const std::string& next) {
    std::string what;
    switch (restart.outcome) {
        case RestartOutcome::Refused:
            what = "refused the restart request (\"" +
                   std::string(StatusMessage(restart.status).value_or("")) + "\")";
            break;
        case RestartOutcome::NotSent:
            what = "was not sent the restart request (the MIDI port did not take it)";
            break;
        // Answered would end up here as well, so callers must test for it before asking for this
        // text.
        default:
            what = "did not answer the restart request";
    }
    return what + ": switch it off and on" + (next.empty() ? "" : ", then " + next);
}

}  // namespace nq480::cli
