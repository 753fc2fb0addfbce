/*
 * Gives the fixed answers for a system without POSIX users: not root, no ownership, nothing given
 * away, and work never called.
 */
#include "support/User.h"

namespace nq480::platform {

bool RunsAsRoot() { return false; }

std::optional<Ownership> OwnershipOf(const std::filesystem::path&) { return std::nullopt; }

bool GiveToUnprivilegedUser(const std::filesystem::path&) { return false; }

std::optional<int> RunAsUnprivilegedUser(const std::function<int()>&,
                                         std::optional<std::uintmax_t>) {
    return std::nullopt;
}

}  // namespace nq480::platform
