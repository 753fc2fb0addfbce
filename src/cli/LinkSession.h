#pragma once
// What check, program and verify share: the link to the module on the chosen ports.
#include <functional>

#include "cli/Command.h"
#include "cli/PortChoice.h"
#include "link/Programmer.h"

namespace nq480::cli {

// Opens the MIDI system and the link on the ports of `choice` (the link logs what it opened),
// runs `work` and returns its exit code; with --remember the ports are stored first. A usage,
// MIDI system or settings error, or a device that is not there, is printed and returned before
// the link logs anything or sends a request. The link's closing lines are left out: the window
// never shows them.
ExitCode WithLink(const MidiChoice& choice, const std::function<ExitCode(PROGLOW& link)>& work);

}  // namespace nq480::cli
