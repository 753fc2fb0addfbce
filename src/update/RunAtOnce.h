#pragma once
// Several sessions at once: one process updating several modules, each on its own cable.
#include <cstddef>
#include <functional>

namespace nq480 {

// Runs `run` for each of `count` sessions at once, each on a thread of its own, so that a module
// that fails or does not answer never holds up the others; returns when every run has ended. A
// single session runs on the calling thread.
void RunAtOnce(size_t count, const std::function<void(size_t session)>& run);

}  // namespace nq480
