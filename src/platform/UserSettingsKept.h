#pragma once
// Settings a library writes for itself into the user's settings, taken back. Qt's file dialog
// keeps its history and last folder in Qt's own settings whenever one closes, with no way to
// turn that off; on Windows that is the registry key HKEY_CURRENT_USER\Software\QtProject.
// This program keeps the files it needs itself, and promises to write nothing outside its own
// key there.
#include <string>
#include <vector>

namespace nq480::platform {

// Made before the library's work and gone after it, puts the registry key under
// HKEY_CURRENT_USER at `path` (its values; it has no subkeys) back as it was: removed again,
// with each key of the path that was not there, or its values as they were. Elsewhere than on
// Windows it does nothing: there Qt's files belong to the user's desktop, as every Qt program's.
class UserSettingsKept {
public:
    explicit UserSettingsKept(const std::wstring& path);
    ~UserSettingsKept();
    UserSettingsKept(const UserSettingsKept&) = delete;
    UserSettingsKept& operator=(const UserSettingsKept&) = delete;

    struct Value {
        std::wstring name;
        unsigned long type;
        std::vector<unsigned char> data;
    };

private:
    std::wstring path_;
    // The first key of the path that was not there, or "" when the key was.
    std::wstring missingFrom_;
    std::vector<Value> values_;
};

}  // namespace nq480::platform
