/*
 * Explains a failed open in words, letting what the path is now outrank the errno value passed in.
 */
#include "platform/FileProblem.h"

#include <system_error>

namespace nq480::platform {

std::string SystemReason(int error) { return std::generic_category().message(error); }

std::string WhyNotOpened(const std::filesystem::path& path, int error) {
    // Never read: a failed status counts as neither folder nor existing, so `error` decides.
    std::error_code unknown;
    const auto status = std::filesystem::status(path, unknown);
    if (std::filesystem::is_directory(status)) return "it is a folder";
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return "it is not a regular file (a named pipe, a device or a socket)";
    }
    return error ? SystemReason(error) : "it cannot be opened";
}

}  // namespace nq480::platform
