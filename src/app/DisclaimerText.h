#pragma once
// The disclaimer's text, line by line, for every front end that shows it (the window's dialog,
// the browser page). No widget here, so a front end without Qt can take it.
#include <array>
#include <string_view>

namespace nq480 {

extern const std::array<std::string_view, 16> DisclaimerLines;

}  // namespace nq480
