/*
 * Stores the path and otherwise leaves the user's settings alone.
 */
#include "platform/UserSettingsKept.h"

namespace nq480::platform {

UserSettingsKept::UserSettingsKept(const std::wstring& path) : path_(path) {}
UserSettingsKept::~UserSettingsKept() = default;

}  // namespace nq480::platform
