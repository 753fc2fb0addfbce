// nq480-flash ports: lists the MIDI devices with the numbers --in and --out take, and marks the
// ones that check and program use when no port is given.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/CommandStop.h"
#include "cli/PortChoice.h"
#include "link/RememberedPort.h"
#include "settings/Settings.h"

namespace nq480::cli {
namespace {

// Lists the devices of `kind` and marks the remembered one, found as the link finds it; says so
// when the remembered device is absent, or several fit its name. Nothing is marked when no port
// of this kind is stored. With --json, one object per device and nothing else.
void PrintDevices(const char* title, MidiSystem& midi, PortKind kind, Settings& store,
                  const CommandOutput& output) {
    const std::vector<std::string> names = kind == PortKind::Input ? InputNames(midi) : OutputNames(midi);
    const int number = store.LoadInteger(NumberSetting(kind), -1);
    const std::string name = store.LoadString(NameSetting(kind), "");
    const bool stored = number >= 0 || !name.empty();
    const FoundDevice found = RememberedDevice(midi, kind, number < 0 ? 0 : number, name);
    // The remembered device's number, or -1 for none.
    const int remembered = stored ? found.number.value_or(-1) : -1;

    if (output.Json()) {
        for (size_t device = 0; device < names.size(); ++device) {
            output.Event({{"event", "device"},
                          {"direction", kind == PortKind::Input ? "input" : "output"},
                          {"number", device},
                          {"name", names[device]},
                          {"remembered", static_cast<int>(device) == remembered}});
        }
        return;
    }
    std::printf("%s:\n", title);
    if (names.empty()) std::printf("  (none)\n");
    for (size_t device = 0; device < names.size(); ++device) {
        std::string mark;
        if (static_cast<int>(device) == remembered) {
            // Found by its name at a number that is not the stored one: the devices moved. Found
            // without its instance numbers: the system renamed it.
            std::string moved;
            if (remembered != number) moved += ", stored as number " + std::to_string(number);
            if (!name.empty() && names[device] != name) moved += ", stored as \"" + name + "\"";
            mark = "  (remembered" + moved + ")";
        }
        std::printf("  %zu  %s%s\n", device, Printable(names[device]).c_str(), mark.c_str());
    }
    if (!stored || (remembered >= 0 && remembered < static_cast<int>(names.size()))) return;
    if (found.candidates.size() > 1) {
        std::string numbers;
        for (const int candidate : found.candidates)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(candidate);
        std::printf("  remembered: \"%s\" (number %d), fits devices %s: none is used\n",
                    name.c_str(), number, numbers.c_str());
    } else if (name.empty()) {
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
    auto json = std::make_shared<bool>(false);
    command->add_flag("--json", *json,
                      "write one JSON object per device to stdout: direction, number, name, "
                      "remembered; then the result");
    command->callback([choice, json, &result] {
        CommandOutput output("ports", *json);
        const QuitOnStop quit(output, "quit at once on a stop request");
        const auto midi = OpenMidiSystem(*choice);
        if (!midi) {
            result = output.Finish(EXIT_FAILED, "failed");
            return;
        }
        SETTINGS store;
        if (!*json) std::printf("MIDI system: %s\n", midi->ApiName().c_str());
        PrintDevices("Input devices", *midi, PortKind::Input, store, output);
        PrintDevices("Output devices", *midi, PortKind::Output, store, output);
        result = output.Finish(EXIT_DONE, "succeeded", {{"midi_system", midi->ApiName()}});
    });
}

}  // namespace nq480::cli
