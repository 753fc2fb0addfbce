#pragma once
// A broken rule in a fuzz target: say which, then abort, so libFuzzer keeps the input that
// broke it as a reproducer.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace nq480::fuzz {

inline void Check(bool holds, const std::string& rule) {
    if (holds) return;
    std::fprintf(stderr, "\nbroken rule: %s\n", rule.c_str());
    std::abort();
}

}  // namespace nq480::fuzz
