#include <cstdio>

#include "cli/Command.h"

namespace nq480::cli {
namespace {

std::string& LastError() {
    static std::string last;
    return last;
}

}  // namespace

void PrintError(const std::string& message) {
    PrintNote(message);
    LastError() = message;
}

void PrintNote(const std::string& message) {
    std::fprintf(stderr, "nq480-flash: %s\n", message.c_str());
}

const std::string& LastPrintedError() { return LastError(); }

}  // namespace nq480::cli
