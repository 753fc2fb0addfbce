#include "cli/CommandOutput.h"

#include <cstdio>

#include "image/FlashFile.h"

namespace nq480::cli {
namespace {

void WriteLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

CommandOutput::CommandOutput(std::string command, bool json)
    : command_(std::move(command)), json_(json) {
    previousSink_ = SetStatusSink([this](const std::string& line) {
        if (json_) {
            Event({{"event", "line"}, {"text", line}});
        } else {
            WriteLine(line);
        }
    });
}

CommandOutput::~CommandOutput() { SetStatusSink(previousSink_); }

void CommandOutput::Event(const nlohmann::ordered_json& event) const {
    if (!json_) return;
    // File names and texts need not be UTF-8; a JSON reader gets U+FFFD in place of a bad byte.
    WriteLine(event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void CommandOutput::Problem(const std::string& text) {
    PrintError(text);
    reason_ = text;
}

void CommandOutput::Warning(const std::string& text) {
    PrintError("warning: " + text);
    warnings_.push_back(text);
}

void CommandOutput::Note(const std::string& text) const { PrintNote(text); }

bool CommandOutput::LoadFlashFile(const std::string& name, Progress& progress) {
    LoadReport report;
    const bool loaded = OpenFlashFile(name, progress, &report);
    if (!report.problem.empty()) Problem(name + ": " + report.problem);
    for (const std::string& warning : report.warnings) Warning(name + ": " + warning);
    return loaded;
}

double CommandOutput::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

ExitCode CommandOutput::Finish(ExitCode code, const std::string& outcome,
                               const nlohmann::ordered_json& details) {
    if (!json_) return code;
    nlohmann::ordered_json result{{"event", "result"},   {"command", command_},   {"outcome", outcome},
                          {"exit_code", code},   {"seconds", Seconds()},  {"warnings", warnings_}};
    if (!reason_.empty()) result["reason"] = reason_;
    result.update(details);
    Event(result);
    return code;
}

void AddJsonOption(CLI::App& command, bool& json) {
    command.add_flag("--json", json,
                     "write every event to stdout as one JSON object per line (see the README)");
}

}  // namespace nq480::cli
