/*
 * Draws the name from a generator that each thread seeds once for itself, so concurrent calls
 * share no state and need no lock.
 */
#include "platform/TemporaryName.h"

#include <random>
#include <string_view>

namespace nq480::platform {

std::string TemporaryName() {
    constexpr std::string_view ALPHABET =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    std::string name = ".nq480-";
    for (int i = 0; i < 8; ++i) name += ALPHABET[pick(random)];
    return name;
}

}  // namespace nq480::platform
