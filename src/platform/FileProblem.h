#pragma once
// Why a file could not be opened or written, in words for the user.
#include <filesystem>
#include <string>

namespace nq480::platform {

// The system's words for an errno value.
std::string SystemReason(int error);

// Why `path` could not be opened: what the name shows it to be when that is not a regular file
// (a folder, a named pipe, a device), else the system's reason for `error`, an errno value.
std::string WhyNotOpened(const std::filesystem::path& path, int error);

}  // namespace nq480::platform
