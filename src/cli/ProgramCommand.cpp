// nq480-flash program FILE and verify FILE: the whole update as the window's Program button runs
// it, and the check that the module holds a file's firmware.
#include <memory>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/ImageRun.h"

namespace nq480::cli {
namespace {

CLI::App* AddImageCommand(CLI::App& app, ExitCode& result, ImageRunKind kind, const char* name,
                          const char* description, std::shared_ptr<ImageRunOptions> options) {
    auto* command = app.add_subcommand(name, description);
    command->add_option("FILE", options->file, FLASH_FILE_HELP)->required();
    AddMidiOptions(*command, options->midi, true);
    AddVerboseOption(*command, options->verbose);
    AddJsonOption(*command, options->json);
    command->callback([options, kind, &result] { result = RunImageCommand(kind, *options); });
    return command;
}

}  // namespace

void AddProgramCommand(CLI::App& app, ExitCode& result) {
    auto options = std::make_shared<ImageRunOptions>();
    auto* command = AddImageCommand(
        app, result, ImageRunKind::Program, "program",
        "Program a flash file into the module: identify, erase, program and verify every "
        "non-blank block, restart. Ctrl-C stops after the current request and restarts the "
        "module.",
        options);
    command->add_flag("--allow-empty", options->allowEmpty,
                      "program a file without a non-blank block, which only erases the module");
}

void AddVerifyCommand(CLI::App& app, ExitCode& result) {
    AddImageCommand(app, result, ImageRunKind::Verify, "verify",
                    "Does the module hold this firmware? Identify, verify every non-blank block "
                    "(nothing is erased or programmed), restart; the blocks that differ are named "
                    "on stderr. Ctrl-C stops after the current request and restarts the module.",
                    std::make_shared<ImageRunOptions>());
}

}  // namespace nq480::cli
