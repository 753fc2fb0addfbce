#pragma once
// A module link to a simulated module over the in-process loopback, for the link's and the
// sequences' tests.
#include <map>
#include <string>

#include "MemorySettings.h"
#include "TestSupport.h"
#include "core/Settings.h"
#include "link/Programmer.h"
#include "ports/LoopbackMidi.h"
#include "sim/SimulatedModule.h"
#include "update/UpdateSession.h"

namespace nq480::test {

struct LinkSetup {
    ModuleFaults faults;
    LoopbackOptions midi;
    std::map<std::string, int32_t> settings;
    std::map<std::string, std::string> stringSettings;
    EventPump* pump = nullptr;
};

// The link of `session` (or of a session of its own) on the module. The log is captured from
// before the link opens its ports; the link closes before the loopback and the module go.
struct SimulatedLink {
    explicit SimulatedLink(LinkSetup setup = {}, UpdateSession* given = nullptr)
        : module(std::move(setup.faults)),
          midi(module, std::move(setup.midi)),
          session(given ? *given : ownSession),
          log(session.log) {
        settings.integers = std::move(setup.settings);
        settings.strings = std::move(setup.stringSettings);
        session.OpenLink(midi, settings, setup.pump);
        link = session.Link();
    }
    ~SimulatedLink() { session.CloseLink(); }
    SimulatedLink(const SimulatedLink&) = delete;
    SimulatedLink& operator=(const SimulatedLink&) = delete;

    // Everything sent to the module, as hex lines.
    std::vector<std::string> Sent() const {
        std::vector<std::string> lines;
        for (const auto& message : midi.SentToModule()) lines.push_back(Hex(message));
        return lines;
    }

    SimulatedModule module;
    LoopbackMidi midi;
    MemorySettings settings;
    UpdateSession ownSession;
    UpdateSession& session;
    CapturedLines log;
    PROGLOW* link = nullptr;
};

}  // namespace nq480::test
