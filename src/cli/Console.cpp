#include <cstdio>
#include <mutex>
#include <utility>

#include "cli/Command.h"

namespace nq480::cli {
namespace {

bool quiet = false;
BeforeStderrLine beforeLine;
// The modules of one command report from threads of their own: a line, and the error it
// leaves for the result, are written whole.
std::recursive_mutex printing;

std::string& LastError() {
    static std::string last;
    return last;
}

void PrintLine(const std::string& message) {
    const std::lock_guard lock(printing);
    if (beforeLine) beforeLine();
    std::fprintf(stderr, "nq480-flash: %s\n", message.c_str());
}

}  // namespace

void PrintError(const std::string& message) {
    const std::lock_guard lock(printing);
    PrintLine(message);
    LastError() = message;
}

void PrintErrors(const std::vector<std::string>& messages) {
    const std::lock_guard lock(printing);
    std::string all;
    for (const std::string& message : messages) {
        PrintLine(message);
        all += (all.empty() ? "" : "\n") + message;
    }
    if (!messages.empty()) LastError() = all;
}

// Warnings stay under --quiet: they say what a script's user would not expect.
void PrintWarning(const std::string& message) { PrintLine("warning: " + message); }

void SetQuiet(bool value) { quiet = value; }
bool Quiet() { return quiet; }

void PrintNote(const std::string& message) {
    if (!quiet) PrintLine(message);
}

const std::string& LastPrintedError() { return LastError(); }

BeforeStderrLine SetBeforeStderrLine(BeforeStderrLine call) {
    std::swap(call, beforeLine);
    return call;
}

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, two bytes in UTF-8, include the one-character form of the escape
        // sequences' introducer, which some terminals obey as well.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
        char escaped[8];
        if (c1) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", next);
            ++i;
        } else if (byte == '\n') {
            std::snprintf(escaped, sizeof escaped, "\\n");
        } else if (byte == '\r') {
            std::snprintf(escaped, sizeof escaped, "\\r");
        } else if (byte == '\t') {
            std::snprintf(escaped, sizeof escaped, "\\t");
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        } else {
            shown += text[i];
            continue;
        }
        shown += escaped;
    }
    return shown;
}

}  // namespace nq480::cli
