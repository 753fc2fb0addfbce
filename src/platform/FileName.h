#pragma once
// File names travel through the program as UTF-8 text, as the command line and Qt hand them
// over. These two functions are the only crossings between that text and the system's own
// paths: a narrow std::string or std::filesystem::path means the ANSI code page on Windows,
// where a name such as C:\Users\José\flash.mot would then not open.
#include <filesystem>
#include <string>
#include <string_view>

namespace nq480::platform {

std::filesystem::path PathFromUtf8(std::string_view name);
std::string Utf8FromPath(const std::filesystem::path& path);

// `name` as a file dialog hands it over: from the root, without "." steps. `name` itself when
// the current folder cannot be found.
std::string FullName(std::string_view name);

}  // namespace nq480::platform
