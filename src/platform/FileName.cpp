#include "platform/FileName.h"

namespace nq480::platform {

std::filesystem::path PathFromUtf8(std::string_view name) {
    // char8_t text is taken as UTF-8 on every system, whatever the locale or code page.
    const std::u8string_view utf8(reinterpret_cast<const char8_t*>(name.data()), name.size());
    return std::filesystem::path(utf8);
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string FullName(std::string_view name) {
    if (name.empty()) return {};
    std::error_code failed;
    const std::filesystem::path full = std::filesystem::absolute(PathFromUtf8(name), failed);
    if (failed) return std::string(name);
    // Only "." steps go: ".." after a link leads elsewhere than the text suggests.
    std::filesystem::path shown;
    for (const std::filesystem::path& step : full) {
        if (step != ".") shown /= step;
    }
    // As the system writes a full name: on Windows "C:/a/b" is shown as C:\a\b.
    return Utf8FromPath(shown.make_preferred());
}

}  // namespace nq480::platform
