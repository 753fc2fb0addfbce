#include "cli/PortChoice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <numeric>
#include <utility>

#include "link/RememberedPort.h"

namespace nq480::cli {
namespace {

std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

std::optional<int> Number(const std::string& text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::string Listing(const std::vector<std::string>& names, const std::vector<int>& numbers) {
    std::string listing;
    for (const int number : numbers)
        listing += "\n  " + std::to_string(number) + "  " + Printable(names[static_cast<size_t>(number)]);
    return listing;
}

std::vector<std::string> Names(int count, const std::function<std::optional<std::string>(int)>& name) {
    std::vector<std::string> names;
    for (int number = 0; number < count; ++number) names.push_back(name(number).value_or(""));
    return names;
}

}  // namespace

std::optional<int> MatchPort(const std::string& choice, const std::vector<std::string>& names,
                             const std::string& kind, std::string& error) {
    // A number is taken as it is: a device that is not there fails to open, as in the window.
    if (const auto number = Number(choice)) return number;
    const std::string wanted = Lower(choice);
    std::vector<int> containing;
    // An empty choice is in every name; it matches none rather than all.
    for (int number = 0; !wanted.empty() && number < static_cast<int>(names.size()); ++number) {
        const std::string name = Lower(names[static_cast<size_t>(number)]);
        if (name == wanted) return number;
        if (name.find(wanted) != std::string::npos) containing.push_back(number);
    }
    if (containing.size() == 1) return containing.front();
    if (containing.empty()) {
        std::vector<int> all(names.size());
        std::iota(all.begin(), all.end(), 0);
        error = "no " + kind + " device matches \"" + choice + "\"; " +
                (names.empty() ? "there are none" : "the " + kind + " devices are:" + Listing(names, all));
    } else {
        error = kind + " device \"" + choice + "\" is ambiguous; it matches:" +
                Listing(names, containing);
    }
    return std::nullopt;
}

void AddMidiOptions(CLI::App& command, MidiChoice& choice, bool withPorts) {
    command
        .add_option("--api", choice.api,
                    "MIDI system to use (default: the first of these that works)")
        ->check(CLI::IsMember(RtMidiSystem::CompiledApis()));
    if (!withPorts) return;
    auto* const input = command.add_option(
        "--in", choice.input,
        "input device: its number or a part of its name (default: the stored \"InPort\", found "
        "by its name if the devices were renumbered)");
    auto* const output = command.add_option(
        "--out", choice.output,
        "output device: its number or a part of its name (default: the stored \"OutPort\", "
        "found by its name if the devices were renumbered)");
    command
        .add_option("--port", choice.both,
                    "input and output device of one interface: sets both --in and --out")
        ->excludes(input)
        ->excludes(output);
    command.add_flag("--remember", choice.remember,
                     "store the ports chosen here (numbers and names) for the window and later "
                     "runs");
}

std::unique_ptr<RtMidiSystem> OpenMidiSystem(const MidiChoice& choice) {
    std::string error;
    auto midi = RtMidiSystem::Open(choice.api, "nq480-flash", error);
    if (!midi) PrintError(error);
    return midi;
}

std::vector<std::string> InputNames(MidiSystem& midi) {
    return Names(midi.InputCount(), [&](int number) { return midi.InputName(number); });
}

std::vector<std::string> OutputNames(MidiSystem& midi) {
    return Names(midi.OutputCount(), [&](int number) { return midi.OutputName(number); });
}

ChosenPorts::ChosenPorts(Settings& store, std::optional<ChosenDevice> input,
                         std::optional<ChosenDevice> output)
    : store_(store), input_(std::move(input)), output_(std::move(output)) {}

const std::optional<ChosenDevice>& ChosenPorts::Chosen(const std::string& setting,
                                                       bool name) const {
    static const std::optional<ChosenDevice> none;
    if (setting == (name ? NameSetting(PortKind::Input) : NumberSetting(PortKind::Input)))
        return input_;
    if (setting == (name ? NameSetting(PortKind::Output) : NumberSetting(PortKind::Output)))
        return output_;
    return none;
}

int32_t ChosenPorts::LoadInteger(const std::string& name, int32_t defaultValue) {
    if (const auto& chosen = Chosen(name, false)) return chosen->number;
    return store_.LoadInteger(name, defaultValue);
}

std::string ChosenPorts::LoadString(const std::string& name, const std::string& defaultValue) {
    // A device chosen by a number that lists no device has no name: the number alone decides,
    // whatever name the store holds.
    if (const auto& chosen = Chosen(name, true)) return chosen->name;
    return store_.LoadString(name, defaultValue);
}

bool ChosenPorts::Store(std::span<const SettingValue> values) {
    for (const auto& [name, value] : values) {
        if (Chosen(name, std::holds_alternative<std::string>(value))) return false;
    }
    return store_.Store(values);
}

bool ChosenPorts::Remember() {
    std::vector<SettingValue> chosenPorts;
    for (const auto kind : {PortKind::Input, PortKind::Output}) {
        const auto& chosen = kind == PortKind::Input ? input_ : output_;
        if (!chosen) continue;
        chosenPorts.push_back({NumberSetting(kind), chosen->number});
        chosenPorts.push_back({NameSetting(kind), chosen->name});
    }
    return store_.Store(chosenPorts);
}

std::optional<ChosenPorts> ChoosePorts(const MidiChoice& choice, MidiSystem& midi, Settings& store) {
    const auto choose = [](const std::optional<std::string>& given,
                           const std::function<std::vector<std::string>()>& listNames,
                           const std::string& kind, bool& valid) -> std::optional<ChosenDevice> {
        if (!given || !valid) return std::nullopt;
        const std::vector<std::string> names = listNames();
        std::string error;
        const auto number = MatchPort(*given, names, kind, error);
        if (!number) {
            PrintError(error);
            valid = false;
            return std::nullopt;
        }
        const bool listed = *number >= 0 && *number < static_cast<int>(names.size());
        return ChosenDevice{*number, listed ? names[static_cast<size_t>(*number)] : ""};
    };
    bool valid = true;
    auto input = choose(choice.input ? choice.input : choice.both,
                        [&] { return InputNames(midi); }, "input", valid);
    auto output = choose(choice.output ? choice.output : choice.both,
                         [&] { return OutputNames(midi); }, "output", valid);
    if (!valid) return std::nullopt;
    if (choice.remember && !input && !output) {
        PrintError("--remember stores the ports chosen with --in, --out or --port; none was given");
        return std::nullopt;
    }
    return ChosenPorts(store, std::move(input), std::move(output));
}

}  // namespace nq480::cli
