#pragma once
// What check, program and verify share: the link to each module on its chosen ports.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/PortChoice.h"
#include "update/UpdateSession.h"

namespace nq480::cli {

// Opens the MIDI system once and, for each session, its link on the ports of its choice of
// ModuleChoices(`choice`), in order (each link logs what it opened); runs `work` and returns
// its exit code, and closes the links. With --remember the ports are stored first (one module
// only). A usage, MIDI system or settings error, or a device that is not there, is printed
// and returned before any link logs anything or sends a request. The links' closing lines are
// left out: the window never shows them.
ExitCode WithLinks(const MidiChoice& choice, std::span<UpdateSession* const> sessions,
                   const std::function<ExitCode()>& work);

// What one module of a command that updates several ended with.
struct ModuleResult {
    std::string module;
    std::string outcome;  // "succeeded", "failed" or "stopped"
    std::string reason;   // why it did not succeed; empty when it did
    nlohmann::ordered_json details;
};

// Ends a command that updated several modules with one result, an entry for each module, after
// naming on stderr those that did not succeed. Its outcome is "succeeded" only when every module
// succeeded.
ExitCode FinishModules(CommandOutput& output, ExitCode code,
                       const std::vector<ModuleResult>& modules);

}  // namespace nq480::cli
