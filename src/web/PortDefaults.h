#pragma once
// The port choice the page's link opens when the owner has chosen none yet. A browser lists
// every MIDI port of the computer, and on Linux the first is usually "Midi Through Port-0",
// which echoes what it is sent and reaches no module: taking the first port would send the
// update nowhere and blame the cables. So a port whose name says it is a through or loopback
// port is never taken by default, the one interface that remains is, and with several none is:
// the owner chooses. A stored choice always wins.
#include <optional>
#include <string>

#include "core/Settings.h"
#include "link/MidiSystem.h"

namespace nq480::web {

// Whether the device's name says it echoes or loops back rather than leads to an interface.
bool IsThroughPort(const std::string& name);

// The devices of `kind` that are not through ports.
int InterfaceCount(MidiSystem& midi, PortKind kind);

// What the link reads: the stored settings, and for a port with no stored choice the one
// interface of its kind (or a number that opens nothing when there are none or several).
class PortDefaults final : public SettingsReader {
public:
    PortDefaults(SettingsReader& stored, MidiSystem& midi) : stored_(stored), midi_(midi) {}
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override;
    std::string LoadString(const std::string& name, const std::string& defaultValue) override {
        return stored_.LoadString(name, defaultValue);
    }

private:
    std::optional<int> DefaultDevice(PortKind kind);

    SettingsReader& stored_;
    MidiSystem& midi_;
};

}  // namespace nq480::web
