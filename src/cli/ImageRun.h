#pragma once
// program and verify: the two commands that take the loaded image to the module. Both load and
// check the file before they open the ports, stop cleanly on Ctrl-C, name every failed block on
// stderr, and end with a summary and, after a failed or stopped run, what the module now holds.
#include <string>

#include "cli/Command.h"
#include "cli/PortChoice.h"

namespace nq480::cli {

struct ImageRunOptions {
    MidiChoice midi;
    std::string file;
    bool verbose = false;
    bool json = false;
    bool allowEmpty = false;  // run an image without blocks, which only erases or compares nothing
};

enum class ImageRunKind { Program, Verify };

ExitCode RunImageCommand(ImageRunKind kind, const ImageRunOptions& options);

// Adds --verbose to `command`.
void AddVerboseOption(CLI::App& command, bool& verbose);

}  // namespace nq480::cli
