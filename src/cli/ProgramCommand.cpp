// nq480-flash program FILE: the whole update, as the window's Program button runs it.
#include <memory>

#include "cli/Command.h"
#include "cli/LinkSession.h"
#include "cli/TerminalProgress.h"
#include "image/FlashFile.h"
#include "platform/StopRequest.h"
#include "update/Update.h"

namespace nq480::cli {
namespace {

// The first Ctrl-C lets the run end cleanly: the module is told to restart rather than being
// left half-programmed and waiting. A second one quits at once.
constexpr char STOP_NOTICE[] =
    "nq480-flash: stopping after the current transaction (Ctrl-C again quits at once)\n";

}  // namespace

void AddProgramCommand(CLI::App& app, ExitCode& result) {
    struct Options {
        MidiChoice midi;
        std::string file;
    };
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "program", "Program a flash file into the module: identify, erase, program and verify "
                   "every non-blank block, restart. Ctrl-C stops after the current request and "
                   "restarts the module.");
    command->add_option("FILE", options->file, "Motorola S-record flash file (.mot)")->required();
    AddMidiOptions(*command, options->midi, true);
    command->callback([options, &result] {
        result = WithLink(options->midi, [&](PROGLOW& link) {
            TerminalProgress progress;
            if (!OpenFlashFile(options->file, progress)) return EXIT_FAILED;
            const platform::StopOnInterrupt stopOnInterrupt(RequestStop, STOP_NOTICE);
            // The file is loaded already, so the run never needs to open one.
            const UpdateResult outcome = RunProgramming(link, progress, {});
            return outcome == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
        });
    });
}

}  // namespace nq480::cli
