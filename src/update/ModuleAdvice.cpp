/*
 * Turns identify statuses, restart replies and block failures into text for the user.
 * RestartReportOf sorts the end of a restart request into a report, which RestartFailed puts into
 * words. ModuleAfterProgram picks a sentence by the stage the run reached and completes it with
 * the texts of NotIdentified, NoReplyTo and RestartFailed. The texts are clauses without a closing
 * full stop, so that they can be joined, and no state is kept between calls.
 */
#include "update/ModuleAdvice.h"

#include <cstdio>

#include "link/Packets.h"

namespace nq480 {

std::string NotIdentified(int32_t identifyStatus) {
    // Any negative status counts as no reply, so it never reaches the lookup of status texts
    // below.
    if (identifyStatus < 0) {
        return "the module did not answer: check the wiring, that the module is in its firmware "
               "update mode, and the ports";
    }
    if (identifyStatus == STATUS_NOT_COMPATIBLE) {
        return "the module answered as another module (\"This module is not compatible\"): "
               "connect an NQ480, or use the firmware file made for this module";
    }
    // A status without a text is shown by its number: if 99 had none, the user would read "status
    // 99" between the quotes.
    return "the module answered \"" +
           std::string(StatusMessage(identifyStatus).value_or("status " +
                                                               std::to_string(identifyStatus))) +
           "\" instead of identifying itself: switch it off and on, then try again";
}

RestartReport RestartReportOf(TransactionEnd end, int32_t status) {
    switch (end) {
        case TransactionEnd::Replied:
            // One status alone counts as a restart. Any other is kept in the report so that
            // RestartFailed can quote it.
            return {status == STATUS_REBOOTING ? RestartOutcome::Answered : RestartOutcome::Refused,
                    status};
        // With no reply there is no status to pass on, so the `status` argument is ignored here
        // and in the next case.
        case TransactionEnd::NoReply: return {RestartOutcome::NoAnswer, NO_REPLY};
        case TransactionEnd::NotSent: return {RestartOutcome::NotSent, NO_REPLY};
    }
    // Reached only by a value outside the enumeration; the default report then says the request
    // was not sent.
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

// The text starts with a verb, so the caller supplies the subject, such as "the module ".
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
        // Takes NoAnswer, and also Answered, for which the text would be untrue.
        // ModuleAfterProgram calls this only when the restart was not answered.
        default:
            what = "did not answer the restart request";
    }
    // With `next` as "run program again", a missing answer gives "did not answer the restart
    // request: switch it off and on, then run program again".
    return what + ": switch it off and on" + (next.empty() ? "" : ", then " + next);
}

std::string BlockFailureText(const BlockFailure& failure) {
    const std::string message =
        failure.status < 0 ? "no reply" : std::string(StatusMessage(failure.status).value_or(""));
    // One attempt adds nothing, two add " twice", six add " 6 times". Status -1 after six attempts
    // at block 3 of 65 thus ends in "3 of 65: no reply 6 times".
    const std::string times = failure.attempts == 1   ? ""
                              : failure.attempts == 2 ? " twice"
                                                      : " " + std::to_string(failure.attempts) +
                                                            " times";
    char where[64];
    // The cast matches `%X`, which takes an unsigned value. Even the longest 32-bit numbers fit in
    // the buffer.
    std::snprintf(where, sizeof where, "block 0x%06X, %d of %d: ",
                  static_cast<unsigned>(failure.address), failure.number, failure.total);
    return where + message + times;
}

std::string NoReplyTo(const BlockFailure& gone) {
    char where[120];
    std::snprintf(where, sizeof where, "no reply to block 0x%06X (%d of %d) in %d attempts",
                  static_cast<unsigned>(gone.address), gone.number, gone.total, gone.attempts);
    return where;
}

std::string ModuleAfterProgram(RunStage stage, bool stopped,
                               const std::optional<BlockFailure>& unanswered,
                               const RestartReport& restart, int32_t identifyStatus) {
    // Decides between the two endings of each later stage: restarted already, or what
    // RestartFailed tells the user to do by hand.
    const bool restarted = restart.outcome == RestartOutcome::Answered;
    switch (stage) {
        case RunStage::NotIdentified:
            // `stopped` is looked at first, because a run stopped before the identify has no reply
            // for NotIdentified to explain.
            return stopped ? "stopped before the module was reached; it was not changed"
                           : NotIdentified(identifyStatus) + "; the module was not changed";
        case RunStage::Identified:
            return restarted ? "stopped before the erase: the module was not changed, and was "
                               "restarted"
                             : "stopped before the erase: the module was not changed, and " +
                                   RestartFailed(restart);
        case RunStage::Erasing:
            return restarted ? "the erase did not complete: the module may be partly erased, and "
                               "was restarted; run program again"
                             : "the erase did not complete: the module may be partly erased, and " +
                                   RestartFailed(restart, "run program again");
        case RunStage::Programming:
            return restarted ? "the module was restarted without a complete firmware; run program "
                               "again"
                             : "the module holds no complete firmware and " +
                                   RestartFailed(restart, "run program again");
        case RunStage::Verifying:
            // No block failed a comparison: the module went quiet, as verify tells it.
            if (const auto& gone = unanswered) {
                // Comes before the test of `stopped`, so a module that went quiet is named as the
                // cause and the firmware is not said to differ.
                return "the module stopped answering during the verify pass: " + NoReplyTo(*gone) +
                       "; its firmware was written but not verified, and " +
                       (restarted ? "it was restarted; run verify, or program again"
                                  : RestartFailed(restart, "run verify, or program again"));
            }
            // A stop proves nothing wrong with the firmware, so the advice offers verify first.
            // The ending below, for a failed verify, offers only program.
            if (stopped) {
                return restarted ? "the module was restarted with its firmware written but not "
                                   "fully verified; run verify, or program again"
                                 : "the module holds its firmware written but not fully verified, "
                                   "and " +
                                       RestartFailed(restart, "run verify, or program again");
            }
            return restarted ? "the module was restarted with a firmware that did not verify; run "
                               "program again"
                             : "the module holds a firmware that did not verify, and " +
                                   RestartFailed(restart, "run program again");
        case RunStage::Completed:
            // Empty tells the caller there is nothing to report. A verified run still gets a text
            // when the module did not confirm its restart.
            return restarted ? "" : "every block verified, but the module " + RestartFailed(restart);
    }
    return "";
}

}  // namespace nq480
