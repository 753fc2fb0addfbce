#include "cli/ImageRun.h"

#include <cstdio>

#include "cli/CommandOutput.h"
#include "cli/LinkSession.h"
#include "cli/ModuleAdvice.h"
#include "cli/RunFeedback.h"
#include "cli/TrafficTrace.h"
#include "platform/StopRequest.h"
#include "update/Update.h"

namespace nq480::cli {
namespace {

// The first Ctrl-C lets the run end cleanly: the module is told to restart rather than being
// left half-programmed and waiting. A second one quits at once.
constexpr char STOP_NOTICE[] =
    "nq480-flash: stopping after the current transaction (Ctrl-C again quits at once)\n";
constexpr char FORCED_STOP_PROGRAM[] =
    "quit at once on a second stop request: the module was not restarted and may hold an "
    "incomplete firmware; switch it off and on, then run program again";
constexpr char FORCED_STOP_VERIFY[] =
    "quit at once on a second stop request: the module was not changed, but not restarted "
    "either; switch it off and on";

// What the module holds after a program run, and what to do about it; nothing for a run that
// ended as it should. `lastStatus` is the status of the last reply: the restart's, or the
// identify's when the module did not identify itself.
std::string ModuleAfterProgram(RunStage stage, bool stopped, int32_t lastStatus) {
    const bool restarted = lastStatus >= 0;
    switch (stage) {
        case RunStage::NotIdentified:
            return stopped ? "stopped before the module was reached; it was not changed"
                           : NotIdentified(lastStatus) + "; the module was not changed";
        case RunStage::Identified:
            return restarted ? "stopped before the erase: the module was not changed, and was "
                               "restarted"
                             : "stopped before the erase: the module was not changed, and " +
                                   RestartNotAnswered();
        case RunStage::Erasing:
            return restarted ? "the erase did not complete: the module may be partly erased, and "
                               "was restarted; run program again"
                             : "the erase did not complete: the module may be partly erased, and " +
                                   RestartNotAnswered("run program again");
        case RunStage::Programming:
            return restarted ? "the module was restarted without a complete firmware; run program "
                               "again"
                             : "the module holds no complete firmware and " +
                                   RestartNotAnswered("run program again");
        case RunStage::Verifying:
            if (stopped) {
                return restarted ? "the module was restarted with its firmware written but not "
                                   "fully verified; run verify, or program again"
                                 : "the module holds its firmware written but not fully verified, "
                                   "and " +
                                       RestartNotAnswered("run verify, or program again");
            }
            return restarted ? "the module was restarted with a firmware that did not verify; run "
                               "program again"
                             : "the module holds a firmware that did not verify, and " +
                                   RestartNotAnswered("run program again");
        case RunStage::Completed:
            return restarted ? "" : "every block verified, but the module " + RestartNotAnswered();
    }
    return "";
}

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
                              int32_t lastStatus) {
    const int blocks = feedback.Maximum();
    const auto differing = static_cast<int>(feedback.FailedBlocks().size());
    if (const auto& gone = feedback.Unanswered()) {
        char where[160];
        std::snprintf(where, sizeof where,
                      "the module stopped answering: no reply to block 0x%06X (%d of %d) in %d "
                      "attempts, %.1f s into the run; ",
                      static_cast<unsigned>(gone->address), gone->number, gone->total,
                      gone->attempts, feedback.UnansweredAtSeconds());
        const std::string before =
            gone->number > 1 ? Differing(feedback, gone->number - 1, file) + " before it; " : "";
        return where + before +
               "the rest were not compared; check that the module is on and connected";
    }
    if (feedback.Stage() == RunStage::NotIdentified) {
        return feedback.Stopped() ? "stopped before the module was reached"
                                  : NotIdentified(lastStatus);
    }
    const std::string restart =
        lastStatus >= 0 ? "" : "; the module " + RestartNotAnswered();
    if (feedback.Stopped()) {
        return "stopped after " + std::to_string(feedback.Position()) + " of " +
               std::to_string(blocks) + " blocks; the module was not changed" +
               (lastStatus >= 0 ? ", and was restarted" : ", and " + RestartNotAnswered());
    }
    if (differing == 0) {
        return "the module holds " + file + ": all " + std::to_string(blocks) +
               " blocks verified" + restart;
    }
    return Differing(feedback, blocks, file) + "; the module was not changed" + restart;
}

const char* Outcome(UpdateResult result, const RunFeedback& feedback) {
    if (result == UpdateResult::Succeeded) return "succeeded";
    return feedback.Stopped() ? "stopped" : "failed";
}

}  // namespace

ExitCode RunImageCommand(ImageRunKind kind, const ImageRunOptions& options) {
    const bool program = kind == ImageRunKind::Program;
    CommandOutput output(program ? "program" : "verify", options.json);
    TrafficTrace trace(options.verbose);
    RunFeedback feedback(output, !options.verbose);

    // The file is loaded and checked before the ports open: a refused file costs no MIDI. Its
    // lines wait for the ports' lines, which the window shows first, having opened its ports
    // when it started.
    output.HoldLines();
    if (!output.LoadFlashFile(options.file, feedback)) {
        output.ReleaseLines();
        return output.Finish(EXIT_FAILED, "refused");
    }
    if (!HasNonBlankBlock() && !options.allowEmpty) {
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
    bool ran = false;
    const ExitCode code = WithLink(options.midi, [&](PROGLOW& link) {
        ran = true;
        output.ReleaseLines();
        link.SetObserver(&trace);
        {
            output.PrepareForcedStop(program ? FORCED_STOP_PROGRAM : FORCED_STOP_VERIFY);
            const std::string notice = feedback.LineStart() + std::string(STOP_NOTICE);
            const platform::StopOnInterrupt stopOnInterrupt(RequestStop, notice.c_str(),
                                                            &CommandOutput::ForcedStop);
            // The file is loaded already, so the run never needs to open one.
            result = program ? RunProgramming(link, feedback, {}, &feedback,
                                              options.allowEmpty ? EmptyImage::Program
                                                                 : EmptyImage::Refuse)
                             : RunVerify(link, feedback, &feedback);
            lastStatus = link.LastReplyStatus();
        }
        link.SetObserver(nullptr);
        return result == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
    });
    if (!ran) return output.Finish(code, code == EXIT_USAGE ? "usage_error" : "failed");

    if (feedback.Ended()) {
        const std::string verdict = program
                                        ? ModuleAfterProgram(feedback.Stage(), feedback.Stopped(),
                                                             lastStatus)
                                        : ModuleAfterVerify(feedback, options.file, lastStatus);
        if (result != UpdateResult::Succeeded) {
            output.Problem(verdict);
        } else if (lastStatus < 0) {
            output.Warning(verdict);
        } else if (!verdict.empty()) {
            output.Note(verdict);
        }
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
                                   {"retries", feedback.Retries()}};
    // The last reply is the identify's when the module did not identify itself, else the
    // restart's.
    if (feedback.Stage() == RunStage::NotIdentified) {
        if (!feedback.Stopped()) details["identify_status"] = lastStatus;
    } else if (feedback.Ended()) {
        details["restart_answered"] = lastStatus >= 0;
    }
    return output.Finish(code, Outcome(result, feedback), details);
}

void AddVerboseOption(CLI::App& command, bool& verbose) {
    command.add_flag("-v,--verbose", verbose,
                     "trace every request and reply on stderr: time, bytes in hex, status, "
                     "reply time");
}

}  // namespace nq480::cli
