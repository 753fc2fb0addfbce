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
    bool StoreInteger(const std::string& name, int32_t value) override {
        if (refuseWrites) return false;
        integers[name] = value;
        return true;
    }
    bool StoreString(const std::string& name, const std::string& value) override {
        if (refuseWrites) return false;
        strings[name] = value;
        return true;
    }
    bool refuseWrites = false;
    std::map<std::string, int32_t> integers;
    std::map<std::string, std::string> strings;
};

}  // namespace nq480::test
