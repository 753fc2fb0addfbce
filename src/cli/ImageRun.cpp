#include "cli/ImageRun.h"

#include <cstdio>

#include "cli/CommandOutput.h"
#include "cli/LinkSession.h"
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

// What the module holds after a program run that did not complete, and what to do about it.
std::string ModuleAfterProgram(RunStage stage, bool stopped) {
    switch (stage) {
        case RunStage::NotIdentified:
            return stopped ? "stopped before the module was reached; it was not changed"
                           : "the module did not identify itself and was not changed; check the "
                             "wiring and the ports, then run program again";
        case RunStage::Identified:
            return "stopped before the erase: the module was not changed, and was restarted";
        case RunStage::Erasing:
            return "the erase did not complete: the module may be partly erased, and was "
                   "restarted; run program again";
        case RunStage::Programming:
            return "the module was restarted without a complete firmware; run program again";
        case RunStage::Verifying:
            return stopped ? "the module was restarted with its firmware written but not fully "
                             "verified; run verify, or program again"
                           : "the module was restarted with a firmware that did not verify; run "
                             "program again";
        case RunStage::Completed:
            break;
    }
    return "";
}

// The verdict of a verify run; the module is never changed by one.
std::string ModuleAfterVerify(const RunFeedback& feedback, const std::string& file) {
    const int blocks = feedback.Maximum();
    const auto differing = static_cast<int>(feedback.FailedBlocks().size());
    if (feedback.Stage() == RunStage::NotIdentified) {
        return feedback.Stopped() ? "stopped before the module was reached"
                                  : "the module did not identify itself; check the wiring and "
                                    "the ports";
    }
    if (feedback.Stopped()) {
        return "stopped after " + std::to_string(feedback.Position()) + " of " +
               std::to_string(blocks) + " blocks; the module was not changed, and was restarted";
    }
    if (differing == 0) {
        return "the module holds " + file + ": all " + std::to_string(blocks) + " blocks verified";
    }
    return std::to_string(differing) + " of " + std::to_string(blocks) + " blocks differ from " +
           file + "; the module was not changed";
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

    // The file is loaded and checked before the ports open: a refused file costs no MIDI.
    if (!output.LoadFlashFile(options.file, feedback)) return output.Finish(EXIT_FAILED, "refused");
    if (program && feedback.Maximum() == 0 && !options.allowEmpty) {
        output.Problem(options.file + ": no non-blank block to program: the run would erase the "
                       "module and write nothing (--allow-empty does that all the same)");
        return output.Finish(EXIT_FAILED, "refused");
    }

    UpdateResult result = UpdateResult::Failed;
    bool ran = false;
    const ExitCode code = WithLink(options.midi, [&](PROGLOW& link) {
        ran = true;
        link.SetObserver(&trace);
        {
            const platform::StopOnInterrupt stopOnInterrupt(RequestStop, STOP_NOTICE);
            // The file is loaded already, so the run never needs to open one.
            result = program ? RunProgramming(link, feedback, {}, &feedback)
                             : RunVerify(link, feedback, &feedback);
        }
        link.SetObserver(nullptr);
        return result == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
    });
    if (!ran) return output.Finish(code, code == EXIT_USAGE ? "usage_error" : "failed");

    if (program && result != UpdateResult::Succeeded && feedback.Ended()) {
        output.Note(ModuleAfterProgram(feedback.Stage(), feedback.Stopped()));
    }
    if (!program && feedback.Ended()) output.Note(ModuleAfterVerify(feedback, options.file));
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "%d block%s, %lld bytes sent, %lld received, %.1f s, %d transaction%s retried",
                  feedback.Maximum(), feedback.Maximum() == 1 ? "" : "s",
                  static_cast<long long>(trace.BytesSent()),
                  static_cast<long long>(trace.BytesReceived()), output.Seconds(),
                  feedback.Retries(), feedback.Retries() == 1 ? "" : "s");
    output.Note(summary);

    return output.Finish(code, Outcome(result, feedback),
                         {{"blocks", feedback.Maximum()},
                          {"failed_blocks", feedback.FailedBlocks()},
                          {"stage", StageName(feedback.Stage())},
                          {"bytes_sent", trace.BytesSent()},
                          {"bytes_received", trace.BytesReceived()},
                          {"retries", feedback.Retries()}});
}

void AddVerboseOption(CLI::App& command, bool& verbose) {
    command.add_flag("-v,--verbose", verbose,
                     "trace every request and reply on stderr: time, bytes in hex, status, "
                     "reply time");
}

}  // namespace nq480::cli
