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
    std::optional<std::string> both;  // --port: input and output of one interface
    bool remember = false;
};

// Adds --api to `command`, and --in, --out, --port and --remember when `withPorts`.
void AddMidiOptions(CLI::App& command, MidiChoice& choice, bool withPorts);

// The MIDI system of --api; null after printing why when none opens.
std::unique_ptr<RtMidiSystem> OpenMidiSystem(const MidiChoice& choice);

// The device names of the system, by device number.
std::vector<std::string> InputNames(MidiSystem& midi);
std::vector<std::string> OutputNames(MidiSystem& midi);

// A device chosen on the command line: its number, and its name when it is listed, so the link
// opens that device even if the numbers shift before it opens.
struct ChosenDevice {
    int number = 0;
    std::string name;
};

// The settings the link uses: the ports chosen on the command line (number and name), or for a
// port not chosen there, what the desktop application stored; every other value from the store.
// A chosen port is not written to the store (only Remember() does that); the others are, so a
// stored port that the link found at a new number keeps it.
class ChosenPorts final : public Settings {
public:
    ChosenPorts(Settings& store, std::optional<ChosenDevice> input,
                std::optional<ChosenDevice> output);
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override;
    std::string LoadString(const std::string& name, const std::string& defaultValue) override;
    // Refuses, writing nothing, when any of the values is a port chosen on the command line.
    bool Store(std::span<const SettingValue> values) override;

    // Stores the ports chosen on the command line for the window and later runs, in one write.
    // False when it failed; the store has reported it.
    bool Remember();

private:
    const std::optional<ChosenDevice>& Chosen(const std::string& setting, bool name) const;

    Settings& store_;
    std::optional<ChosenDevice> input_;
    std::optional<ChosenDevice> output_;
};

// Resolves --in, --out and --port against the devices of `midi`. Nothing after printing why
// when a name matches no device or several, or when --remember has no port to store (usage
// errors).
std::optional<ChosenPorts> ChoosePorts(const MidiChoice& choice, MidiSystem& midi, Settings& store);

}  // namespace nq480::cli
