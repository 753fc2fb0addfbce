#include "platform/StopRequest.h"

#include <windows.h>

#include <atomic>

#include "platform/Terminal.h"

namespace nq480::platform {
namespace {

bool (*stopCall)() = nullptr;
bool (*forcedStopCall)(int) = nullptr;
std::atomic<bool> stopRequested{false};

// The system ends the process once the handler of a close, logoff or shutdown returns, and at
// the latest after about five seconds; waiting here gives the run that time to end cleanly.
// The program's own exit ends the wait sooner.
constexpr DWORD CLOSE_GRACE_MS = 4500;

// Whether the default handler is to end the process now: false when the program is ending on
// its own.
bool Forced() {
    // The process ends without its normal exit.
    RestoreConsole();
    return !forcedStopCall || forcedStopCall(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // The second request, and a first one not taken, go on to the default handler, which
    // quits at once.
    if (stopRequested.exchange(true) || !stopCall()) return Forced() ? FALSE : TRUE;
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

StopOnInterrupt::StopOnInterrupt(bool (*onStop)(), bool (*onForcedStop)(int)) {
    stopCall = onStop;
    forcedStopCall = onForcedStop;
    stopRequested = false;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopOnInterrupt::~StopOnInterrupt() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

void StopOnInterrupt::ForceTheStop() {
    if (stopRequested && Forced()) ExitProcess(STATUS_CONTROL_C_EXIT);
}

void StopOnInterrupt::RequestForAClosedPipe() {
    // Only the first write to a closed pipe is a request.
    if (stopRequested.exchange(true)) return;
    if (!stopCall() && Forced()) ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace nq480::platform
