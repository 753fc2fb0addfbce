// The platform layer as the programs use it: a child started with Unicode arguments, the
// simulator's wait for a stop signal, the command line's Ctrl-C.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/FileName.h"
#include "platform/UserSettingsKept.h"
#include "support/ChildProcess.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace nq480::platform {
namespace {

using namespace std::chrono_literals;
using test::Lines;
using test::ReadFile;
using test::TempDir;

// Beside the test program, in the folder the tests run in.
std::string ChildProgram() {
    return Utf8FromPath(std::filesystem::current_path() / NQ480_PLATFORM_CHILD);
}

// A full name is shown as the system writes one, whichever separators it was typed with: the
// log's "Opening" line and the stored last file name on Windows hold backslashes.
TEST(FullNameTest, WritesTheSystemsOwnSeparators) {
#ifdef _WIN32
    EXPECT_EQ(FullName("C:/flash files/./new.mot"), "C:\\flash files\\new.mot");
    EXPECT_EQ(FullName("C:\\flash files\\new.mot"), "C:\\flash files\\new.mot");
#else
    EXPECT_EQ(FullName("/flash files/./new.mot"), "/flash files/new.mot");
#endif
}

#ifdef _WIN32
// What a library writes into the registry while a key is kept goes again: the whole path when
// none of it was there, the values as they were when the key was.
TEST(UserSettingsKeptTest, PutsTheKeyBackAsItWas) {
    const std::wstring top = L"Software\\NQ480 platform test";
    const std::wstring path = top + L"\\Library\\State";
    RegDeleteTreeW(HKEY_CURRENT_USER, top.c_str());
    const auto write = [&](const wchar_t* name, const std::wstring& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    };
    const auto read = [&](const wchar_t* name) -> std::wstring {
        wchar_t text[64] = {};
        DWORD size = sizeof text;
        if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text,
                         &size) != ERROR_SUCCESS)
            return L"(none)";
        return text;
    };
    {
        const UserSettingsKept kept(path);
        write(L"history", L"C:\\a");
    }
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, top.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);

    write(L"lastVisited", L"C:\\mine");
    {
        const UserSettingsKept kept(path);
        write(L"lastVisited", L"C:\\other");
        write(L"history", L"C:\\b");
    }
    EXPECT_EQ(read(L"lastVisited"), L"C:\\mine");
    EXPECT_EQ(read(L"history"), L"(none)");
    RegDeleteTreeW(HKEY_CURRENT_USER, top.c_str());
}
#endif

class ChildProcessTest : public testing::Test {
protected:
    std::filesystem::path Out() const { return dir_.path / "out.txt"; }
    std::filesystem::path Err() const { return dir_.path / "err.txt"; }

    std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), ChildProgram());
        return std::make_unique<ChildProcess>(arguments, Out(), Err());
    }

    // True once the child's stdout holds `line`.
    bool AwaitLine(const std::string& line) const {
        for (int wait = 0; wait < 1000; ++wait) {
            for (const std::string& said : Lines(ReadFile(Out())))
                if (said == line) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    TempDir dir_;
};

TEST_F(ChildProcessTest, PassesArgumentsAsTheyAreAndCollectsOutputAndExitCode) {
    const std::vector<std::string> texts{"two words", "a \"quoted\" word", "ends in \\",
                                         "back\\\\slashes\\\"", "",
                                         test::Utf8Text(test::NON_ASCII_NAME)};
    std::vector<std::string> arguments{"echo", "7"};
    arguments.insert(arguments.end(), texts.begin(), texts.end());
    const auto child = Start(arguments);
    ASSERT_TRUE(child->Started());
    EXPECT_EQ(child->Wait(10s), 7);
    EXPECT_EQ(Lines(ReadFile(Out())), texts);
    EXPECT_EQ(Lines(ReadFile(Err())), std::vector<std::string>{"to stderr"});
}

TEST_F(ChildProcessTest, AProgramThatIsNotThereDoesNotStart) {
    const ChildProcess child({Utf8FromPath(dir_.path / "missing"), "echo", "0"}, Out(), Err());
    EXPECT_FALSE(child.Started());
}

TEST_F(ChildProcessTest, InterruptAndTerminateEndTheWaitForAStopSignal) {
    for (const auto stop : {&ChildProcess::Interrupt, &ChildProcess::Terminate}) {
        const auto child = Start({"wait-for-stop"});
        ASSERT_TRUE(AwaitLine("ready"));
        ((*child).*stop)();
        EXPECT_EQ(child->Wait(10s), 0);
        EXPECT_TRUE(AwaitLine("stopped")) << "the wait returns, the program goes on";
    }
}

TEST_F(ChildProcessTest, KillEndsAChildAtOnce) {
    const auto child = Start({"wait-for-stop"});
    ASSERT_TRUE(AwaitLine("ready"));
    child->Kill();
    EXPECT_EQ(child->Wait(10s), KILLED_EXIT_CODE);
    EXPECT_EQ(Lines(ReadFile(Out())), std::vector<std::string>{"ready"});
}

TEST_F(ChildProcessTest, TheFirstInterruptCallsTheProgramAndTheSecondEndsIt) {
    const auto child = Start({"stop-on-interrupt"});
    ASSERT_TRUE(AwaitLine("ready"));
    child->Interrupt();
    ASSERT_TRUE(AwaitLine("stop called"));
    EXPECT_EQ(ReadFile(Err()), "stop requested\n");
    EXPECT_FALSE(child->Wait(0ms).has_value()) << "the program decides when to end";
    child->Interrupt();
    const auto exitCode = child->Wait(10s);
    ASSERT_TRUE(exitCode.has_value()) << "a second interrupt ends it";
    EXPECT_NE(*exitCode, 3) << "it ended before its own end";
}

#if !defined(_WIN32)
// A closed pipe raises its signal at every write after it: one request, not many. The request
// that ends the program removes the files it was writing.
TEST_F(ChildProcessTest, AClosedPipeIsOneRequestAndTheEndRemovesTheFilesBeingWritten) {
    const auto written = dir_.Write("half-written", "12");
    const auto child = Start({"stop-on-interrupt", written.string()});
    ASSERT_TRUE(AwaitLine("ready"));
    child->Signal(SIGPIPE);
    ASSERT_TRUE(AwaitLine("stop called"));
    child->Signal(SIGPIPE);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(child->Wait(0ms).has_value()) << "the second closed pipe ended it";
    EXPECT_TRUE(std::filesystem::exists(written));
    child->Signal(SIGUSR1);
    EXPECT_EQ(child->Wait(10s), 128 + SIGUSR1);
    EXPECT_FALSE(std::filesystem::exists(written));
}
#endif

}  // namespace
}  // namespace nq480::platform
