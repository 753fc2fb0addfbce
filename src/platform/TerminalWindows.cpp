#include "platform/Terminal.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

namespace nq480::platform {
namespace {

// The console's output code page before the program changed it; 0 while it is unchanged.
UINT codePageBefore = 0;

std::string Utf8FromWide(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

bool StderrIsEscapeTerminal() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) return false;
    // Consoles before Windows 10 have no such processing: they get no bar.
    return SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void UseUtf8Console() {
    const UINT before = GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    // The console is the user's and outlives the program: it gets its code page back.
    if (codePageBefore == 0) std::atexit(RestoreConsole);
    codePageBefore = before;
}

void RestoreConsole() {
    if (codePageBefore != 0) SetConsoleOutputCP(codePageBefore);
    codePageBefore = 0;
}

void WriteToParentConsole() {
    const auto unset = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    // Output sent to a file or a pipe by whoever started the program stays there.
    const bool out = unset(STD_OUTPUT_HANDLE);
    const bool error = unset(STD_ERROR_HANDLE);
    if ((!out && !error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (out) std::freopen("CONOUT$", "w", stdout);
    if (error) std::freopen("CONOUT$", "w", stderr);
    UseUtf8Console();
}

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i) texts_.push_back(Utf8FromWide(wide[i]));
    } else {
        texts_.assign(argv, argv + argc);
    }
    if (wide != nullptr) LocalFree(wide);
    PointAtTexts();
}

}  // namespace nq480::platform
