#include "cli/ImageRun.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/CommandOutput.h"
#include "cli/CommandStop.h"
#include "cli/LinkSession.h"
#include "cli/ModuleAdvice.h"
#include "cli/RunFeedback.h"
#include "cli/TrafficTrace.h"
#include "update/Update.h"

namespace nq480::cli {
namespace {

// What a second stop request says, at once. Until the run has completed the module may be
// anywhere in its update; after that it holds the whole image, verified.
constexpr char FORCED_STOP_PROGRAM[] =
    "quit at once on a second stop request: the module was not restarted and may hold an "
    "incomplete firmware; switch it off and on, then run program again";
constexpr char FORCED_STOP_PROGRAM_COMPLETED[] =
    "quit at once on a second stop request while the restart request was out: every block had "
    "verified, so the module holds the new firmware; if it does not start, switch it off and on";
constexpr char FORCED_STOP_VERIFY[] =
    "quit at once on a second stop request: the module was not changed, and may not have been "
    "restarted; if it does not start, switch it off and on";

std::string Blocks(int count) { return std::to_string(count) + (count == 1 ? " block" : " blocks"); }

// Only blocks the module answered "Verify failed" for differ; a block it gave another answer
// was not compared.
std::string Differing(const RunFeedback& feedback, int compared, const std::string& file) {
    const int differing = feedback.DifferingBlocks();
    const auto failed = static_cast<int>(feedback.FailedBlocks().size());
    const int uncompared = failed - differing - (feedback.Unanswered() ? 1 : 0);
    std::string text = std::to_string(differing) + " of " + Blocks(compared) + " differ" +
                       (differing == 1 ? "s" : "") + " from " + file;
    if (uncompared > 0) text += ", " + std::to_string(uncompared) + " got other answers";
    return text;
}

// The verdict of a verify run; the module is never changed by one.
std::string ModuleAfterVerify(const RunFeedback& feedback, const std::string& file,
                              const RestartReport& restart, int32_t identifyStatus) {
    const bool restarted = restart.outcome == RestartOutcome::Answered;
    const int blocks = feedback.Maximum();
    const auto differing = static_cast<int>(feedback.FailedBlocks().size());
    if (const auto& gone = feedback.Unanswered()) {
        char when[80];
        std::snprintf(when, sizeof when, ", %.1f s into the run; ", feedback.UnansweredAtSeconds());
        const std::string before =
            gone->number > 1 ? Differing(feedback, gone->number - 1, file) + " before it; " : "";
        return "the module stopped answering: " + NoReplyTo(*gone) + when + before +
               "the rest were not compared; check that the module is on and connected";
    }
    if (feedback.Stage() == RunStage::NotIdentified) {
        return feedback.Stopped() ? "stopped before the module was reached"
                                  : NotIdentified(identifyStatus);
    }
    const std::string restartFailed = restarted ? "" : "; the module " + RestartFailed(restart);
    if (feedback.Stopped()) {
        return "stopped after " + std::to_string(feedback.Position()) + " of " +
               std::to_string(blocks) + " blocks; the module was not changed" +
               (restarted ? ", and was restarted" : ", and " + RestartFailed(restart));
    }
    if (differing == 0) {
        return "the module holds " + file + ": all " + std::to_string(blocks) +
               " blocks verified" + restartFailed;
    }
    return Differing(feedback, blocks, file) + "; the module was not changed" + restartFailed;
}

// Replies dropped because they could not be the answer to the request in hand, and where to
// look.
std::string OutOfStep(int count) {
    return std::to_string(count) + (count == 1 ? " reply was" : " replies were") +
           " out of step and dropped: they came sooner after their request than it takes to "
           "cross the MIDI cable, or answered another kind of request (a MIDI interface that "
           "repeats or holds back messages does this); the blocks were judged by their own "
           "replies";
}

// Replies that came more than once, and what the run did about them.
std::string Copies(std::chrono::milliseconds pause) {
    return "replies came more than once (a MIDI interface or driver that repeats messages does "
           "this): from then on each request waited " +
           std::to_string(pause.count()) +
           " ms for copies to pass, and an answer that came with another reply was asked again";
}

const char* Outcome(UpdateResult result, const RunFeedback& feedback) {
    if (result == UpdateResult::Succeeded) return "succeeded";
    return feedback.Stopped() ? "stopped" : "failed";
}

}  // namespace

ExitCode RunImageCommand(ImageRunKind kind, const ImageRunOptions& options) {
    const bool program = kind == ImageRunKind::Program;
    CommandOutput output(program ? "program" : "verify", options.json);
    // From the start: a stop before the run began ends it before it sends anything, and one
    // after it ended still leaves the result to be written.
    TrafficTrace trace(options.verbose);
    RunFeedback feedback(output, !options.verbose);
    const CommandStop stop(output, program ? FORCED_STOP_PROGRAM : FORCED_STOP_VERIFY,
                           program ? FORCED_STOP_PROGRAM_COMPLETED : FORCED_STOP_VERIFY,
                           feedback.LineStart());

    // The file is loaded and checked before the ports open: a refused file costs no MIDI. Its
    // lines wait for the ports' lines, which the window shows first, having opened its ports
    // when it started.
    output.HoldLines();
    UpdateSession session;
    if (!output.LoadFlashFile(session.file, options.file, feedback)) {
        output.ReleaseLines();
        return output.Finish(EXIT_FAILED, "refused");
    }
    if (!HasNonBlankBlock(session.file.FlashImage) && !options.allowEmpty) {
        output.ReleaseLines();
        output.Problem(options.file +
                       (program ? ": " + std::string(NO_BLOCK_TO_PROGRAM) +
                                      " (--allow-empty does that all the same)"
                                : ": no non-blank block to verify: the run would compare nothing "
                                  "and pass (--allow-empty runs it all the same)"));
        return output.Finish(EXIT_FAILED, "refused");
    }
    output.StopHolding();

    UpdateResult result = UpdateResult::Failed;
    int32_t lastStatus = NO_REPLY;
    RestartReport restart;
    int outOfStep = 0;
    std::optional<std::chrono::milliseconds> copyPause;
    bool ran = false;
    const ExitCode code = WithLink(options.midi, [&](PROGLOW& link) {
        ran = true;
        output.ReleaseLines();
        link.SetObserver(&trace);
        // The file is loaded already, so the run never needs to open one.
        result = program ? RunProgramming(session, link, feedback, {}, &feedback,
                                          options.allowEmpty ? EmptyImage::Program
                                                             : EmptyImage::Refuse)
                         : RunVerify(session, link, feedback, &feedback);
        lastStatus = link.LastReplyStatus();
        restart = RestartReportOf(link.LastTransactionEnd(), lastStatus);
        outOfStep = link.OutOfStepReplies();
        if (link.CopiesSeen()) copyPause = link.CopyPause();
        link.SetObserver(nullptr);
        return result == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
    });
    if (!ran) return output.Finish(code, code == EXIT_USAGE ? "usage_error" : "failed");

    if (outOfStep > 0) output.Warning(OutOfStep(outOfStep));
    if (copyPause) output.Warning(Copies(*copyPause));
    const bool identified = feedback.Stage() != RunStage::NotIdentified;
    if (feedback.Ended()) {
        const std::string verdict =
            program ? ModuleAfterProgram(feedback.Stage(), feedback.Stopped(), feedback.Unanswered(),
                                         restart, lastStatus)
                    : ModuleAfterVerify(feedback, options.file, restart, lastStatus);
        if (result != UpdateResult::Succeeded) {
            output.Problem(verdict);
        } else if (restart.outcome != RestartOutcome::Answered) {
            output.Warning(verdict);
        } else if (!verdict.empty()) {
            output.Note(verdict);
        }
    }
    if (result == UpdateResult::Succeeded && CommandStop::Requested()) {
        // The stop came too late to stop anything: the run had done all it was asked.
        output.Note(program ? "the stop request came after every block had verified: the update "
                              "is complete"
                            : "the stop request came after every block was compared");
    }
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "%d block%s, %lld bytes sent, %lld received, %.1f s, %d transaction%s retried",
                  feedback.Maximum(), feedback.Maximum() == 1 ? "" : "s",
                  static_cast<long long>(trace.BytesSent()),
                  static_cast<long long>(trace.BytesReceived()), output.Seconds(),
                  feedback.Retries(), feedback.Retries() == 1 ? "" : "s");
    output.Note(summary);

    nlohmann::ordered_json details{{"blocks", feedback.Maximum()},
                                   {"failed_blocks", feedback.FailedBlocks()},
                                   {"stage", StageName(feedback.Stage())},
                                   {"bytes_sent", trace.BytesSent()},
                                   {"bytes_received", trace.BytesReceived()},
                                   {"retries", feedback.Retries()},
                                   {"out_of_step_replies", outOfStep}};
    if (copyPause) details["copy_pause_ms"] = copyPause->count();
    // The last reply is the identify's when the module did not identify itself, else the
    // restart's.
    if (!identified) {
        if (!feedback.Stopped()) details["identify_status"] = lastStatus;
    } else if (feedback.Ended()) {
        details["restart"] = RestartName(restart.outcome);
        if (restart.outcome == RestartOutcome::Refused) details["restart_status"] = restart.status;
        details["restart_answered"] = restart.outcome == RestartOutcome::Answered;
    }
    return output.Finish(code, Outcome(result, feedback), details);
}

void AddVerboseOption(CLI::App& command, bool& verbose) {
    command.add_flag("-v,--verbose", verbose,
                     "trace every request and reply on stderr: time, bytes in hex, status, "
                     "reply time");
}

}  // namespace nq480::cli
