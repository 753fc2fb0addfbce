// nq480-flash program FILE: the whole update, as the window's Program button runs it.
#include <unistd.h>

#include <csignal>
#include <memory>

#include "cli/Command.h"
#include "cli/LinkSession.h"
#include "cli/TerminalProgress.h"
#include "image/FlashFile.h"
#include "update/Update.h"

namespace nq480::cli {
namespace {

// The first Ctrl-C lets the run end cleanly: the module is told to restart rather than being
// left half-programmed and waiting. The handler is then gone, so a second one quits at once.
void StopAfterCurrentTransaction(int) {
    RequestStop();
    constexpr char notice[] =
        "nq480-flash: stopping after the current transaction (Ctrl-C again quits at once)\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, notice, sizeof notice - 1);
}

// Catches Ctrl-C and termination for as long as it lives.
class StopOnInterrupt {
public:
    StopOnInterrupt() {
        struct sigaction action {};
        action.sa_handler = StopAfterCurrentTransaction;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInterrupt_);
        sigaction(SIGTERM, &action, &previousTerminate_);
    }
    ~StopOnInterrupt() {
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        sigaction(SIGTERM, &previousTerminate_, nullptr);
    }
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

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
            const StopOnInterrupt stopOnInterrupt;
            // The file is loaded already, so the run never needs to open one.
            const UpdateResult outcome = RunProgramming(link, progress, {});
            return outcome == UpdateResult::Succeeded ? EXIT_DONE : EXIT_FAILED;
        });
    });
}

}  // namespace nq480::cli
