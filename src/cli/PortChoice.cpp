#include "cli/PortChoice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <numeric>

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
        listing += "\n  " + std::to_string(number) + "  " + names[static_cast<size_t>(number)];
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
    command.add_option("--in", choice.input,
                       "input device: its number or a part of its name (default: the stored "
                       "\"InPort\", else 0)");
    command.add_option("--out", choice.output,
                       "output device: its number or a part of its name (default: the stored "
                       "\"OutPort\", else 0)");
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

ChosenPorts::ChosenPorts(Settings& store, int input, int output)
    : store_(store), input_(input), output_(output) {}

int32_t ChosenPorts::LoadInteger(const std::string& name, int32_t defaultValue) {
    if (name == IN_PORT_SETTING) return input_;
    if (name == OUT_PORT_SETTING) return output_;
    return store_.LoadInteger(name, defaultValue);
}

std::string ChosenPorts::LoadString(const std::string& name, const std::string& defaultValue) {
    return store_.LoadString(name, defaultValue);
}

std::optional<ChosenPorts> ChoosePorts(const MidiChoice& choice, MidiSystem& midi, Settings& store) {
    int input = store.LoadInteger(IN_PORT_SETTING, 0);
    int output = store.LoadInteger(OUT_PORT_SETTING, 0);
    const auto choose = [](const std::optional<std::string>& given,
                           const std::vector<std::string>& names, const std::string& kind,
                           int& number) {
        if (!given) return true;
        std::string error;
        const auto matched = MatchPort(*given, names, kind, error);
        if (!matched) PrintError(error);
        number = matched.value_or(number);
        return matched.has_value();
    };
    if (!choose(choice.input, InputNames(midi), "input", input) ||
        !choose(choice.output, OutputNames(midi), "output", output)) {
        return std::nullopt;
    }
    return ChosenPorts(store, input, output);
}

}  // namespace nq480::cli
