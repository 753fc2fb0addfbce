#include "platform/Terminal.h"

#include <unistd.h>

namespace nq480::platform {

bool StderrIsEscapeTerminal() { return isatty(STDERR_FILENO) == 1; }

// Terminals take the bytes as they are; the locale decides how they show.
void UseUtf8Console() {}
void RestoreConsole() {}

// A program keeps the terminal it was started from, whatever its kind.
void WriteToParentConsole() {}

Utf8Arguments::Utf8Arguments(int argc, char** argv) : texts_(argv, argv + argc) { PointAtTexts(); }

}  // namespace nq480::platform
