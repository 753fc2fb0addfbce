#pragma once
// The MIDI system of this machine's real ports, as the front ends open it: RtMidi's (ALSA or
// JACK on Linux, CoreMIDI on macOS), or on Windows the multimedia services (WinMM) themselves,
// whose output the link must be able to give up on when a driver holds a message.
#include <memory>
#include <string>
#include <vector>

#include "link/MidiSystem.h"

namespace nq480 {

class PortSystem : public MidiSystem {
public:
    // The name of the MIDI system in use ("jack", "alsa", "winmm", ...).
    virtual std::string ApiName() const = 0;
};

// Opens the MIDI system named `api`, or with an empty `api` the first of PortSystemApis() that
// works here. `clientName` names this program's ports where the system shows them. Null when
// none works; `error` says why.
std::unique_ptr<PortSystem> OpenPortSystem(const std::string& api, const std::string& clientName,
                                           std::string& error);

// The names OpenPortSystem accepts, in the order it tries them.
std::vector<std::string> PortSystemApis();

}  // namespace nq480
