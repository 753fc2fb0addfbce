#include <cstdio>

#include "cli/Command.h"

namespace nq480::cli {

namespace {
bool quiet = false;
}  // namespace

void PrintError(const std::string& message) { std::fprintf(stderr, "nq480-flash: %s\n", message.c_str()); }

void SetQuiet(bool value) { quiet = value; }
bool Quiet() { return quiet; }

void PrintNote(const std::string& message) {
    if (!quiet) PrintError(message);
}

}  // namespace nq480::cli
