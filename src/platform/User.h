#pragma once
// Who the program runs as.

namespace nq480::platform {

// Whether the program runs as the POSIX superuser, whom file permissions do not bind. Never
// on Windows, where a read-only file binds administrators too.
bool RunsAsRoot();

}  // namespace nq480::platform
