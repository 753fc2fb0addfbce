/*
 * Records the state of a registry key on construction and puts it back on destruction. The
 * constructor leaves one of two records: the first absent key of the path, or the values of a key
 * that was there. The destructor deletes from that absent key down in the first case; in the
 * second it empties the key and writes the values back.
 */
#include "platform/UserSettingsKept.h"

#include <windows.h>

namespace nq480::platform {
namespace {

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The longest name a registry value may have, and its terminating nul.
constexpr DWORD VALUE_NAME_SIZE = 16384;

std::vector<UserSettingsKept::Value> ValuesOf(const std::wstring& path) {
    std::vector<UserSettingsKept::Value> values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    std::wstring name(VALUE_NAME_SIZE, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = VALUE_NAME_SIZE;
        DWORD type = 0;
        DWORD size = 0;
        // Without a data buffer this call only tells the size of the data; the second one fetches
        // it.
        if (RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        UserSettingsKept::Value value{name.substr(0, nameSize), type,
                                      std::vector<unsigned char>(size)};
        // The first call replaced this with the length of the name, so the full capacity is set
        // again.
        nameSize = VALUE_NAME_SIZE;
        if (RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type, value.data.data(),
                          &size) == ERROR_SUCCESS) {
            value.data.resize(size);
            values.push_back(std::move(value));
        }
    }
    RegCloseKey(key);
    return values;
}

}  // namespace

UserSettingsKept::UserSettingsKept(const std::wstring& path) : path_(path) {
    // For A\B this tests A, then A\B, where find gives npos and substr takes the whole path.
    for (std::size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
        const std::wstring key = path.substr(0, end);
        if (!KeyExists(key)) {
            missingFrom_ = key;
            return;
        }
        if (end == std::wstring::npos) break;
    }
    values_ = ValuesOf(path);
}

UserSettingsKept::~UserSettingsKept() {
    if (!missingFrom_.empty()) {
        RegDeleteTreeW(HKEY_CURRENT_USER, missingFrom_.c_str());
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ | KEY_WRITE, &key) !=
        ERROR_SUCCESS)
        return;
    // A null subkey name means the contents of this key, not the key itself, so the handle still
    // serves the writes below.
    RegDeleteTreeW(key, nullptr);
    for (const Value& value : values_) {
        RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    }
    RegCloseKey(key);
}

}  // namespace nq480::platform
