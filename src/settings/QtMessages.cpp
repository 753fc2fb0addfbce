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

// QSettings loads every stored value of a file when it opens it, and says so when one is
// damaged, without naming it. The store names each damaged setting it reads, with the default
// it uses instead; these words would only add noise, also for values this program never reads.
bool SaidByTheStore(const std::string& text) {
    return text.starts_with("QVariant::load:") ||
           text.starts_with("Trying to construct an instance of an invalid type");
}

void PrintQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::string text = message.trimmed().toStdString();
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (SaidByTheStore(text)) return;
    {
        const std::lock_guard lock(mutex);
        if (said.size() >= SAID_LIMIT) said.clear();
        if (said.insert(text).second)
            std::fprintf(output, "%s: %s\n", programName.c_str(), text.c_str());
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
