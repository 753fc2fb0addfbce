#include "cli/ImageRun.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandOutput.h"
#include "cli/CommandStop.h"
#include "cli/LinkSession.h"
#include "update/ModuleAdvice.h"
#include "cli/RunFeedback.h"
#include "cli/TrafficTrace.h"
#include "update/RunAtOnce.h"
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

std::string Blocks(int count) {
    return std::to_string(count) + (count == 1 ? " block" : " blocks");
}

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

// One module of the command: its session, where its lines go, and what its run told.
struct ModuleRun {
    ModuleRun(CommandOutput& output, const ImageRunOptions& options, std::string moduleName,
              bool onlyModule)
        : name(std::move(moduleName)),
          session(output.StatusLines(name)),
          stopping(session.stop),
          trace(options.verbose, name),
          // The terminal bar shows one run; several would draw over each other.
          feedback(output, session.log, onlyModule && !options.verbose, name) {}

    // What a line about this module on stderr starts with.
    std::string Named(const std::string& text) const {
        return name.empty() ? text : name + ": " + text;
    }

    void Run(ImageRunKind kind, EmptyImage emptyImage) {
        PROGLOW& link = *session.Link();
        link.SetObserver(&trace);
        result = kind == ImageRunKind::Program
                     ? RunProgramming(session, feedback, {}, &feedback, emptyImage)
                     : RunVerify(session, feedback, &feedback);
        lastStatus = link.LastReplyStatus();
        restart = RestartReportOf(link.LastTransactionEnd(), lastStatus);
        outOfStep = link.OutOfStepReplies();
        if (link.CopiesSeen()) copyPause = link.CopyPause();
        link.SetObserver(nullptr);
    }

    const std::string name;  // empty when the command updates one module
    UpdateSession session;
    const StopWatch stopping;
    TrafficTrace trace;
    RunFeedback feedback;
    UpdateResult result = UpdateResult::Failed;
    int32_t lastStatus = NO_REPLY;
    RestartReport restart;
    int outOfStep = 0;
    std::optional<std::chrono::milliseconds> copyPause;
};

// Loads the file once for every module: refused, it is said once. Its lines wait for each
// module's port lines, which the window shows first, having opened its ports when it started.
bool LoadForEveryModule(CommandOutput& output, const ImageRunOptions& options, bool program,
                        std::vector<std::unique_ptr<ModuleRun>>& modules,
                        std::vector<std::string>& loadLines) {
    UpdateSession loading([&loadLines](const std::string& line) { loadLines.push_back(line); });
    CountingProgress counted;
    if (!output.LoadFlashFile(loading, options.file, counted)) return false;
    if (!HasNonBlankBlock(loading.file.FlashImage) && !options.allowEmpty) {
        output.Problem(options.file +
                       (program ? ": " + std::string(NO_BLOCK_TO_PROGRAM) +
                                      " (--allow-empty does that all the same)"
                                : ": no non-blank block to verify: the run would compare nothing "
                                  "and pass (--allow-empty runs it all the same)"));
        return false;
    }
    for (auto& module : modules) {
        module->session.file = loading.file;
        module->feedback.SetMaximum(counted.Maximum());
    }
    return true;
}

// What the run of `module` tells on stderr (its verdict, warnings and summary), and its part of
// the result; `problem` is its verdict when it did not succeed.
nlohmann::ordered_json Report(CommandOutput& output, const ImageRunOptions& options,
                              ImageRunKind kind, const ModuleRun& module, std::string& problem) {
    const bool program = kind == ImageRunKind::Program;
    const RunFeedback& feedback = module.feedback;
    if (module.outOfStep > 0) output.Warning(module.Named(OutOfStep(module.outOfStep)));
    if (module.copyPause) output.Warning(module.Named(Copies(*module.copyPause)));
    const bool identified = feedback.Stage() != RunStage::NotIdentified;
    const bool succeeded = module.result == UpdateResult::Succeeded;
    if (feedback.Ended()) {
        const std::string verdict =
            program ? ModuleAfterProgram(feedback.Stage(), feedback.Stopped(),
                                         feedback.Unanswered(), module.restart, module.lastStatus)
                    : ModuleAfterVerify(feedback, options.file, module.restart, module.lastStatus);
        if (!succeeded) {
            output.Problem(module.Named(verdict));
            problem = verdict;
        } else if (module.restart.outcome != RestartOutcome::Answered) {
            output.Warning(module.Named(verdict));
        } else if (!verdict.empty()) {
            output.Note(module.Named(verdict));
        }
    }
    if (succeeded && CommandStop::Requested()) {
        // The stop came too late to stop anything: the run had done all it was asked.
        output.Note(module.Named(program ? "the stop request came after every block had "
                                           "verified: the update is complete"
                                         : "the stop request came after every block was "
                                           "compared"));
    }
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "%d block%s, %lld bytes sent, %lld received, %.1f s, %d transaction%s retried",
                  feedback.Maximum(), feedback.Maximum() == 1 ? "" : "s",
                  static_cast<long long>(module.trace.BytesSent()),
                  static_cast<long long>(module.trace.BytesReceived()), output.Seconds(),
                  feedback.Retries(), feedback.Retries() == 1 ? "" : "s");
    output.Note(module.Named(summary));

    nlohmann::ordered_json details{{"blocks", feedback.Maximum()},
                                   {"failed_blocks", feedback.FailedBlocks()},
                                   {"stage", StageName(feedback.Stage())},
                                   {"bytes_sent", module.trace.BytesSent()},
                                   {"bytes_received", module.trace.BytesReceived()},
                                   {"retries", feedback.Retries()},
                                   {"out_of_step_replies", module.outOfStep}};
    if (module.copyPause) details["copy_pause_ms"] = module.copyPause->count();
    // The last reply is the identify's when the module did not identify itself, else the
    // restart's.
    if (!identified) {
        if (!feedback.Stopped()) details["identify_status"] = module.lastStatus;
    } else if (feedback.Ended()) {
        details["restart"] = RestartName(module.restart.outcome);
        if (module.restart.outcome == RestartOutcome::Refused)
            details["restart_status"] = module.restart.status;
        details["restart_answered"] = module.restart.outcome == RestartOutcome::Answered;
    }
    return details;
}

}  // namespace

ExitCode RunImageCommand(ImageRunKind kind, const ImageRunOptions& options) {
    const bool program = kind == ImageRunKind::Program;
    CommandOutput output(program ? "program" : "verify", options.json);
    // From the start: a stop before the run began ends it before it sends anything, and one
    // after it ended still leaves the result to be written.
    std::vector<std::unique_ptr<ModuleRun>> modules;
    const std::vector<std::string>& names = options.midi.modules;
    const bool several = names.size() > 1;
    for (size_t module = 0; module < (several ? names.size() : 1); ++module) {
        modules.push_back(std::make_unique<ModuleRun>(output, options,
                                                      several ? names[module] : "", !several));
    }
    const CommandStop stop(output, program ? FORCED_STOP_PROGRAM : FORCED_STOP_VERIFY,
                           program ? FORCED_STOP_PROGRAM_COMPLETED : FORCED_STOP_VERIFY,
                           modules.front()->feedback.LineStart());

    // The file is loaded and checked before the ports open: a refused file costs no MIDI.
    std::vector<std::string> loadLines;
    if (!LoadForEveryModule(output, options, program, modules, loadLines)) {
        const StatusLog shown(output.StatusLines());
        for (const std::string& line : loadLines) shown.AddStatusLine(line);
        return output.Finish(EXIT_FAILED, "refused");
    }

    std::vector<UpdateSession*> sessions;
    for (auto& module : modules) sessions.push_back(&module->session);
    bool ran = false;
    const ExitCode code = WithLinks(options.midi, sessions, [&] {
        ran = true;
        for (auto& module : modules) {
            for (const std::string& line : loadLines) module->session.log.AddStatusLine(line);
        }
        const EmptyImage emptyImage = options.allowEmpty ? EmptyImage::Program : EmptyImage::Refuse;
        RunAtOnce(modules.size(), [&](size_t module) { modules[module]->Run(kind, emptyImage); });
        for (const auto& module : modules) {
            if (module->result != UpdateResult::Succeeded) return EXIT_FAILED;
        }
        return EXIT_DONE;
    });
    if (!ran) return output.Finish(code, code == EXIT_USAGE ? "usage_error" : "failed");

    if (!several) {
        const ModuleRun& only = *modules.front();
        std::string problem;
        return output.Finish(code, Outcome(only.result, only.feedback),
                             Report(output, options, kind, only, problem));
    }
    std::vector<ModuleResult> each;
    for (const auto& module : modules) {
        std::string problem;
        nlohmann::ordered_json details = Report(output, options, kind, *module, problem);
        each.push_back(
            {module->name, Outcome(module->result, module->feedback), problem, std::move(details)});
    }
    return FinishModules(output, code, each);
}

void AddVerboseOption(CLI::App& command, bool& verbose) {
    command.add_flag("-v,--verbose", verbose,
                     "trace every request and reply on stderr: time, bytes in hex, status, "
                     "reply time");
}

}  // namespace nq480::cli
