/*
 * Turns the MIDI options of the command line into the devices a link opens. ModuleChoices splits
 * the options into one choice for each module, and ChoosePorts matches each choice against the
 * device names and wraps the outcome in ChosenPorts. That object answers like the settings store,
 * but puts the command line's devices before the stored ones, so chosen and remembered devices are
 * looked up in the same way. ChoosePorts must succeed before Remember can store anything.
 */
#include "cli/PortChoice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "link/RememberedPort.h"

namespace nq480::cli {
namespace {

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
    // above 0x7F can have as plain char.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

// The whole text must be a number: "12" gives 12, while "2x", " 2", "+2", an empty text and a
// number too large for int give nothing, and MatchPort then treats them as names.
std::optional<int> Number(const std::string& text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Every entry of `numbers` must be a valid index into `names`; nothing is checked here.
std::string Listing(const std::vector<std::string>& names, const std::vector<int>& numbers) {
    std::string listing;
    for (const int number : numbers)
        listing += "\n  " + std::to_string(number) + "  " + Printable(names[static_cast<size_t>(number)]);
    return listing;
}

// "there are 2:" and the devices, one a line.
std::string Present(const std::vector<std::string>& names) {
    if (names.empty()) return "there are none";
    std::vector<int> all(names.size());
    std::iota(all.begin(), all.end(), 0);
    return "there " +
           std::string(names.size() == 1 ? "is 1:" : "are " + std::to_string(names.size()) + ":") +
           Listing(names, all);
}

// How well a device's name fits what was asked for, best first. A name that only contains it
// comes last, so "NQ480" picks the device called that beside "nq480-sim:Other".
enum class Fit { Whole, WholeWithoutInstance, Part, Contains, None };

// `wanted` must already be in lower case, as MatchPort passes it, because most tests lower only
// the device's name. They run from best to worst, so the first that holds is the best fit.
Fit FitOf(const std::string& wanted, const std::string& name) {
    const std::string lower = Lower(name);
    if (lower == wanted) return Fit::Whole;
    if (Lower(WithoutInstanceNumbers(name)) == Lower(WithoutInstanceNumbers(wanted)))
        return Fit::WholeWithoutInstance;
    if (Lower(ClientPart(name)) == wanted || Lower(PortPart(name)) == wanted) return Fit::Part;
    if (lower.find(wanted) != std::string::npos) return Fit::Contains;
    return Fit::None;
}

std::vector<std::string> Names(int count, const std::function<std::optional<std::string>(int)>& name) {
    std::vector<std::string> names;
    // A device whose name cannot be read still gets an entry, an empty one, so that a position in
    // the list stays equal to the device number.
    for (int number = 0; number < count; ++number) names.push_back(name(number).value_or(""));
    return names;
}

// Why the link will not find the device it will look for, when it is not there or several fit
// its stored name: what was looked for, and what there is. Nothing when it is there.
std::optional<std::string> DeviceMissing(MidiSystem& midi, PortKind kind, SettingsReader& ports,
                                         bool chosen) {
    // Nothing stored: the link opens device 0.
    const int stored = ports.LoadInteger(NumberSetting(kind), -1);
    const int number = stored == -1 ? 0 : stored;
    const std::string name = ports.LoadString(NameSetting(kind), "");
    const FoundDevice found = RememberedDevice(midi, kind, number, name);
    const std::vector<std::string> names =
        kind == PortKind::Input ? InputNames(midi) : OutputNames(midi);
    // A number only counts if it indexes the list: with 2 devices, 0 and 1 pass, and 2 goes on to
    // the messages below.
    if (found.number && *found.number >= 0 && *found.number < static_cast<int>(names.size()))
        return std::nullopt;
    const std::string what = kind == PortKind::Input ? "input" : "output";
    // Tested before the name, because a name that fits several devices is not empty either and
    // would otherwise be reported as not present.
    if (found.candidates.size() > 1) {
        return "the remembered " + what + " device \"" + name +
               "\" fits several devices, so none is opened:" + Listing(names, found.candidates);
    }
    if (!name.empty()) {
        return "the remembered " + what + " device \"" + name + "\" is not present; " +
               Present(names);
    }
    // Only a device without a name gets this far, so the number is all there is to report,
    // together with where it came from.
    return "no " + what + " device " + std::to_string(number) +
           (chosen         ? ""
            : stored == -1 ? " (the default)"
                           : " (the remembered one)") +
           "; " + Present(names);
}

}  // namespace

PortMatch MatchPort(const std::string& choice, const std::vector<std::string>& names,
                    const std::string& kind) {
    // A number is taken as it is: whether a device is there is asked of every port alike, the
    // remembered ones too.
    if (const auto number = Number(choice)) return {number, "", EXIT_DONE};
    const std::string wanted = Lower(choice);
    // An empty choice is in every name; it matches none rather than all.
    std::vector<int> best;
    Fit bestFit = Fit::None;
    for (int number = 0; !wanted.empty() && number < static_cast<int>(names.size()); ++number) {
        const Fit fit = FitOf(wanted, names[static_cast<size_t>(number)]);
        // The enumerators of Fit run from best to worst, so a greater value is a worse fit;
        // reordering them would break both comparisons.
        if (fit == Fit::None || fit > bestFit) continue;
        if (fit < bestFit) best.clear();
        bestFit = fit;
        best.push_back(number);
    }
    if (bestFit != Fit::None && best.size() == 1) return {best.front(), "", EXIT_DONE};
    if (bestFit == Fit::None)
        return {std::nullopt, "no " + kind + " device matches \"" + choice + "\"; " + Present(names),
                EXIT_FAILED};
    // An ambiguous name is a usage error while an absent device is a failure; ChoosePorts ranks
    // the two differently.
    return {std::nullopt,
            kind + " device \"" + choice + "\" is ambiguous; it matches:" + Listing(names, best),
            EXIT_USAGE};
}

// Returns at least one choice, each with `modules` empty and its port in `both`; the other options
// are copied to all. "--port A --port B" gives two choices, one with A and one with B.
std::vector<MidiChoice> ModuleChoices(const MidiChoice& choice) {
    if (choice.modules.size() < 2) {
        MidiChoice one = choice;
        // Without any --port, `both` stays as it was, and the sides not given by --in or --out
        // come from the store.
        if (!choice.modules.empty()) one.both = choice.modules.front();
        one.modules.clear();
        return {one};
    }
    std::vector<MidiChoice> each;
    for (const std::string& port : choice.modules) {
        MidiChoice module = choice;
        module.both = port;
        module.modules.clear();
        each.push_back(std::move(module));
    }
    return each;
}

// The options write into `choice` when the command line is parsed, so it must outlive the parse.
void AddMidiOptions(CLI::App& command, MidiChoice& choice, bool withPorts) {
    command
        .add_option("--api", choice.api,
                    "MIDI system to use (default: the first of these that works)")
        ->check(CLI::IsMember(PortSystemApis()));
    if (!withPorts) return;
    auto* const input = command.add_option(
        "--in", choice.input,
        "input device: its number, its name or a part of it (default: the stored \"InPort\", "
        "found by its name if the devices were renumbered or renamed)");
    auto* const output = command.add_option(
        "--out", choice.output,
        "output device: its number, its name or a part of it (default: the stored \"OutPort\", "
        "found by its name if the devices were renumbered or renamed)");
    // Each --port takes one value, so that FILE may follow it.
    command
        .add_option("--port", choice.modules,
                    "input and output device of one interface: sets both --in and --out; given "
                    "again, every module named is updated at once, each on its own interface")
        ->excludes(input)
        ->excludes(output)
        ->allow_extra_args(false);
    command.add_flag("--remember", choice.remember,
                     "store the ports chosen here (numbers and names) for the window and later "
                     "runs");
}

// Returns null after printing the reason, so the caller only has to pick an exit code.
std::unique_ptr<PortSystem> OpenMidiSystem(const MidiChoice& choice) {
    std::string error;
    auto midi = OpenPortSystem(choice.api, "nq480-flash", error);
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

// Finds the chosen device that a setting belongs to; `name` tells whether `setting` is to be
// compared with the name settings or the number settings. An empty result, for a side not chosen
// or an unrelated setting, sends the caller to the store.
const std::optional<ChosenDevice>& ChosenPorts::Chosen(const std::string& setting,
                                                       bool name) const {
    // Static because the function returns a reference, which must stay valid after the return.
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

// Gathers the number and name of each chosen side and hands them over in one Store call. A side
// that was not chosen is left out of it, so "--out 1 --remember" passes on values for the output
// only.
bool ChosenPorts::Remember() {
    std::vector<SettingValue> chosenPorts;
    for (const auto kind : {PortKind::Input, PortKind::Output}) {
        const auto& chosen = kind == PortKind::Input ? input_ : output_;
        if (!chosen) continue;
        const auto values = PortChoiceValues(kind, chosen->number, chosen->name);
        chosenPorts.insert(chosenPorts.end(), values.begin(), values.end());
    }
    return store_.Store(chosenPorts);
}

// Works in stages: match what was given, stop on a usage error, then check that the devices of
// both sides are there, stored ones included. Ports come back only while `refusal` is still
// EXIT_DONE; otherwise the errors have been printed and `refusal` holds the exit code.
std::optional<ChosenPorts> ChoosePorts(const MidiChoice& choice, MidiSystem& midi, Settings& store,
                                       ExitCode& refusal) {
    refusal = EXIT_DONE;
    // Every device asked for that is not there is named, not only the first, and the reason
    // names them all; a usage error outweighs an absent device.
    std::vector<std::string> errors;
    const auto choose = [&refusal, &errors](
                            const std::optional<std::string>& given,
                            const std::function<std::vector<std::string>()>& listNames,
                            const std::string& kind,
                            bool& fitsNone) -> std::optional<ChosenDevice> {
        if (!given) return std::nullopt;
        const std::vector<std::string> names = listNames();
        const PortMatch match = MatchPort(*given, names, kind);
        if (!match.number) {
            errors.push_back(match.error);
            // EXIT_USAGE sticks once set: with an ambiguous input and an absent output, both
            // errors are printed and the code stays EXIT_USAGE.
            if (refusal != EXIT_USAGE) refusal = match.refusal;
            // Keeps this side out of the presence check below. It has no chosen device, so that
            // check would fall back to the stored one and complain about a device nobody asked
            // for.
            fitsNone = true;
            return std::nullopt;
        }
        const int number = *match.number;
        // A number outside the list is kept, with an empty name, and left for DeviceMissing to
        // report.
        const bool listed = number >= 0 && number < static_cast<int>(names.size());
        return ChosenDevice{number, listed ? names[static_cast<size_t>(number)] : ""};
    };
    bool inputFitsNone = false;
    bool outputFitsNone = false;
    auto input = choose(choice.input ? choice.input : choice.both,
                        [&] { return InputNames(midi); }, "input", inputFitsNone);
    auto output = choose(choice.output ? choice.output : choice.both,
                         [&] { return OutputNames(midi); }, "output", outputFitsNone);
    if (refusal == EXIT_USAGE) {
        PrintErrors(errors);
        return std::nullopt;
    }
    // ModuleChoices has already moved a single --port into `both`, so these three cover every way
    // to choose a port. With none given nothing was matched, and `errors` is still empty here.
    if (choice.remember && !choice.input && !choice.output && !choice.both) {
        PrintError("--remember stores the ports chosen with --in, --out or --port; none was given");
        refusal = EXIT_USAGE;
        return std::nullopt;
    }
    const bool inputChosen = input.has_value();
    const bool outputChosen = output.has_value();
    ChosenPorts ports(store, std::move(input), std::move(output));
    // In the order the link opens them.
    const auto lookFor = [&](PortKind kind, bool chosen) {
        if (auto missing = DeviceMissing(midi, kind, ports, chosen)) {
            errors.push_back(std::move(*missing));
            // This cannot hide a usage error, which has returned above; `refusal` is EXIT_DONE or
            // already EXIT_FAILED.
            refusal = EXIT_FAILED;
        }
    };
    if (!outputFitsNone) lookFor(PortKind::Output, outputChosen);
    if (!inputFitsNone) lookFor(PortKind::Input, inputChosen);
    PrintErrors(errors);
    if (refusal != EXIT_DONE) return std::nullopt;
    return ports;
}

}  // namespace nq480::cli
