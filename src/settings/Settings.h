#pragma once
// The settings store kept from one run to the next: the registry key
// HKEY_CURRENT_USER\Software\Brackwater\Quorvane on Windows, Qt's per-user file elsewhere.
// An object reads the values of SETTING_NAMES once, at its first read, and answers every later
// read from what it read then: a command, or a session of the window, makes one object and so
// parses the file once (Qt parses a file with many values again for every store it opens), and
// all its reads agree with each other. A write goes to disk before it returns, and what it wrote
// is read back from then on.
#include <QSettings>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/Settings.h"

namespace nq480 {

class SETTINGS : public Settings {
public:
    // Told the message of every failed write, for the front end to show, and why it failed
    // (the settings file and the system's or Qt's words); the write still returns false so
    // that the command that made it stops.
    using WriteFailureHandler =
        std::function<void(const std::string& message, const std::string& reason)>;
    void OnWriteFailure(WriteFailureHandler handler) { onWriteFailure_ = std::move(handler); }

    // A value stored with another type, or damaged, reads as the default, and Qt's warnings
    // say which setting it is and that its default is used.
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override;
    std::string LoadString(const std::string& name, const std::string& defaultValue) override;
    // One write of the file: a lock that cannot be taken within LOCK_WAIT fails it.
    bool Store(std::span<const SettingValue> values) override;

    // Where the values are kept, for people: the settings file, or the registry key on Windows.
    std::string Location();

private:
    // The store as this object read it, with the writes it made since.
    struct Snapshot {
        QString file;
        std::map<QString, QVariant> values;
    };
    static Snapshot SnapshotOf(const QSettings& store);
    const Snapshot& Read();
    bool Failed(const std::string& name, const std::string& reason) const;

    WriteFailureHandler onWriteFailure_;
    std::optional<Snapshot> snapshot_;
};

// "Failed to set data for 'NAME'": what a failed write of NAME reports.
std::string WriteFailureText(const std::string& name);

}  // namespace nq480
