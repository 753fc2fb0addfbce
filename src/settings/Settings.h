#pragma once
// The settings store kept from one run to the next: the registry key
// HKEY_CURRENT_USER\Software\Brackwater\Quorvane on Windows, Qt's per-user file elsewhere.
// It caches nothing: every operation opens the store, does its one read or write and, for a
// write, has it on disk before it returns.
#include <functional>
#include <string>

#include "core/Settings.h"

namespace nq480 {

class SETTINGS : public Settings {
public:
    // Told the message of every failed write, for the front end to show; the write still
    // returns false so that the command that made it stops.
    using WriteFailureHandler = std::function<void(const std::string& message)>;
    void OnWriteFailure(WriteFailureHandler handler) { onWriteFailure_ = std::move(handler); }

    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override;
    std::string LoadString(const std::string& name, const std::string& defaultValue) override;
    bool StoreInteger(const std::string& name, int32_t value) override;
    bool StoreString(const std::string& name, const std::string& value) override;

    // Where the values are kept, for people: the settings file, or the registry key on Windows.
    static std::string Location();

private:
    bool Reported(bool stored, const std::string& name) const;

    WriteFailureHandler onWriteFailure_;
};

// "Failed to set data for 'NAME'": what a failed write of NAME reports.
std::string WriteFailureText(const std::string& name);

}  // namespace nq480
