#pragma once
// Who the program runs as, and who owns a file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace nq480::platform {

// Whether the program runs as the POSIX superuser, whom file permissions do not bind. Never
// on Windows, where a read-only file binds administrators too.
bool RunsAsRoot();

// A file's type and permission bits, owner and group, as POSIX keeps them.
struct Ownership {
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    bool operator==(const Ownership&) const = default;
};

// Nothing for a file that is not there, and on Windows, which keeps no such triple.
std::optional<Ownership> OwnershipOf(const std::filesystem::path& path);

// For tests of what another user may do. Both need root and the unprivileged user "nobody";
// neither exists on Windows.
// Gives `path` to "nobody" and that user's group. False when that cannot be done.
bool GiveToUnprivilegedUser(const std::filesystem::path& path);
// Runs `work` in a child process as "nobody", its files limited to `fileSizeLimit` bytes when
// one is given, and returns what `work` returned (0-255), or -1 when the child could not
// become that user or did not end by itself. Nothing where there are no such users.
std::optional<int> RunAsUnprivilegedUser(const std::function<int()>& work,
                                         std::optional<std::uintmax_t> fileSizeLimit = {});

}  // namespace nq480::platform
