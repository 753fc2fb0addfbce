// nq480-flash check: asks the module to identify itself.
#include <memory>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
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
        TrafficTrace trace(options->verbose);
        bool ran = false;
        int32_t identifyStatus = NO_REPLY;
        const ExitCode code = WithLink(options->midi, [&](PROGLOW& link) {
            ran = true;
            link.SetObserver(&trace);
            const UpdateResult checked = CheckConnection(link);
            identifyStatus = link.LastReplyStatus();
            link.SetObserver(nullptr);
            return checked == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
        });
        if (ran && code != EXIT_DONE) output.Problem(NotIdentified(identifyStatus));
        const bool usageError = !ran && code == EXIT_USAGE;
        result = output.Finish(
            code, code == EXIT_DONE ? "succeeded" : usageError ? "usage_error" : "failed",
            ran ? nlohmann::ordered_json{{"identify_status", identifyStatus}}
                : nlohmann::ordered_json::object());
    });
}

}  // namespace nq480::cli
