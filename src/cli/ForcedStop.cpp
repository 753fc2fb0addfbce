#include "cli/ForcedStop.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "cli/CommandOutput.h"
#include "platform/StopRequest.h"

namespace nq480::cli {
namespace {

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
    const std::string dumped = EventText(result);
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

void PrepareForcedStopText(const std::string& command, bool json,
                           std::chrono::steady_clock::time_point start,
                           const std::vector<std::string>& warnings, const std::string& reason,
                           const std::string& reasonOnceCompleted) {
    PutInPlace(PreparedForcedStop(command, json, start, warnings, reason),
               PreparedForcedStop(command, json, start, warnings, reasonOnceCompleted));
}

void PrepareForcedStopBeforeTheCommand(bool json, const std::string& reason) {
    const ForcedStopText text =
        PreparedForcedStop("", json, std::chrono::steady_clock::now(), {}, reason);
    PutInPlace(text, text);
}

void ForcedStopOnceCompleted() { forcedStopChoice = 1; }

void LeaveTheResultOpen() { resultTaken = false; }

bool TakeTheResult() { return !resultTaken.exchange(true); }

bool WriteForcedStop(int status) {
    // The result is being written already: the program ends on its own right after it.
    if (!TakeTheResult()) return false;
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

}  // namespace nq480::cli
