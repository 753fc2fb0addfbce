#pragma once
// Which device a stored port choice stands for now. A choice is stored as a device number and,
// since numbers shift whenever a device comes or goes, as the device's name: the name wins over
// the number. The link opens what this finds; the command line shows and stores the same.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "link/MidiSystem.h"

namespace nq480 {

// "InPort"/"OutPort" and "InPortName"/"OutPortName".
const char* NumberSetting(PortKind kind);
const char* NameSetting(PortKind kind);

int DeviceCount(MidiSystem& midi, PortKind kind);
std::optional<std::string> DeviceName(MidiSystem& midi, PortKind kind, int number);

// `name` without the numbers a MIDI system gives one instance of a device: the "-01", "-02"
// JACK appends to a client name that is taken, and the "client:port" numbers ALSA puts after a
// port's name, which change with the order devices are plugged in. Both stay with a device no
// longer than it stays plugged in, so they cannot tell a device again.
std::string WithoutInstanceNumbers(const std::string& name);

// The client part of a device name (before the first ':') and its port part (after it), both
// without instance numbers; the port part is empty for a name without ':'.
std::string ClientPart(const std::string& name);
std::string PortPart(const std::string& name);

// What a stored choice stands for now: the device found (`number`), or, when none was found,
// the devices that fit the stored name equally well (`candidates`, two or more: ambiguous; none:
// the device is absent).
struct FoundDevice {
    std::optional<int> number;
    std::vector<int> candidates;
};

// The device a choice stored as `number` and `name` stands for: `number` when no name is stored
// (an empty one) or when the device there has that name; else the one device whose name is
// exactly `name`, or failing that the one whose name is the same without instance numbers.
// Nothing when no device or several fit: opening another device would talk to the wrong one.
FoundDevice RememberedDevice(MidiSystem& midi, PortKind kind, int number, const std::string& name);

// The device the choice stored in `settings` stands for now: what the link opens. Device 0 when
// no number is stored.
FoundDevice StoredDevice(MidiSystem& midi, SettingsReader& settings, PortKind kind);

// A choice of device `number`, named `name`, as it is stored: the number and the name beside it,
// to be written in one write so that no store holds half of one choice.
std::array<SettingValue, 2> PortChoiceValues(PortKind kind, int32_t number, std::string name);

}  // namespace nq480
