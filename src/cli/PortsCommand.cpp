// nq480-flash ports: lists the MIDI devices with the numbers --in and --out take, and marks the
// ones that check and program use when no port is given.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Command.h"
#include "cli/PortChoice.h"
#include "link/RememberedPort.h"
#include "settings/Settings.h"

namespace nq480::cli {
namespace {

// Lists the devices of `kind` and marks the remembered one, found as the link finds it; says so
// when the remembered device is absent. Nothing is marked when no port of this kind is stored.
void PrintDevices(const char* title, MidiSystem& midi, PortKind kind, Settings& store) {
    const std::vector<std::string> names = kind == PortKind::Input ? InputNames(midi) : OutputNames(midi);
    const int number = store.LoadInteger(NumberSetting(kind), -1);
    const std::string name = store.LoadString(NameSetting(kind), "");
    const bool stored = number >= 0 || !name.empty();
    const auto remembered = RememberedDevice(midi, kind, number < 0 ? 0 : number, name);

    std::printf("%s:\n", title);
    if (names.empty()) std::printf("  (none)\n");
    for (size_t device = 0; device < names.size(); ++device) {
        std::string mark;
        if (stored && remembered == static_cast<int>(device)) {
            // Found by its name at a number that is not the stored one: the devices moved.
            mark = *remembered == number ? "  (remembered)"
                                         : "  (remembered, stored as number " + std::to_string(number) + ")";
        }
        std::printf("  %zu  %s%s\n", device, Printable(names[device]).c_str(), mark.c_str());
    }
    if (!stored || (remembered && *remembered < static_cast<int>(names.size()))) return;
    if (name.empty()) {
        std::printf("  remembered: number %d, not present\n", number);
    } else {
        std::printf("  remembered: \"%s\" (number %d), not present\n", Printable(name).c_str(),
                    number);
    }
}

}  // namespace

void AddPortsCommand(CLI::App& app, ExitCode& result) {
    auto choice = std::make_shared<MidiChoice>();
    auto* command = app.add_subcommand(
        "ports", "List the MIDI input and output devices with their numbers; mark the remembered "
                 "ones, which check and program use when no port is given.");
    AddMidiOptions(*command, *choice, false);
    command->callback([choice, &result] {
        const auto midi = OpenMidiSystem(*choice);
        if (!midi) {
            result = EXIT_FAILED;
            return;
        }
        SETTINGS store;
        std::printf("MIDI system: %s\n", midi->ApiName().c_str());
        PrintDevices("Input devices", *midi, PortKind::Input, store);
        PrintDevices("Output devices", *midi, PortKind::Output, store);
        result = EXIT_DONE;
    });
}

}  // namespace nq480::cli
