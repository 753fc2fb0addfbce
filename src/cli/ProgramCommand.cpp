// nq480-flash program FILE and verify FILE: the whole update as the window's Program button runs
// it, and the check that the module holds a file's firmware.
#include <memory>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/ImageRun.h"

namespace nq480::cli {
namespace {

// Both commands are built here and differ only in `kind` and their texts. `allowEmpty` is the help
// text of --allow-empty; the flag's value lands in options->allowEmpty.
void AddImageCommand(CLI::App& app, ExitCode& result, ImageRunKind kind, const char* name,
                     const char* description, const char* allowEmpty) {
    // CLI11 writes into these fields while it parses, after this function has returned, so they
    // live on the heap, and the callback's copy of the pointer keeps them alive. A local struct
    // would leave the options bound to dead memory.
    auto options = std::make_shared<ImageRunOptions>();
    auto* command = app.add_subcommand(name, description);
    command->add_option("FILE", options->file, FLASH_FILE_HELP)->required();
    AddMidiOptions(*command, options->midi, true);
    AddVerboseOption(*command, options->verbose);
    AddJsonOption(*command, options->json);
    command->add_flag("--allow-empty", options->allowEmpty, allowEmpty);
    // Runs once the subcommand's arguments are parsed, so the options are filled by then. `kind`
    // is copied, but `result` is a reference: the caller's ExitCode must outlive the parse.
    command->callback([options, kind, &result] { result = RunImageCommand(kind, *options); });
}

}  // namespace

void AddProgramCommand(CLI::App& app, ExitCode& result) {
    AddImageCommand(app, result, ImageRunKind::Program, "program",
                    "Program a flash file into the module: identify, erase, program and verify "
                    "every non-blank block, restart. Ctrl-C stops after the current request and "
                    "restarts the module.",
                    "program a file without a non-blank block, which only erases the module");
}

void AddVerifyCommand(CLI::App& app, ExitCode& result) {
    AddImageCommand(app, result, ImageRunKind::Verify, "verify",
                    "Does the module hold this firmware? Identify, verify every non-blank block "
                    "(nothing is erased or programmed), restart; the blocks that differ are named "
                    "on stderr. A block that gets no reply at all ends the run: the module has "
                    "stopped answering. Ctrl-C stops after the current request and restarts the "
                    "module.",
                    "verify a file without a non-blank block, which compares nothing");
}

}  // namespace nq480::cli
