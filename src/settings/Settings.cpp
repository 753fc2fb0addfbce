#include "settings/Settings.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <limits>

namespace nq480 {
namespace {

// One store per operation, so nothing is held between operations and every value written
// reaches the disk when the operation ends.
QSettings OpenStore() {
    return QSettings(QStringLiteral("Brackwater"), QStringLiteral("Quorvane"));
}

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
    const QSettings store = OpenStore();
    int32_t value = defaultValue;
    return AsInteger(store.value(Key(name)), value) ? value : defaultValue;
}

std::string SETTINGS::LoadString(const std::string& name, const std::string& defaultValue) {
    const QSettings store = OpenStore();
    const QVariant value = store.value(Key(name));
    if (value.typeId() != QMetaType::QString) return defaultValue;
    // A stored string ends at its first NUL, as the registry's text values do.
    const std::string text = value.toString().toStdString();
    return text.substr(0, text.find('\0'));
}

bool SETTINGS::StoreInteger(const std::string& name, int32_t value) {
    QSettings store = OpenStore();
    if (!store.isWritable()) return Reported(false, name);
    store.setValue(Key(name), value);
    return Reported(Written(store), name);
}

bool SETTINGS::StoreString(const std::string& name, const std::string& value) {
    QSettings store = OpenStore();
    if (!store.isWritable()) return Reported(false, name);
    store.setValue(Key(name), QString::fromStdString(value));
    return Reported(Written(store), name);
}

bool SETTINGS::Reported(bool stored, const std::string& name) const {
    if (!stored && onWriteFailure_) onWriteFailure_(WriteFailureText(name));
    return stored;
}

}  // namespace nq480
