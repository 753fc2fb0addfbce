#pragma once
// The settings store kept from one run to the next: the registry key
// HKEY_CURRENT_USER\Software\Brackwater\Quorvane on Windows, Qt's per-user file elsewhere.
// Every read answers what the store holds now, also when another program (nq480-flash
// --remember, while the window runs) wrote it. An object reads the values of SETTING_NAMES from
// the file and answers from what it read for as long as the file keeps its size and time; a
// change is parsed once, at the next read (Qt parses a file with many values again for every
// store it opens). The registry has no file to watch, and is read afresh at every read. A write
// goes to disk before it returns, and what it wrote is read back from then on.
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
    // How one of the store's files stood when it was read: whether it was there, its size and
    // when it was last written, as QSettings itself tells a changed file.
    struct FileState {
        bool exists = false;
        qint64 size = 0;
        qint64 writtenMs = 0;
        bool operator==(const FileState&) const = default;
    };
    // The store as this object last read it.
    struct Snapshot {
        QString file;
        std::map<QString, QVariant> values;
        // How the watched files stood just before they were read; nothing when none is watched
        // or the object wrote since, which both mean: read again.
        std::optional<std::vector<FileState>> files;
    };
    // Nothing when no file is watched: then nothing tells that the store is unchanged.
    static std::optional<std::vector<FileState>> StatesOf(const QStringList& files);
    static Snapshot SnapshotOf(const QSettings& store);
    const Snapshot& Read();
    bool Failed(const std::string& name, const std::string& reason) const;

    WriteFailureHandler onWriteFailure_;
    std::optional<Snapshot> snapshot_;
};

// "Failed to set data for 'NAME'": what a failed write of NAME reports.
std::string WriteFailureText(const std::string& name);

}  // namespace nq480
