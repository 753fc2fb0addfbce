#pragma once
// What check, program and verify tell on stderr about a module that did not do what was asked,
// and what the user can do about it. The module's own answer decides: a module that did not
// answer needs its wiring and ports checked, one that answered as another module needs another
// module or another firmware file, and only a restart request that got its reply counts as a
// restart.
#include <cstdint>
#include <string>

namespace nq480::cli {

// Why the module did not identify itself, from the status of its reply (NO_REPLY: none came).
std::string NotIdentified(int32_t identifyStatus);

// "did not answer the restart request", what to do first, and `next`, if any, after that.
std::string RestartNotAnswered(const std::string& next = "");

}  // namespace nq480::cli
