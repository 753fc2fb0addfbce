#include "link/RememberedPort.h"

#include "core/Settings.h"

namespace nq480 {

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

std::optional<int> RememberedDevice(MidiSystem& midi, PortKind kind, int number,
                                    const std::string& name) {
    if (name.empty()) return number;
    // Counted first: a MIDI system may answer names from its latest listing, which counting
    // takes afresh.
    const int count = DeviceCount(midi, kind);
    if (DeviceName(midi, kind, number) == name) return number;
    for (int other = 0; other < count; ++other) {
        if (DeviceName(midi, kind, other) == name) return other;
    }
    return std::nullopt;
}

}  // namespace nq480
