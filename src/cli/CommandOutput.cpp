#include "cli/CommandOutput.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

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

std::string Dump(const nlohmann::ordered_json& event) {
    // File names and texts need not be UTF-8; a JSON reader gets U+FFFD in place of a bad byte.
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What a forced stop writes, made beforehand: a signal handler may not allocate or format. The
// result event is cut where its exit code and its seconds go, known only at the stop.
struct ForcedStopText {
    std::chrono::steady_clock::time_point start;
    std::string reason;  // for stderr, with the line's end
    std::string head;    // empty in text mode
    std::string middle;
    std::string tail;  // with the line's end
};
// The text for a stop before the run completed, and the one for a stop after it: a second
// stop request while the restart request is out finds every block verified.
using ForcedStopTexts = std::array<ForcedStopText, 2>;
// The requests are heard from the start of main: new texts are made in the set that the handler
// does not read, then put in place at once.
ForcedStopTexts forcedStopSets[2];
std::atomic<int> forcedStopSet{0};
std::atomic<int> forcedStopChoice{0};

void PutInPlace(ForcedStopText beforeCompletion, ForcedStopText onceCompleted) {
    const int unused = 1 - forcedStopSet;
    forcedStopSets[unused] = {std::move(beforeCompletion), std::move(onceCompleted)};
    forcedStopChoice = 0;
    forcedStopSet = unused;
}
// Taken by whichever writes the result first, Finish or a forced stop: there is one result.
std::atomic<bool> resultTaken{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

ForcedStopText PreparedForcedStop(const std::string& command, bool json,
                                  std::chrono::steady_clock::time_point start,
                                  const std::vector<std::string>& warnings,
                                  const std::string& reason) {
    ForcedStopText text{start, "nq480-flash: " + reason + "\n", "", "", ""};
    if (!json) return text;
    nlohmann::ordered_json result{{"event", "result"}, {"command", command},
                                  {"outcome", "forced_stop"}, {"exit_code", 0}, {"seconds", 0},
                                  {"warnings", warnings}, {"reason", reason}};
    const std::string dumped = Dump(result);
    const size_t code = dumped.find("\"exit_code\":0") + std::strlen("\"exit_code\":");
    const size_t seconds = dumped.find("\"seconds\":0", code) + std::strlen("\"seconds\":");
    text.head = dumped.substr(0, code);
    text.middle = dumped.substr(code + 1, seconds - code - 1);
    text.tail = dumped.substr(seconds + 1) + "\n";
    return text;
}

// Writes the decimal digits of `value` backwards from `end`; returns where they begin.
char* Digits(char* end, long long value) {
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative) *--end = '-';
    return end;
}

void Write(platform::Stream stream, const char* text) {
    platform::WriteAtOnce(stream, text, std::strlen(text));
}

}  // namespace

CommandOutput::CommandOutput(std::string command, bool json)
    : command_(std::move(command)), json_(json) {
    resultTaken = false;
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
    if (module.empty()) return WriteLine(Dump(event));
    nlohmann::ordered_json named{{"event", event.at("event")}, {"module", module}};
    for (const auto& [key, value] : event.items()) {
        if (key != "event") named[key] = value;
    }
    WriteLine(Dump(named));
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
    if (resultTaken.exchange(true)) return code;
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
    resultTaken = false;
    PutInPlace(PreparedForcedStop(command_, json_, start_, warnings_, reason),
               PreparedForcedStop(command_, json_, start_, warnings_,
                                  reasonOnceCompleted.empty() ? reason : reasonOnceCompleted));
}

void CommandOutput::PrepareForcedStopBeforeTheCommand(bool json, const std::string& reason) {
    const ForcedStopText text =
        PreparedForcedStop("", json, std::chrono::steady_clock::now(), {}, reason);
    PutInPlace(text, text);
}

void CommandOutput::ForcedStopOnceCompleted() { forcedStopChoice = 1; }

bool CommandOutput::ForcedStop(int status) {
    // The result is being written already: the program ends on its own right after it.
    if (resultTaken.exchange(true)) return false;
    const ForcedStopText& forcedStop = forcedStopSets[forcedStopSet][forcedStopChoice];
    Write(platform::Stream::Err, forcedStop.reason.c_str());
    if (forcedStop.head.empty()) return true;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - forcedStop.start)
                             .count();
    char number[32];
    char* const end = number + sizeof number - 1;
    *end = '\0';
    Write(platform::Stream::Out, forcedStop.head.c_str());
    Write(platform::Stream::Out, Digits(end, status));
    Write(platform::Stream::Out, forcedStop.middle.c_str());
    // Seconds with three decimals: the milliseconds after a 1 that the point then takes over.
    char* const point = Digits(end, 1000 + elapsed % 1000);
    char* const whole = Digits(point, elapsed / 1000);
    *point = '.';
    Write(platform::Stream::Out, whole);
    Write(platform::Stream::Out, forcedStop.tail.c_str());
    return true;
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
