#pragma once
// What a second stop request writes when it ends the program at once, made beforehand: a signal
// handler may not allocate or format. On stderr the reason; with --json, on stdout, the result
// event with the exit status and the seconds filled in at the stop. There is one result: a
// forced stop or the command's own Finish, whichever takes it first.
#include <chrono>
#include <string>
#include <vector>

namespace nq480::cli {

// The forced stop of `command` (started at `start`, with the warnings given so far): `reason`,
// and `reasonOnceCompleted` once ForcedStopOnceCompleted has been called.
void PrepareForcedStopText(const std::string& command, bool json,
                           std::chrono::steady_clock::time_point start,
                           const std::vector<std::string>& warnings, const std::string& reason,
                           const std::string& reasonOnceCompleted);
// The forced stop before any command has begun, naming no command.
void PrepareForcedStopBeforeTheCommand(bool json, const std::string& reason);
// The run has completed: a forced stop from here on gives the second reason. Lock-free.
void ForcedStopOnceCompleted();

// The result is open again, for the command that begins now.
void LeaveTheResultOpen();
// Takes the one result: true for the first caller only. Lock-free.
bool TakeTheResult();

// The platform's forced-stop call: writes what was prepared, with the exit status and the
// seconds since the start, and returns true; returns false, writing nothing, once the result has
// been taken, so that the program ends with that one. Safe in a signal handler.
bool WriteForcedStop(int status);

}  // namespace nq480::cli
