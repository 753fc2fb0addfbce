#pragma once
// The settings of a browser page: the browser's local storage for this site, each value under
// "nq480." and its name. The port choices are kept there, number and device name, and found
// again by name as the desktop programs find theirs.
#include "core/Settings.h"

namespace nq480::web {

class BrowserSettings final : public Settings {
public:
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override;
    std::string LoadString(const std::string& name, const std::string& defaultValue) override;
    // A write the browser refuses (storage full or turned off) is told to the page, which shows
    // it beside the log.
    bool Store(std::span<const SettingValue> values) override;
};

}  // namespace nq480::web
