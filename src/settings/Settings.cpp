#include "settings/Settings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <vector>

namespace nq480 {
namespace {

const QString ORGANIZATION = QStringLiteral("Brackwater");
const QString APPLICATION = QStringLiteral("Quorvane");

// The largest settings file that is read. This program keeps a few short values there; a file
// far larger is not ours to hold in memory (100 MB took a gigabyte and minutes to parse).
constexpr qint64 MAX_SETTINGS_FILE_BYTES = 1024 * 1024;

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// The files QSettings reads as soon as a store is made: those of the application and of the
// organisation, in the user's folder ($XDG_CONFIG_HOME) and behind it in each of the system's
// ($XDG_CONFIG_DIRS, /etc/xdg by default), which the store falls back on.
QStringList StoreFiles() {
    QStringList files;
    for (const QString& folder :
         QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        files << folder + '/' + ORGANIZATION + '/' + APPLICATION + ".conf"
              << folder + '/' + ORGANIZATION + ".conf";
    }
    return files;
}
#endif

// The files whose change the store must see: those QSettings reads, and `storeFile`, where it
// keeps the values, when a test has moved it out of the user's folder. None where the values
// are kept elsewhere (the registry on Windows, the preferences on macOS): QSettings reads those
// afresh at every read, as the store then does.
QStringList WatchedFiles([[maybe_unused]] const QString& storeFile) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QStringList files = StoreFiles();
    if (!storeFile.isEmpty() && !files.contains(storeFile)) files << storeFile;
    return files;
#else
    return {};
#endif
}

// Reading a named pipe or a device among those files would wait for ever; reading an absurdly
// large one costs its size, again and again. Such a store is unreadable: reads give their
// defaults, writes fail, and stderr says why, once.
bool StoreCanBeOpened() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    for (const QString& name : StoreFiles()) {
        const QFileInfo file(name);
        if (!file.exists()) continue;
        if (!file.isFile()) {
            static std::atomic<bool> told = false;
            if (!told.exchange(true)) {
                qWarning("The settings file %s is not a regular file: the settings are not read "
                         "and nothing is stored.",
                         qUtf8Printable(name));
            }
            return false;
        }
        if (file.size() > MAX_SETTINGS_FILE_BYTES) {
            static std::atomic<bool> told = false;
            if (!told.exchange(true)) {
                qWarning("The settings file %s is %lld bytes, more than the %lld a settings file "
                         "of this program may have: the settings are not read and nothing is "
                         "stored. Remove it, or move it aside.",
                         qUtf8Printable(name), static_cast<long long>(file.size()),
                         static_cast<long long>(MAX_SETTINGS_FILE_BYTES));
            }
            return false;
        }
    }
#endif
    return true;
}

// Opening a store parses its file whole; a write opens one of its own, so that it merges with
// what other programs wrote meanwhile and reaches the disk when it ends.
QSettings OpenStore() { return QSettings(ORGANIZATION, APPLICATION); }

QString Key(const std::string& name) { return QString::fromStdString(name); }

// Only a whole 32-bit number counts. The registry tells numbers from text, so there text is a
// value of another type; the per-user file elsewhere keeps every value as text, so there text
// that is a number is one. A list, a byte array or any other text is never a number.
bool AsInteger(const QVariant& value, int32_t& result) {
    bool ok = false;
    qlonglong number = 0;
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            number = value.toLongLong(&ok);
            break;
#ifndef Q_OS_WIN
        case QMetaType::QString:
            number = value.toString().toLongLong(&ok);
            break;
#endif
        default:
            return false;
    }
    if (!ok || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    result = static_cast<int32_t>(number);
    return true;
}

// QSettings waits for the lock file of its per-user file without end: a folder in its place, a
// stale lock it cannot remove or one it cannot read would hang every command that stores a
// setting. The lock is tried here first for a few seconds and given back at once, for QSettings
// to take it then. The registry and macOS's preferences take no lock file.
constexpr int LOCK_WAIT_MS = 3000;

std::optional<std::string> LockProblem([[maybe_unused]] const QString& storeFile) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString name = storeFile + QStringLiteral(".lock");
    QLockFile lock(name);
    if (lock.tryLock(LOCK_WAIT_MS)) {
        lock.unlock();
        return std::nullopt;
    }
    return "the settings lock " + name.toStdString() + " could not be taken within " +
           std::to_string(LOCK_WAIT_MS / 1000) +
           " s; if no nq480-flash or nq480-programmer is running, remove it";
#else
    return std::nullopt;
#endif
}

QVariant AsVariant(const std::variant<int32_t, std::string>& value) {
    if (const auto* number = std::get_if<int32_t>(&value)) return *number;
    return QString::fromStdString(std::get<std::string>(value));
}

bool Holds(const QSettings& store, const SettingValue& wanted) {
    const QVariant stored = store.value(Key(wanted.name));
    if (const auto* number = std::get_if<int32_t>(&wanted.value)) {
        int32_t read = 0;
        return AsInteger(stored, read) && read == *number;
    }
    return stored.typeId() == QMetaType::QString &&
           stored.toString().toStdString() == std::get<std::string>(wanted.value);
}

// Qt's status after a write tells a failed write only when the file read without complaint:
// a file Qt could not read all of keeps that status, written or not. Reading it back tells.
bool Written(QSettings& store, std::span<const SettingValue> values) {
    const bool readWhole = store.status() == QSettings::NoError;
    store.sync();
    if (readWhole) return store.status() == QSettings::NoError;
    const QSettings written = OpenStore();
    return std::all_of(values.begin(), values.end(),
                       [&written](const SettingValue& value) { return Holds(written, value); });
}

// Says which stored value is not used and what is used instead. Qt's messages go once each to
// stderr, so a value read on every command is named once.
void TellDamaged(const QString& file, const std::string& name, const char* wanted,
                 const std::string& defaultValue) {
    qWarning("the setting '%s' in %s is damaged or not %s; its default %s is used", name.c_str(),
             qUtf8Printable(file), wanted, defaultValue.c_str());
}

}  // namespace

std::string WriteFailureText(const std::string& name) {
    return "Failed to set data for '" + name + "'";
}

std::optional<std::vector<SETTINGS::FileState>> SETTINGS::StatesOf(const QStringList& files) {
    if (files.isEmpty()) return std::nullopt;
    std::vector<FileState> states;
    for (const QString& name : files) {
        const QFileInfo file(name);
        states.push_back(file.exists()
                             ? FileState{true, file.size(), file.lastModified().toMSecsSinceEpoch()}
                             : FileState{});
    }
    return states;
}

SETTINGS::Snapshot SETTINGS::SnapshotOf(const QSettings& store) {
    Snapshot snapshot{store.fileName(), {}, {}};
    for (const char* name : SETTING_NAMES)
        if (store.contains(Key(name))) snapshot.values.emplace(Key(name), store.value(Key(name)));
    return snapshot;
}

const SETTINGS::Snapshot& SETTINGS::Read() {
    const QString known = snapshot_ ? snapshot_->file : QString();
    const QStringList watched = WatchedFiles(known);
    // Taken before the files are read, as QSettings does: a write that lands while they are
    // read shows as a change at the next read.
    auto files = StatesOf(watched);
    if (snapshot_ && files && files == snapshot_->files) return *snapshot_;
    snapshot_ = StoreCanBeOpened() ? SnapshotOf(OpenStore()) : Snapshot{known, {}, {}};
    // A store moved out of the user's folder is found at its first read, and watched from then.
    if (WatchedFiles(snapshot_->file) != watched) files = StatesOf(WatchedFiles(snapshot_->file));
    snapshot_->files = std::move(files);
    return *snapshot_;
}

int32_t SETTINGS::LoadInteger(const std::string& name, int32_t defaultValue) {
    const Snapshot& store = Read();
    const auto stored = store.values.find(Key(name));
    if (stored == store.values.end()) return defaultValue;
    int32_t value = defaultValue;
    if (AsInteger(stored->second, value)) return value;
    TellDamaged(store.file, name, "a number", std::to_string(defaultValue));
    return defaultValue;
}

std::string SETTINGS::LoadString(const std::string& name, const std::string& defaultValue) {
    const Snapshot& store = Read();
    const auto stored = store.values.find(Key(name));
    if (stored == store.values.end()) return defaultValue;
    if (stored->second.typeId() != QMetaType::QString) {
        TellDamaged(store.file, name, "a text", "\"" + defaultValue + "\"");
        return defaultValue;
    }
    // A stored string ends at its first NUL, as the registry's text values do.
    const std::string text = stored->second.toString().toStdString();
    return text.substr(0, text.find('\0'));
}

bool SETTINGS::Store(std::span<const SettingValue> values) {
    if (values.empty()) return true;
    const std::string& first = values.front().name;
    if (!StoreCanBeOpened())
        return Failed(first, "the settings file is not a regular file, or is too large to read");
    QSettings store = OpenStore();
    const std::string file = store.fileName().toStdString();
    if (!store.isWritable()) return Failed(first, "the settings file " + file + " cannot be written");
    if (const auto problem = LockProblem(store.fileName())) return Failed(first, *problem);
    for (const auto& [name, value] : values) store.setValue(Key(name), AsVariant(value));
    if (Written(store, values)) {
        // The next read parses the file as this write left it, with what other programs wrote
        // before it. Taking this store's values instead would also take the file's state after
        // the write, and so miss a write of another program that came in between.
        if (snapshot_) snapshot_->files.reset();
        return true;
    }
    return Failed(first, "Qt could not write the settings file " + file +
                             (store.status() == QSettings::FormatError
                                  ? " (it holds lines Qt cannot read)"
                                  : " (an access error: is its folder writable and the disk not full?)"));
}

bool SETTINGS::Failed(const std::string& name, const std::string& reason) const {
    if (onWriteFailure_) onWriteFailure_(WriteFailureText(name), reason);
    return false;
}

std::string SETTINGS::Location() {
#ifdef Q_OS_WIN
    return "the registry key HKEY_CURRENT_USER\\Software\\" + ORGANIZATION.toStdString() + "\\" +
           APPLICATION.toStdString();
#else
    return Read().file.toStdString();
#endif
}

}  // namespace nq480
