// nq480-flash check: asks the module to identify itself.
#include <memory>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/CommandStop.h"
#include "cli/ImageRun.h"
#include "cli/LinkSession.h"
#include "cli/ModuleAdvice.h"
#include "cli/TrafficTrace.h"
#include "update/Update.h"

namespace nq480::cli {

void AddCheckCommand(CLI::App& app, ExitCode& result) {
    struct Options {
        MidiChoice midi;
        bool verbose = false;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "check", "Ask the module to identify itself, as the window's \"Check connection\" does.");
    AddMidiOptions(*command, options->midi, true);
    AddVerboseOption(*command, options->verbose);
    AddJsonOption(*command, options->json);
    command->callback([options, &result] {
        CommandOutput output("check", options->json);
        // A stop before the identify sends nothing; one during it lets it end, at most 2 s.
        const CommandStop stop(output, "quit at once on a second stop request: the module was "
                                       "not changed");
        TrafficTrace trace(options->verbose);
        bool ran = false;
        UpdateResult checked = UpdateResult::Failed;
        int32_t identifyStatus = NO_REPLY;
        const ExitCode code = WithLink(options->midi, [&](PROGLOW& link) {
            ran = true;
            link.SetObserver(&trace);
            checked = CheckConnection(link);
            identifyStatus = link.LastReplyStatus();
            link.SetObserver(nullptr);
            return checked == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
        });
        const bool stopped = checked == UpdateResult::Stopped;
        if (stopped) {
            output.Problem("stopped before the module was reached");
        } else if (ran && code != EXIT_DONE) {
            output.Problem(NotIdentified(identifyStatus));
        }
        const bool usageError = !ran && code == EXIT_USAGE;
        const char* outcome = code == EXIT_DONE ? "succeeded"
                              : usageError      ? "usage_error"
                              : stopped         ? "stopped"
                                                : "failed";
        result = output.Finish(code, outcome,
                               ran && !stopped
                                   ? nlohmann::ordered_json{{"identify_status", identifyStatus}}
                                   : nlohmann::ordered_json::object());
    });
}

}  // namespace nq480::cli
