#pragma once
// Which device a stored port choice stands for now. A choice is stored as a device number and,
// since numbers shift whenever a device comes or goes, as the device's name: the name wins over
// the number. The link opens what this finds; the command line shows and stores the same.
#include <optional>
#include <string>

#include "link/MidiSystem.h"

namespace nq480 {

enum class PortKind { Input, Output };

// "InPort"/"OutPort" and "InPortName"/"OutPortName".
const char* NumberSetting(PortKind kind);
const char* NameSetting(PortKind kind);

int DeviceCount(MidiSystem& midi, PortKind kind);
std::optional<std::string> DeviceName(MidiSystem& midi, PortKind kind, int number);

// The device number that a choice stored as `number` and `name` stands for: `number` when no
// name is stored (an empty one) or when the device there has that name; else the first device
// whose name is exactly `name`. Nothing when no device has it: the chosen device is absent.
std::optional<int> RememberedDevice(MidiSystem& midi, PortKind kind, int number,
                                    const std::string& name);

}  // namespace nq480
