#include "platform/StopRequest.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/Terminal.h"

namespace nq480::platform {
namespace {

void (*stopCall)() = nullptr;
bool (*forcedStopCall)(int) = nullptr;
const char* stopNotice = "";
std::atomic<bool> stopRequested{false};

// The system ends the process once the handler of a close, logoff or shutdown returns, and at
// the latest after about five seconds; waiting here gives the run that time to end cleanly.
// The program's own exit ends the wait sooner.
constexpr DWORD CLOSE_GRACE_MS = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // The second request goes on to the default handler, which quits at once.
    if (stopRequested.exchange(true)) {
        // The process ends without its normal exit.
        RestoreConsole();
        if (forcedStopCall && !forcedStopCall(static_cast<int>(STATUS_CONTROL_C_EXIT)))
            return TRUE;
        return FALSE;
    }
    stopCall();
    WriteAtOnce(Stream::Err, stopNotice, std::strlen(stopNotice));
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CLOSE_GRACE_MS);
    return TRUE;
}

}  // namespace

void WriteAtOnce(Stream stream, const char* text, std::size_t size) {
    const HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD written = 0;
    WriteFile(handle, text, static_cast<DWORD>(size), &written, nullptr);
}

StopOnInterrupt::StopOnInterrupt(void (*onStop)(), const char* notice, bool (*onForcedStop)(int)) {
    stopCall = onStop;
    forcedStopCall = onForcedStop;
    stopNotice = notice;
    stopRequested = false;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopOnInterrupt::~StopOnInterrupt() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

}  // namespace nq480::platform
