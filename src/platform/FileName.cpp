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

}  // namespace nq480::platform
