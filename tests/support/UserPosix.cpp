/*
 * Looks up file ownership and the "nobody" account, and runs work as that user in a forked child,
 * so that the parent keeps its own rights.
 */
#include "support/User.h"

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nq480::platform {

bool RunsAsRoot() { return geteuid() == 0; }

std::optional<Ownership> OwnershipOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return Ownership{status.st_mode, status.st_uid, status.st_gid};
}

bool GiveToUnprivilegedUser(const std::filesystem::path& path) {
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr && ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
}

std::optional<int> RunAsUnprivilegedUser(const std::function<int()>& work,
                                         std::optional<std::uintmax_t> fileSizeLimit) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: setuid comes last because it gives up the root rights that setgroups
        // and setgid need.
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0) {
            _exit(255);
        }
        if (fileSizeLimit) {
            const rlimit limit{static_cast<rlim_t>(*fileSizeLimit),
                               static_cast<rlim_t>(*fileSizeLimit)};
            // Set in the child alone, so the parent's own files stay unlimited.
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    // 255 is the child's sign that it could not change user, so work that returns 255 also gives
    // -1.
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

}  // namespace nq480::platform
