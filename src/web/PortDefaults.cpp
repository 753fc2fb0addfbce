/*
 * Answers the link's settings reads, putting a computed device number in place of a port choice
 * that was never stored. That number comes from filtering the device list by name and accepting
 * only a sole remaining interface.
 */
#include "web/PortDefaults.h"

#include <algorithm>
#include <cctype>

#include "link/RememberedPort.h"

namespace nq480::web {
namespace {

// No device number: opening it opens nothing.
constexpr int32_t NO_DEVICE = -1;

std::string Lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // non-ASCII name bytes give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Linux's "Midi Through Port-0", Windows' loopMIDI and "... Loopback" drivers.
bool IsThroughPort(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* word : {"through", "loopback", "loopmidi"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

int InterfaceCount(MidiSystem& midi, PortKind kind) {
    int interfaces = 0;
    for (int number = 0; number < DeviceCount(midi, kind); ++number) {
        if (!IsThroughPort(DeviceName(midi, kind, number).value_or(""))) ++interfaces;
    }
    return interfaces;
}

std::optional<int> PortDefaults::DefaultDevice(PortKind kind) {
    if (InterfaceCount(midi_, kind) != 1) return std::nullopt;
    // The result indexes the full list, through ports included: with "Midi Through Port-0" at 0
    // and one interface at 1, it is 1.
    for (int number = 0; number < DeviceCount(midi_, kind); ++number) {
        if (!IsThroughPort(DeviceName(midi_, kind, number).value_or(""))) return number;
    }
    return std::nullopt;
}

int32_t PortDefaults::LoadInteger(const std::string& name, int32_t defaultValue) {
    for (const PortKind kind : {PortKind::Input, PortKind::Output}) {
        // A choice is stored with its device's name; without one, nothing was chosen.
        if (name == NumberSetting(kind) && stored_.LoadString(NameSetting(kind), "").empty())
            return DefaultDevice(kind).value_or(NO_DEVICE);
    }
    // Reached for other settings and for ports with a stored name; an unchosen port ignores
    // defaultValue.
    return stored_.LoadInteger(name, defaultValue);
}

}  // namespace nq480::web
