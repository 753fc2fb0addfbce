#pragma once
// Where a command's output goes. stdout carries exactly the status lines, or with --json one
// JSON object per line for every event (the schema is in docs/command-line.md); stderr carries what is
// said for people in either mode: reasons, warnings, traces and summaries.
#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "core/Progress.h"
#include "core/StatusLog.h"
#include "update/UpdateSession.h"

namespace nq480::cli {

class CommandOutput {
public:
    CommandOutput(std::string command, bool json);
    CommandOutput(const CommandOutput&) = delete;
    CommandOutput& operator=(const CommandOutput&) = delete;

    bool Json() const { return json_; }
    // The sink that writes a session's status lines to stdout, as text or as line events. With
    // a `module` (a command that updates several), a text line starts with its name and ": ",
    // and an event names it. It must not outlive the output. Safe from several threads.
    StatusSink StatusLines(std::string module = "");
    // Writes one event to stdout, naming `module` when given; nothing in text mode.
    void Event(const nlohmann::ordered_json& event, const std::string& module = "") const;
    // "nq480-flash: TEXT" on stderr; also the result's reason, or one of its warnings. A result
    // that is not a success gives the last error printed as its reason.
    void Problem(const std::string& text);
    // The result's reason, for an error that something else has printed.
    void Reason(const std::string& text) { reason_ = text; }
    void Warning(const std::string& text);
    void Note(const std::string& text) const;

    // Loads the flash file or update file `name` into the session, saying on stderr why it was
    // not loaded or what in it may surprise, each naming the file.
    bool LoadFlashFile(UpdateSession& session, const std::string& name, Progress& progress);

    // Ends the command with `code`: in JSON mode the result event, always the last, with the
    // outcome, the exit code, the seconds since the start, the reason and warnings, and
    // `details`. Returns `code`, or EXIT_FAILED when stdout could not be written (the reason
    // then goes to stderr).
    ExitCode Finish(ExitCode code, const std::string& outcome,
                    const nlohmann::ordered_json& details = nlohmann::ordered_json::object());
    // The forced stop (cli/ForcedStop.h) of this command, with `reason`; it holds the warnings
    // given so far. `reasonOnceCompleted` (when given) takes its place once the run completed.
    void PrepareForcedStop(const std::string& reason, const std::string& reasonOnceCompleted = "");

    double Seconds() const;

private:
    // `code`, or a failure when stdout could not be written, said on stderr.
    static ExitCode StdoutWritten(ExitCode code);

    const std::string command_;
    const bool json_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::string reason_;
    std::vector<std::string> warnings_;
};

// One event as the line that carries it.
std::string EventText(const nlohmann::ordered_json& event);

// Adds --json to `command`.
void AddJsonOption(CLI::App& command, bool& json);

// The result event, for a command line that asked for --json, of a command that could not end
// with one of its own: a command line that could not be parsed, a command that failed on an
// error it did not expect. `command` is the command named on the line, if any; `reason` has
// been printed.
void WriteResultWithout(const std::string& command, ExitCode code, const std::string& outcome,
                        const std::string& reason);

}  // namespace nq480::cli
