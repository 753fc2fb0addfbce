#include "settings/Settings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <atomic>
#include <limits>

namespace nq480 {
namespace {

const QString ORGANIZATION = QStringLiteral("Brackwater");
const QString APPLICATION = QStringLiteral("Quorvane");

// QSettings reads the per-user files of the organisation and of the application as soon as a
// store is made, and reading a named pipe or a device there would wait for ever. Such a store
// is unreadable: reads give their defaults, writes fail, and stderr says why, once.
bool StoreCanBeOpened() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/';
    for (const QString& name : {folder + ORGANIZATION + '/' + APPLICATION + ".conf",
                                folder + ORGANIZATION + ".conf"}) {
        const QFileInfo file(name);
        if (!file.exists() || file.isFile()) continue;
        static std::atomic<bool> told = false;
        if (!told.exchange(true)) {
            qWarning("The settings file %s is not a regular file: the settings are not read "
                     "and nothing is stored.",
                     qUtf8Printable(name));
        }
        return false;
    }
#endif
    return true;
}

// One store per operation, so nothing is held between operations and every value written
// reaches the disk when the operation ends.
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

bool Written(QSettings& store) {
    store.sync();
    return store.status() == QSettings::NoError;
}

}  // namespace

std::string WriteFailureText(const std::string& name) {
    return "Failed to set data for '" + name + "'";
}

int32_t SETTINGS::LoadInteger(const std::string& name, int32_t defaultValue) {
    if (!StoreCanBeOpened()) return defaultValue;
    const QSettings store = OpenStore();
    int32_t value = defaultValue;
    return AsInteger(store.value(Key(name)), value) ? value : defaultValue;
}

std::string SETTINGS::LoadString(const std::string& name, const std::string& defaultValue) {
    if (!StoreCanBeOpened()) return defaultValue;
    const QSettings store = OpenStore();
    const QVariant value = store.value(Key(name));
    if (value.typeId() != QMetaType::QString) return defaultValue;
    // A stored string ends at its first NUL, as the registry's text values do.
    const std::string text = value.toString().toStdString();
    return text.substr(0, text.find('\0'));
}

bool SETTINGS::StoreInteger(const std::string& name, int32_t value) {
    if (!StoreCanBeOpened()) return Reported(false, name);
    QSettings store = OpenStore();
    if (!store.isWritable()) return Reported(false, name);
    store.setValue(Key(name), value);
    return Reported(Written(store), name);
}

bool SETTINGS::StoreString(const std::string& name, const std::string& value) {
    if (!StoreCanBeOpened()) return Reported(false, name);
    QSettings store = OpenStore();
    if (!store.isWritable()) return Reported(false, name);
    store.setValue(Key(name), QString::fromStdString(value));
    return Reported(Written(store), name);
}

bool SETTINGS::Reported(bool stored, const std::string& name) const {
    if (!stored && onWriteFailure_) onWriteFailure_(WriteFailureText(name));
    return stored;
}

std::string SETTINGS::Location() {
#ifdef Q_OS_WIN
    return "the registry key HKEY_CURRENT_USER\\Software\\" + ORGANIZATION.toStdString() + "\\" +
           APPLICATION.toStdString();
#else
    return OpenStore().fileName().toStdString();
#endif
}

}  // namespace nq480
