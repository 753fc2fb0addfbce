#pragma once
// How a long-running service learns that it should stop: SIGINT and SIGTERM on POSIX systems;
// Ctrl-C, Ctrl-Break and closing the console on Windows. They are held back and handed to a
// thread that waits for them, so stopping is an ordinary call rather than work inside a
// signal handler.

namespace nq480::platform {

// Call first thing in main, before any other thread starts, so every thread holds them back.
void HoldStopSignals();

// Blocks until a stop signal came.
void WaitForStopSignal();

}  // namespace nq480::platform
