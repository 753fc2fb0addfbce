#pragma once
// What every nq480-flash command shares: its exit codes and how it reports.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nq480::cli {

// The one table of exit codes.
enum ExitCode : int {
    EXIT_DONE = 0,      // the command did its job
    EXIT_FAILED = 1,    // the file was refused, the module failed, the output could not be written
    EXIT_USAGE = 2,     // the command line was wrong
};

// What the commands that load a file take for FILE.
inline constexpr char FLASH_FILE_HELP[] =
    "Motorola S-record flash file (.mot), or the update as a MIDI file (.mid) or SysEx (.syx)";

// Prints a one-line error to stderr; the last one is the reason a command's result gives.
void PrintError(const std::string& message);
// Prints the errors that together refuse one thing, each as PrintError does; the reason a
// command's result gives is then all of them, one a line.
void PrintErrors(const std::vector<std::string>& messages);
// Prints a warning to stderr, also under --quiet; it is not the reason a command's result gives.
void PrintWarning(const std::string& message);
const std::string& LastPrintedError();

// `text` with its control characters shown escaped (\n, \x1B, \u009B), so that a name from a
// device or a file cannot break a line or steer the terminal.
std::string Printable(std::string_view text);

// -q: scripts want the errors alone, without progress bar, notes or summary.
void SetQuiet(bool quiet);
bool Quiet();
// Prints a line for people to stderr that is not an error or a warning (a note, a summary),
// unless quiet.
void PrintNote(const std::string& message);
// Called before each of those lines is written, so that a progress bar drawn on stderr ends its
// line first. Returns the call it replaces (none: null).
using BeforeStderrLine = std::function<void()>;
BeforeStderrLine SetBeforeStderrLine(BeforeStderrLine call);

// Each command adds itself to the application and sets `result` when it runs.
void AddInfoCommand(CLI::App& app, ExitCode& result);
void AddExportCommand(CLI::App& app, ExitCode& result);
void AddPortsCommand(CLI::App& app, ExitCode& result);
void AddCheckCommand(CLI::App& app, ExitCode& result);
void AddProgramCommand(CLI::App& app, ExitCode& result);
void AddVerifyCommand(CLI::App& app, ExitCode& result);
void AddHelpCommand(CLI::App& app, ExitCode& result);

// True, after saying so with the list of commands, when `word` names none of `app`'s commands.
bool UnknownCommand(const CLI::App& app, const std::string& word);

}  // namespace nq480::cli
