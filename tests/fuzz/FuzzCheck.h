#pragma once
// A broken rule in a fuzz target: say which, then abort, so libFuzzer keeps the input that
// broke it as a reproducer. And what the loading targets count on their own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/Srec.h"

namespace nq480::fuzz {

inline void Check(bool holds, const std::string& rule) {
    if (holds) return;
    std::fprintf(stderr, "\nbroken rule: %s\n", rule.c_str());
    std::abort();
}

// The blocks of an image that are not all erased, counted apart from the program's block walk.
inline int NonBlankBlocks(const Image& image) {
    Block blank;
    blank.fill(ERASED_BYTE);
    int count = 0;
    for (int32_t at = 0; at < FLASH_SIZE; at += BLOCK_SIZE)
        if (std::memcmp(image.data() + at, blank.data(), BLOCK_SIZE) != 0) ++count;
    return count;
}

}  // namespace nq480::fuzz
