/*
 * Starts a program through CreateProcessW with its standard handles on NUL and two files, and
 * stops or awaits it through the process handle. A null hProcess means that the start failed, and
 * the other methods then do nothing. The process and thread handles stay open until the
 * destructor, so the process can be waited for and its id is not reused meanwhile.
 */
#include "support/ChildProcess.h"

#include <windows.h>

#include <cstdlib>

#include "platform/FileName.h"

namespace nq480::platform {
namespace {

std::wstring Wide(const std::string& utf8) {
    return PathFromUtf8(utf8).wstring();
}

// One argument as the C runtime's command-line parser reads it back: in quotes, with the
// backslashes before a quote doubled and each quote escaped.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Doubles the run of backslashes and adds one for the quote itself: one backslash
            // before a quote becomes three.
            quoted.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            // Backslashes before an ordinary character are literal and stay as they are.
            quoted.append(backslashes, L'\\');
            backslashes = 0;
        }
        if (c != L'\\') quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE InheritableFile(const std::wstring& name, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable, without which the child could not use it as a standard
    // handle.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct ChildProcess::Handle {
    PROCESS_INFORMATION process{};
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& out,
                           const std::filesystem::path& err)
    : handle_(std::make_unique<Handle>()) {
    // Must be writable, because CreateProcessW may change the command line in place.
    std::wstring commandLine;
    for (const std::string& arg : argv) commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(arg));

    const HANDLE input = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE output = InheritableFile(out.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE error = InheritableFile(err.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // A group of its own, so a Ctrl-Break sent to it reaches it alone.
    if (!CreateProcessW(Wide(argv.at(0)).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &handle_->process)) {
        // Keeps hProcess null, which is how Started tells a failed start.
        handle_->process = {};
    }
    // The child has inherited its own handles by now, so closing these does not cut off its
    // output.
    for (const HANDLE file : {input, output, error})
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

ChildProcess::~ChildProcess() {
    if (Started() && !exitCode_) {
        Kill();
        Wait(std::chrono::seconds(5));
    }
    if (Started()) {
        CloseHandle(handle_->process.hProcess);
        CloseHandle(handle_->process.hThread);
    }
}

bool ChildProcess::Started() const { return handle_->process.hProcess != nullptr; }

void ChildProcess::Interrupt() {
    // The process id doubles as the group id, since the process was created as the root of a new
    // group. Ctrl-C is disabled for such a group, so Ctrl-Break is sent.
    if (Started() && !exitCode_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, handle_->process.dwProcessId);
}

void ChildProcess::Terminate() { Interrupt(); }

void ChildProcess::HangUp() { Interrupt(); }

void ChildProcess::Kill() {
    if (Started() && !exitCode_) TerminateProcess(handle_->process.hProcess, KILLED_EXIT_CODE);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (!Started() || exitCode_) return exitCode_;
    // A timeout leaves exitCode_ unset, so Wait can be called again.
    if (WaitForSingleObject(handle_->process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle_->process.hProcess, &code);
    exitCode_ = static_cast<int>(code);
    return exitCode_;
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

void SetEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

// Windows has no limit on the size of a process's files.
std::optional<int> RunWithFileSizeLimit(std::uintmax_t, const std::function<int()>&) {
    return std::nullopt;
}

}  // namespace nq480::platform
