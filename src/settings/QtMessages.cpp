#include "settings/QtMessages.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace nq480 {
namespace {

std::mutex mutex;
std::string programName;
std::FILE* output = stderr;
// The settings are read again for every command, and Qt says the same again on every read.
std::set<std::string> said;
constexpr size_t SAID_LIMIT = 256;

std::string Explained(const std::string& text) {
    // QSettings reads each stored value back through QVariant::load; a value it cannot load
    // reads as missing, so the default is used.
    if (text.starts_with("QVariant::load:"))
        return "a stored setting is damaged; its default is used (" + text + ")";
    return text;
}

void PrintQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::string text = message.trimmed().toStdString();
    std::replace(text.begin(), text.end(), '\n', ' ');
    {
        const std::lock_guard lock(mutex);
        if (said.size() >= SAID_LIMIT) said.clear();
        if (said.insert(text).second)
            std::fprintf(output, "%s: %s\n", programName.c_str(), Explained(text).c_str());
    }
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

QtMessageHandler RouteQtMessages(const std::string& program, std::FILE* out) {
    {
        const std::lock_guard lock(mutex);
        programName = program;
        output = out;
        said.clear();
    }
    return qInstallMessageHandler(&PrintQtMessage);
}

}  // namespace nq480
