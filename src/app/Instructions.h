#pragma once
// The user instructions that Help > Instructions puts into the status log, and that the browser
// page shows. No widget here, so a front end without Qt can take them.
#include <array>
#include <string_view>

namespace nq480 {

// Entries 0 to INSTRUCTION_LINES_SHOWN - 1 are shown; the last two are empty and never shown.
// Entry 0 is a placeholder that the command replaces by an empty line once it is in the log.
constexpr int INSTRUCTION_LINES_SHOWN = 28;
extern const std::array<std::string_view, 30> InstructionLines;

}  // namespace nq480
