// nq480-flash check: asks the module to identify itself.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/CommandStop.h"
#include "cli/ImageRun.h"
#include "cli/LinkSession.h"
#include "update/ModuleAdvice.h"
#include "cli/TrafficTrace.h"
#include "update/RunAtOnce.h"
#include "update/Update.h"

namespace nq480::cli {

namespace {

struct CheckOptions {
    MidiChoice midi;
    bool verbose = false;
    bool json = false;
};

// One module of the command: its session and what its identify told.
struct ModuleCheck {
    ModuleCheck(CommandOutput& output, const CheckOptions& options, std::string moduleName)
        : name(std::move(moduleName)),
          session(output.StatusLines(name)),
          stopping(session.stop),
          trace(options.verbose, name) {}

    // Needs an open link, so it is called only inside WithLinks. It writes this module's members
    // alone, as the modules run side by side.
    void Run() {
        PROGLOW& link = *session.Link();
        link.SetObserver(&trace);
        checked = CheckConnection(session);
        identifyStatus = link.LastReplyStatus();
        // The trace is destroyed before the session, so the link must not keep a pointer to it.
        link.SetObserver(nullptr);
    }

    // Says on stderr why the module was not reached, and returns it; nothing when it was.
    std::string Report(CommandOutput& output) const {
        if (checked == UpdateResult::Succeeded) return "";
        const std::string why = checked == UpdateResult::Stopped
                                    ? "stopped before the module was reached"
                                    : NotIdentified(identifyStatus);
        output.Problem(name.empty() ? why : name + ": " + why);
        return why;
    }

    const char* Outcome() const {
        return checked == UpdateResult::Succeeded ? "succeeded"
               : checked == UpdateResult::Stopped ? "stopped"
                                                  : "failed";
    }

    // A stopped check may have sent no identify, so it gives no status rather than a misleading
    // one.
    nlohmann::ordered_json Details() const {
        if (checked == UpdateResult::Stopped) return nlohmann::ordered_json::object();
        return {{"identify_status", identifyStatus}};
    }

    // Declared first, because the session's status lines and the trace are built from it;
    // `stopping` likewise needs the session before it.
    const std::string name;  // empty when the command checks one module
    UpdateSession session;
    const StopWatch stopping;
    TrafficTrace trace;
    // Counts as failed until Run stores a result.
    UpdateResult checked = UpdateResult::Failed;
    int32_t identifyStatus = NO_REPLY;
};

}  // namespace

void AddCheckCommand(CLI::App& app, ExitCode& result) {
    using Options = CheckOptions;
    // Shared with the callback, which runs when the command line is parsed, after this function
    // has returned.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "check", "Ask the module to identify itself, as the window's \"Check connection\" does.");
    AddMidiOptions(*command, options->midi, true);
    AddVerboseOption(*command, options->verbose);
    AddJsonOption(*command, options->json);
    command->callback([options, &result] {
        // Outlives the modules below, whose status lines call back into it.
        CommandOutput output("check", options->json);
        const std::vector<std::string>& names = options->midi.modules;
        const bool several = names.size() > 1;
        // Held by pointer, so that a growing vector does not move the sessions whose addresses are
        // collected below.
        std::vector<std::unique_ptr<ModuleCheck>> modules;
        // With no name or one name the loop runs once with an empty name, so lines carry no module
        // prefix; with three names it runs three times, each module named.
        for (size_t module = 0; module < (several ? names.size() : 1); ++module) {
            modules.push_back(std::make_unique<ModuleCheck>(output, *options,
                                                            several ? names[module] : ""));
        }
        // A stop before the identify sends nothing; one during it lets it end, at most 2 s.
        const CommandStop stop(output, "quit at once on a second stop request: the module was "
                                       "not changed");
        std::vector<UpdateSession*> sessions;
        for (auto& module : modules) sessions.push_back(&module->session);
        // Tells a failure to get the links from a failure of a module: the callback sets it first,
        // so while it is false no module has a result of its own.
        bool ran = false;
        const ExitCode code = WithLinks(options->midi, sessions, [&] {
            ran = true;
            RunAtOnce(modules.size(), [&](size_t module) { modules[module]->Run(); });
            // One module that failed or was stopped makes the whole command fail, even when the
            // others succeeded.
            for (const auto& module : modules) {
                if (module->checked != UpdateResult::Succeeded) return EXIT_FAILED;
            }
            return EXIT_DONE;
        });
        if (!ran) {
            result = output.Finish(code, code == EXIT_USAGE ? "usage_error" : "failed");
            return;
        }
        if (!several) {
            const ModuleCheck& only = *modules.front();
            // Comes before Finish, which puts the reason that Report leaves in `output` into the
            // JSON result.
            only.Report(output);
            result = output.Finish(code, only.Outcome(), only.Details());
            return;
        }
        std::vector<ModuleResult> each;
        for (const auto& module : modules) {
            // Problems are printed here, after all modules have ended, so they come in the order
            // of the modules and not in the order they finished.
            each.push_back(
                {module->name, module->Outcome(), module->Report(output), module->Details()});
        }
        result = FinishModules(output, code, each);
    });
}

}  // namespace nq480::cli
