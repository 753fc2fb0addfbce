#pragma once
// The settings store as the core sees it. The desktop application keeps the values with
// QSettings; the command line reads them and may override the port numbers; tests keep them
// in memory.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace nq480 {

// The names of the stored values. The link, the port dialog and the command line all reach the
// port numbers; naming them once keeps a typo from quietly reading a default.
constexpr const char* IN_PORT_SETTING = "InPort";
constexpr const char* OUT_PORT_SETTING = "OutPort";
// The names of the devices chosen as "InPort" and "OutPort". Device numbers shift whenever a
// device comes or goes; the name finds the chosen device again.
constexpr const char* IN_PORT_NAME_SETTING = "InPortName";
constexpr const char* OUT_PORT_NAME_SETTING = "OutPortName";
constexpr const char* LAST_DIRECTORY_SETTING = "LastDirectory";
constexpr const char* LAST_SAVE_DIRECTORY_SETTING = "LastSaveDirectory";
// Every value this program keeps: what a store reads of its file.
constexpr std::array<const char*, 6> SETTING_NAMES{
    IN_PORT_SETTING,        OUT_PORT_SETTING,        IN_PORT_NAME_SETTING,
    OUT_PORT_NAME_SETTING, LAST_DIRECTORY_SETTING, LAST_SAVE_DIRECTORY_SETTING};

// One value to store under its name: a number or a text.
struct SettingValue {
    std::string name;
    std::variant<int32_t, std::string> value;
};

// What the link sees of the store: it only reads. Ports are stored where the user chooses them
// (the port dialog's OK, --remember), never as a side effect of opening them.
class SettingsReader {
public:
    virtual ~SettingsReader() = default;
    // Reads never fail: a missing value or one of the wrong type gives the default.
    virtual int32_t LoadInteger(const std::string& name, int32_t defaultValue) = 0;
    virtual std::string LoadString(const std::string& name, const std::string& defaultValue) = 0;
};

class Settings : public SettingsReader {
public:
    // Writes all of `values` in one write, on disk when it returns: afterwards the store holds
    // all of them, or none when the write failed (false). Values that belong together, as a
    // port's number and name do, are stored together, so no failure or second program writing
    // at the same time leaves half of one choice and half of another.
    virtual bool Store(std::span<const SettingValue> values) = 0;

    bool StoreInteger(const std::string& name, int32_t value) {
        const SettingValue one{name, value};
        return Store({&one, 1});
    }
    bool StoreString(const std::string& name, const std::string& value) {
        const SettingValue one{name, value};
        return Store({&one, 1});
    }
};

}  // namespace nq480
