#include "platform/StopRequest.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace nq480::platform {
namespace {

void (*stopCall)() = nullptr;
const char* stopNotice = "";
std::atomic<bool> stopRequested{false};

// The system ends the process once the handler of a close, logoff or shutdown returns, and at
// the latest after about five seconds; waiting here gives the run that time to end cleanly.
// The program's own exit ends the wait sooner.
constexpr DWORD CLOSE_GRACE_MS = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // The second request goes on to the default handler, which quits at once.
    if (stopRequested.exchange(true)) return FALSE;
    stopCall();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), stopNotice, static_cast<DWORD>(std::strlen(stopNotice)),
              &written, nullptr);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CLOSE_GRACE_MS);
    return TRUE;
}

}  // namespace

StopOnInterrupt::StopOnInterrupt(void (*onStop)(), const char* notice) {
    stopCall = onStop;
    stopNotice = notice;
    stopRequested = false;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopOnInterrupt::~StopOnInterrupt() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

}  // namespace nq480::platform
