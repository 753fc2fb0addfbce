#pragma once
// Where a command's output goes. stdout carries exactly the status lines, or with --json one
// JSON object per line for every event (the schema is in the README); stderr carries what is
// said for people in either mode: reasons, warnings, traces and summaries.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "core/Progress.h"
#include "core/StatusLog.h"

namespace nq480::cli {

class CommandOutput {
public:
    // Sends the status lines to stdout, as text or as line events, while it lives.
    CommandOutput(std::string command, bool json);
    ~CommandOutput();
    CommandOutput(const CommandOutput&) = delete;
    CommandOutput& operator=(const CommandOutput&) = delete;

    bool Json() const { return json_; }
    // Writes one event to stdout; nothing in text mode.
    void Event(const nlohmann::ordered_json& event) const;
    // "nq480-flash: TEXT" on stderr; also the result's reason, or one of its warnings.
    void Problem(const std::string& text);
    void Warning(const std::string& text);
    void Note(const std::string& text) const;

    // Loads the flash file or update file `name`, saying on stderr why it was not loaded or what
    // in it may surprise, each naming the file.
    bool LoadFlashFile(const std::string& name, Progress& progress);

    // Ends the command with `code`: in JSON mode the result event, always the last, with the
    // outcome, the exit code, the seconds since the start, the reason and warnings, and
    // `details`. Returns `code`.
    ExitCode Finish(ExitCode code, const std::string& outcome,
                    const nlohmann::ordered_json& details = nlohmann::ordered_json::object());

    double Seconds() const;

private:
    const std::string command_;
    const bool json_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::string reason_;
    std::vector<std::string> warnings_;
    StatusSink previousSink_;
};

// Adds --json to `command`.
void AddJsonOption(CLI::App& command, bool& json);

}  // namespace nq480::cli
