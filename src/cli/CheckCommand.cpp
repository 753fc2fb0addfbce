// nq480-flash check: asks the module to identify itself.
#include <memory>

#include "cli/Command.h"
#include "cli/LinkSession.h"
#include "update/Update.h"

namespace nq480::cli {

void AddCheckCommand(CLI::App& app, ExitCode& result) {
    auto choice = std::make_shared<MidiChoice>();
    auto* command = app.add_subcommand(
        "check", "Ask the module to identify itself, as the window's \"Check connection\" does.");
    AddMidiOptions(*command, *choice, true);
    command->callback([choice, &result] {
        result = WithLink(*choice, [](PROGLOW& link) {
            return CheckConnection(link) == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
        });
    });
}

}  // namespace nq480::cli
