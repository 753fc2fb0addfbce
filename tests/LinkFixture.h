#pragma once
// A module link to a simulated module over the in-process loopback, for the link's and the
// sequences' tests.
#include <map>
#include <memory>
#include <string>

#include "MemorySettings.h"
#include "TestSupport.h"
#include "core/Settings.h"
#include "link/Programmer.h"
#include "ports/LoopbackMidi.h"
#include "sim/SimulatedModule.h"

namespace nq480::test {

struct LinkSetup {
    ModuleFaults faults;
    LoopbackOptions midi;
    std::map<std::string, int32_t> settings;
    std::map<std::string, std::string> stringSettings;
    EventPump* pump = nullptr;
};

// The log is captured from before the link opens its ports; the link closes before the
// loopback and the module go.
struct SimulatedLink {
    explicit SimulatedLink(LinkSetup setup = {})
        : module(std::move(setup.faults)), midi(module, std::move(setup.midi)) {
        settings.integers = std::move(setup.settings);
        settings.strings = std::move(setup.stringSettings);
        link = std::make_unique<PROGLOW>(midi, settings, setup.pump);
    }
    // Everything sent to the module, as hex lines.
    std::vector<std::string> Sent() const {
        std::vector<std::string> lines;
        for (const auto& message : midi.SentToModule()) lines.push_back(Hex(message));
        return lines;
    }

    SimulatedModule module;
    LoopbackMidi midi;
    MemorySettings settings;
    CapturedLog log;
    std::unique_ptr<PROGLOW> link;
};

}  // namespace nq480::test
