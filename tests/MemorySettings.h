/*
 * Keeps settings in two public maps, one for integers and one for strings, which a test can fill
 * beforehand and inspect afterwards. A load searches the map of its own type and returns the
 * default for an unknown name; a store picks the map by the type each value holds.
 */
#pragma once
// The settings store in memory, for tests of the core and the command line.
#include <map>
#include <string>

#include "core/Settings.h"

namespace nq480::test {

class MemorySettings : public Settings {
public:
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override {
        const auto found = integers.find(name);
        return found == integers.end() ? defaultValue : found->second;
    }
    std::string LoadString(const std::string& name, const std::string& defaultValue) override {
        const auto found = strings.find(name);
        return found == strings.end() ? defaultValue : found->second;
    }
    bool Store(std::span<const SettingValue> values) override {
        // Tested before the first value is written, so a refused Store changes nothing.
        if (refuseWrites) return false;
        for (const auto& [name, value] : values) {
            if (const auto* number = std::get_if<int32_t>(&value)) {
                integers[name] = *number;
            } else {
                strings[name] = std::get<std::string>(value);
            }
        }
        return true;
    }
    bool refuseWrites = false;
    std::map<std::string, int32_t> integers;
    std::map<std::string, std::string> strings;
};

}  // namespace nq480::test
