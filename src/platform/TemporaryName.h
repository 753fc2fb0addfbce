#pragma once
// Names for temporary files: short, so that they fit in any folder whatever the destination's
// name, hidden where a leading dot hides, and random, so that leftovers never block a write.
#include <string>

namespace nq480::platform {

// ".nq480-" followed by eight random letters and digits.
std::string TemporaryName();

// How many names to try before giving up on a folder.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

}  // namespace nq480::platform
