/*
 * Finds the MIDI device that the settings mean, although device numbers shift and ALSA and JACK
 * put changing numbers into names. StoredDevice reads a number and a name for one direction, and
 * RememberedDevice holds them against the devices present. An exact name wins; failing that, a
 * single device whose name agrees once the instance numbers are cut off. PortChoiceValues builds
 * the settings under the same keys that StoredDevice reads.
 */
#include "link/RememberedPort.h"

#include <cctype>
#include <utility>

#include "core/Settings.h"

namespace nq480 {
namespace {

bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t at = from; at < to; ++at) {
        // The cast matters: isdigit is undefined for negative values, which a plain char gives for
        // non-ASCII names.
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    }
    return true;
}

// ALSA's " 20:0" after the port name.
std::string WithoutAlsaAddress(const std::string& name) {
    const std::size_t space = name.rfind(' ');
    if (space == std::string::npos) return name;
    // Searching from the last space skips the colon between client and port: "Synth:Out 1 20:0"
    // becomes "Synth:Out 1".
    const std::size_t colon = name.find(':', space);
    if (colon == std::string::npos || !AllDigits(name, space + 1, colon) ||
        !AllDigits(name, colon + 1, name.size())) {
        return name;
    }
    return name.substr(0, space);
}

// JACK's "-NN" after a client name that was taken (two digits or more).
std::string WithoutJackSuffix(const std::string& client) {
    const std::size_t dash = client.rfind('-');
    // The length counts the dash, so "Synth-1" (2) stays whole and "Synth-01" (3) is cut.
    if (dash == std::string::npos || client.size() - dash < 3 ||
        !AllDigits(client, dash + 1, client.size())) {
        return client;
    }
    return client.substr(0, dash);
}

}  // namespace

const char* NumberSetting(PortKind kind) {
    return kind == PortKind::Input ? IN_PORT_SETTING : OUT_PORT_SETTING;
}

const char* NameSetting(PortKind kind) {
    return kind == PortKind::Input ? IN_PORT_NAME_SETTING : OUT_PORT_NAME_SETTING;
}

int DeviceCount(MidiSystem& midi, PortKind kind) {
    return kind == PortKind::Input ? midi.InputCount() : midi.OutputCount();
}

std::optional<std::string> DeviceName(MidiSystem& midi, PortKind kind, int number) {
    return kind == PortKind::Input ? midi.InputName(number) : midi.OutputName(number);
}

std::string ClientPart(const std::string& name) {
    const std::string plain = WithoutAlsaAddress(name);
    // Without a colon, find gives npos and substr keeps the whole name.
    return WithoutJackSuffix(plain.substr(0, plain.find(':')));
}

std::string PortPart(const std::string& name) {
    const std::string plain = WithoutAlsaAddress(name);
    const std::size_t colon = plain.find(':');
    return colon == std::string::npos ? "" : plain.substr(colon + 1);
}

std::string WithoutInstanceNumbers(const std::string& name) {
    const std::string plain = WithoutAlsaAddress(name);
    const std::size_t colon = plain.find(':');
    if (colon == std::string::npos) return WithoutJackSuffix(plain);
    return ClientPart(plain) + plain.substr(colon);
}

FoundDevice RememberedDevice(MidiSystem& midi, PortKind kind, int number, const std::string& name) {
    if (name.empty()) return {number, {}};
    const int count = DeviceCount(midi, kind);
    // The stored number is tried first, so among devices of the same name the chosen one is kept.
    if (DeviceName(midi, kind, number) == name) return {number, {}};
    const std::string plain = WithoutInstanceNumbers(name);
    std::vector<int> alike;
    for (int other = 0; other < count; ++other) {
        const auto otherName = DeviceName(midi, kind, other);
        if (!otherName) continue;
        if (*otherName == name) return {other, {}};
        if (WithoutInstanceNumbers(*otherName) == plain) alike.push_back(other);
    }
    if (alike.size() == 1) return {alike.front(), {}};
    // None or several are alike: no number is given, and the candidates go back to the caller.
    return {std::nullopt, alike};
}

FoundDevice StoredDevice(MidiSystem& midi, SettingsReader& settings, PortKind kind) {
    return RememberedDevice(midi, kind, settings.LoadInteger(NumberSetting(kind), 0),
                            settings.LoadString(NameSetting(kind), ""));
}

// Both values belong together: a new number beside an old name would still lead to the old name's
// device.
std::array<SettingValue, 2> PortChoiceValues(PortKind kind, int32_t number, std::string name) {
    return {SettingValue{NumberSetting(kind), number},
            SettingValue{NameSetting(kind), std::move(name)}};
}

}  // namespace nq480
