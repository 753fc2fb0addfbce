// nq480-flash ports: lists the MIDI devices with the numbers --in and --out take.
#include <cstdio>
#include <memory>

#include "cli/Command.h"
#include "cli/PortChoice.h"

namespace nq480::cli {
namespace {

void PrintDevices(const char* title, const std::vector<std::string>& names) {
    std::printf("%s:\n", title);
    if (names.empty()) std::printf("  (none)\n");
    for (size_t number = 0; number < names.size(); ++number)
        std::printf("  %zu  %s\n", number, names[number].c_str());
}

}  // namespace

void AddPortsCommand(CLI::App& app, ExitCode& result) {
    auto choice = std::make_shared<MidiChoice>();
    auto* command = app.add_subcommand(
        "ports", "List the MIDI input and output devices with their numbers.");
    AddMidiOptions(*command, *choice, false);
    command->callback([choice, &result] {
        const auto midi = OpenMidiSystem(*choice);
        if (!midi) {
            result = EXIT_FAILED;
            return;
        }
        std::printf("MIDI system: %s\n", midi->ApiName().c_str());
        PrintDevices("Input devices", InputNames(*midi));
        PrintDevices("Output devices", OutputNames(*midi));
        result = EXIT_DONE;
    });
}

}  // namespace nq480::cli
