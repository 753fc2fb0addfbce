#include "cli/CommandOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "cli/ForcedStop.h"
#include "export/FlashOrUpdateFile.h"
#include "platform/FileName.h"
#include "platform/StopRequest.h"

namespace nq480::cli {
namespace {

// Why stdout could not be written, from the first write that failed; empty while all went.
std::string stdoutFailure;

// The modules of one command write from threads of their own: a line is written whole.
std::mutex writing;

void WriteLine(const std::string& line) {
    const std::lock_guard lock(writing);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) == 0) return;
    const int failure = errno;
    if (stdoutFailure.empty()) stdoutFailure = std::strerror(failure);
    // Nobody reads the status lines any more (`program x.mot | head -1`): a stop request, as
    // its signal would be where it comes.
    if (failure == EPIPE) platform::StopOnInterrupt::RequestForAClosedPipe();
}

}  // namespace

std::string EventText(const nlohmann::ordered_json& event) {
    // File names and texts need not be UTF-8; a JSON reader gets U+FFFD in place of a bad byte.
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandOutput::CommandOutput(std::string command, bool json)
    : command_(std::move(command)), json_(json) {
    LeaveTheResultOpen();
}

StatusSink CommandOutput::StatusLines(std::string module) {
    return [this, module = std::move(module)](const std::string& line) {
        if (json_) {
            Event({{"event", "line"}, {"text", line}}, module);
        } else {
            WriteLine(module.empty() ? line : module + ": " + line);
        }
    };
}

void CommandOutput::Event(const nlohmann::ordered_json& event, const std::string& module) const {
    if (!json_) return;
    if (module.empty()) return WriteLine(EventText(event));
    nlohmann::ordered_json named{{"event", event.at("event")}, {"module", module}};
    for (const auto& [key, value] : event.items()) {
        if (key != "event") named[key] = value;
    }
    WriteLine(EventText(named));
}

void CommandOutput::Problem(const std::string& text) {
    PrintError(text);
    reason_ = text;
}

void CommandOutput::Warning(const std::string& text) {
    PrintWarning(text);
    warnings_.push_back(text);
}

void CommandOutput::Note(const std::string& text) const { PrintNote(text); }

bool CommandOutput::LoadFlashFile(UpdateSession& session, const std::string& name,
                                  Progress& progress) {
    LoadReport report;
    // The log names the file as the window's dialog does: in full.
    const bool loaded = OpenFlashOrUpdateFile(session.file, session.log, platform::FullName(name),
                                              progress, &report);
    if (!report.problem.empty()) Problem(name + ": " + report.problem);
    for (const std::string& warning : report.warnings) Warning(name + ": " + warning);
    return loaded;
}

double CommandOutput::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

ExitCode CommandOutput::Finish(ExitCode code, const std::string& outcome,
                               const nlohmann::ordered_json& details) {
    // A forced stop that has begun to write its result ends the program; this one stays unsaid.
    if (!TakeTheResult()) return code;
    if (!json_) return StdoutWritten(code);
    nlohmann::ordered_json result{{"event", "result"},   {"command", command_},   {"outcome", outcome},
                          {"exit_code", code},   {"seconds", Seconds()},  {"warnings", warnings_}};
    const std::string& reason = reason_.empty() ? LastPrintedError() : reason_;
    if (!reason.empty() && code != EXIT_DONE) result["reason"] = reason;
    result.update(details);
    Event(result);
    return StdoutWritten(code);
}

ExitCode CommandOutput::StdoutWritten(ExitCode code) {
    // What went out through printf is told by the stream's error flag.
    if (stdoutFailure.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        stdoutFailure = errno ? std::strerror(errno) : "the write failed";
    if (stdoutFailure.empty()) return code;
    // What a script reads is cut short: the command did not do its job, whatever else went well.
    PrintError("cannot write to standard output: " + stdoutFailure);
    return code == EXIT_DONE ? EXIT_FAILED : code;
}

void CommandOutput::PrepareForcedStop(const std::string& reason,
                                      const std::string& reasonOnceCompleted) {
    LeaveTheResultOpen();
    PrepareForcedStopText(command_, json_, start_, warnings_, reason,
                          reasonOnceCompleted.empty() ? reason : reasonOnceCompleted);
}

void WriteResultWithout(const std::string& command, ExitCode code, const std::string& outcome,
                        const std::string& reason) {
    CommandOutput output(command, true);
    output.Reason(reason);
    output.Finish(code, outcome);
}

void AddJsonOption(CLI::App& command, bool& json) {
    command.add_flag("--json", json,
                     "write every event to stdout as one JSON object per line (see the README)");
}

}  // namespace nq480::cli
