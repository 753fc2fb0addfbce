#include <cstdio>

#include "cli/Command.h"
#include "core/StatusLog.h"

namespace nq480::cli {

void PrintStatusLinesToStdout() {
    SetStatusSink([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
}

void PrintError(const std::string& message) { std::fprintf(stderr, "nq480-flash: %s\n", message.c_str()); }

}  // namespace nq480::cli
