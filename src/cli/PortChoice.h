#pragma once
// Which MIDI devices a command uses: --api, --in and --out, with the stored port numbers as
// defaults. Port numbers shift when devices come and go, so --in and --out also take a part of
// the device's name.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "core/Settings.h"
#include "ports/PortSystem.h"

namespace nq480::cli {

// What `choice` stands for among the devices `names`: the number itself when `choice` is one,
// else the one device whose name contains `choice`, ignoring case (a name equal to it wins over
// names that only contain it). No number when no device or more than one matches: `error` then
// says so, naming the `kind` of device ("input", "output"), and `refusal` is EXIT_USAGE when the
// name fits several devices (the command line must say which) and EXIT_FAILED when it fits none
// (the device is not there, as for a number that lists none).
struct PortMatch {
    std::optional<int> number;
    std::string error;
    ExitCode refusal = EXIT_DONE;
};
PortMatch MatchPort(const std::string& choice, const std::vector<std::string>& names,
                    const std::string& kind);

struct MidiChoice {
    std::string api;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::string> both;  // input and output of one interface
    // --port: one interface for each module; given more than once, all are updated at once.
    std::vector<std::string> modules;
    bool remember = false;
};

// The choice for each module a command updates: `choice` itself for one, or one choice for
// each interface of `modules`.
std::vector<MidiChoice> ModuleChoices(const MidiChoice& choice);

// Adds --api to `command`, and --in, --out, --port (once for each module) and --remember when
// `withPorts`.
void AddMidiOptions(CLI::App& command, MidiChoice& choice, bool withPorts);

// The MIDI system of --api; null after printing why when none opens.
std::unique_ptr<PortSystem> OpenMidiSystem(const MidiChoice& choice);

// The device names of the system, by device number.
std::vector<std::string> InputNames(MidiSystem& midi);
std::vector<std::string> OutputNames(MidiSystem& midi);

// A device chosen on the command line: its number, and its name when it is listed, so the link
// opens that device even if the numbers shift before it opens.
struct ChosenDevice {
    int number = 0;
    std::string name;
};

// The settings the link reads: the ports chosen on the command line (number and name), or for a
// port not chosen there, what the desktop application stored; every other value from the store.
// Nothing is written through them: only Remember() stores ports.
class ChosenPorts final : public SettingsReader {
public:
    ChosenPorts(Settings& store, std::optional<ChosenDevice> input,
                std::optional<ChosenDevice> output);
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override;
    std::string LoadString(const std::string& name, const std::string& defaultValue) override;

    // Stores the ports chosen on the command line for the window and later runs, in one write.
    // False when it failed; the store has reported it.
    bool Remember();

private:
    const std::optional<ChosenDevice>& Chosen(const std::string& setting, bool name) const;

    Settings& store_;
    std::optional<ChosenDevice> input_;
    std::optional<ChosenDevice> output_;
};

// Resolves --in, --out and --port against the devices of `midi`, and makes sure the devices the
// link will open are there, so that no request goes to a device that is not. Nothing after
// printing why, with `refusal` set: EXIT_USAGE when a name fits several devices or --remember
// has no port to store; EXIT_FAILED when a device asked for by number or name, or remembered,
// is not there (the error names it and the devices there are) or a remembered name fits several.
std::optional<ChosenPorts> ChoosePorts(const MidiChoice& choice, MidiSystem& midi, Settings& store,
                                       ExitCode& refusal);

}  // namespace nq480::cli
