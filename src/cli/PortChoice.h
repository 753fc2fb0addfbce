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
#include "link/RtMidiSystem.h"

namespace nq480::cli {

// The device number that `choice` stands for among the devices `names`: the number itself when
// `choice` is one, else the one device whose name contains `choice`, ignoring case (a name equal
// to it wins over names that only contain it). Nothing when no device or more than one matches;
// `error` then says so, naming the `kind` of device ("input", "output").
std::optional<int> MatchPort(const std::string& choice, const std::vector<std::string>& names,
                             const std::string& kind, std::string& error);

struct MidiChoice {
    std::string api;
    std::optional<std::string> input;
    std::optional<std::string> output;
};

// Adds --api to `command`, and --in and --out when `withPorts`.
void AddMidiOptions(CLI::App& command, MidiChoice& choice, bool withPorts);

// The MIDI system of --api; null after printing why when none opens.
std::unique_ptr<RtMidiSystem> OpenMidiSystem(const MidiChoice& choice);

// The device names of the system, by device number.
std::vector<std::string> InputNames(MidiSystem& midi);
std::vector<std::string> OutputNames(MidiSystem& midi);

// The settings the link reads: the port numbers chosen on the command line or stored by the
// desktop application; every other value from the store. The command line stores nothing.
class ChosenPorts final : public Settings {
public:
    ChosenPorts(Settings& store, int input, int output);
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override;
    std::string LoadString(const std::string& name, const std::string& defaultValue) override;
    bool StoreInteger(const std::string&, int32_t) override { return false; }
    bool StoreString(const std::string&, const std::string&) override { return false; }

private:
    Settings& store_;
    int input_;
    int output_;
};

// Resolves --in and --out (absent: the stored "InPort" and "OutPort") against the devices of
// `midi`. Nothing after printing why when a name matches no device or several (a usage error).
std::optional<ChosenPorts> ChoosePorts(const MidiChoice& choice, MidiSystem& midi, Settings& store);

}  // namespace nq480::cli
