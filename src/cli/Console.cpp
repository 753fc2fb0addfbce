#include <cstdio>

#include "cli/Command.h"

namespace nq480::cli {

void PrintError(const std::string& message) { std::fprintf(stderr, "nq480-flash: %s\n", message.c_str()); }

}  // namespace nq480::cli
