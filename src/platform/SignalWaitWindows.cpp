#include "platform/SignalWait.h"

#include <windows.h>

namespace nq480::platform {
namespace {

HANDLE stopEvent = nullptr;

// The system ends the process once the handler of a close, logoff or shutdown returns, and at
// the latest after about five seconds; waiting here gives the service that time to finish.
// The program's own exit ends the wait sooner.
constexpr DWORD CLOSE_GRACE_MS = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    SetEvent(stopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CLOSE_GRACE_MS);
    return TRUE;
}

}  // namespace

void HoldStopSignals() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStopSignal() { WaitForSingleObject(stopEvent, INFINITE); }

}  // namespace nq480::platform
