// The command line's progress bar on a terminal (a pseudo-terminal here): what a person sees
// once the bar, the status lines and our lines on stderr have been drawn over each other.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/TerminalProgress.h"
#include "core/StatusLog.h"

namespace nq480::cli {
namespace {

// The lines a terminal shows for `bytes`: "\r" goes back to the line's start, "\033[K" erases
// from there to its end, "\n" starts the next line.
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines{""};
    size_t column = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string& line = lines.back();
        if (bytes.compare(at, 3, "\033[K") == 0) {
            line.resize(column);
            at += 2;
        } else if (bytes[at] == '\r') {
            column = 0;
        } else if (bytes[at] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = bytes[at];
            } else {
                line += bytes[at];
            }
            ++column;
        }
    }
    return lines;
}

// Runs `steps` on a bar of 4 blocks with stderr on a pseudo-terminal, status lines written
// there too, and returns what the terminal shows while the bar still lives.
std::vector<std::string> OnATerminal(const std::function<void(TerminalProgress& bar, const StatusLog& log)>& steps) {
    int terminal = -1;
    int program = -1;
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&terminal, &program, nullptr, &raw, nullptr), 0);
    std::fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    dup2(program, STDERR_FILENO);
    StatusLog log([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    std::string bytes;
    {
        TerminalProgress bar(log);
        bar.SetMaximum(4);
        steps(bar, log);
        std::fflush(stderr);
        // What the program wrote is waiting on the terminal's side at once.
        pollfd waiting{terminal, POLLIN, 0};
        char buffer[4096];
        while (poll(&waiting, 1, 200) > 0) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
    }
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(program);
    close(terminal);
    return Screen(bytes);
}

std::string Bar(int done, int total) {
    const int filled = done * 30 / total;
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(30 - filled), '-') + "] " +
           std::to_string(done) + "/" + std::to_string(total) + " blocks";
}

struct Case {
    const char* name;
    std::function<void(TerminalProgress& bar, const StatusLog& log)> steps;
    std::vector<std::string> screen;  // a line that ends in '*' is matched up to it
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TerminalProgressTest : public testing::TestWithParam<Case> {};

TEST_P(TerminalProgressTest, EndsItsLineBeforeAnyOtherLine) {
    const Case& c = GetParam();
    const std::vector<std::string> screen = OnATerminal(c.steps);
    ASSERT_EQ(screen.size(), c.screen.size()) << testing::PrintToString(screen);
    for (size_t at = 0; at < screen.size(); ++at) {
        const std::string& wanted = c.screen[at];
        if (wanted.ends_with('*')) {
            EXPECT_EQ(screen[at].substr(0, wanted.size() - 1), wanted.substr(0, wanted.size() - 1));
        } else {
            EXPECT_EQ(screen[at], wanted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalProgressTest,
    testing::Values(
        // A block fails, the run recovers and ends: no line follows the bar on its line, and the
        // bar is not drawn again under the recovery's lines or after the end.
        Case{"FailedRunRecovers",
             [](TerminalProgress& bar, const StatusLog& log) {
                 bar.SetPosition(1);
                 bar.SetPosition(2);
                 PrintError("block 0x000040, 3 of 4: no reply twice");
                 log.AddStatusLine("Programming aborted");
                 log.AddStatusLine("Attempting to recover..");
                 log.AddStatusLine("Rebooting module...");
                 PrintWarning("the module did not answer its restart");
                 PrintNote("2 blocks, 900 bytes sent");
             },
             {"nq480-flash: block 0x000040, 3 of 4: no reply twice", "Programming aborted",
              "Attempting to recover..", "Rebooting module...",
              "nq480-flash: warning: the module did not answer its restart",
              "nq480-flash: 2 blocks, 900 bytes sent", ""}},
        // Lines during a pass take the bar's place; the next block draws it below them.
        Case{"LinesDuringAPass",
             [](TerminalProgress& bar, const StatusLog& log) {
                 bar.SetPosition(1);
                 PrintNote("a note");
                 bar.SetPosition(2);
                 log.AddStatusLine("Verify failed");
                 bar.SetPosition(3);
             },
             {"nq480-flash: a note", "Verify failed", Bar(3, 4) + "*"}},
        // A completed run: the full bar gives way to the lines after it, and stays away.
        Case{"CompletedRun",
             [](TerminalProgress& bar, const StatusLog& log) {
                 for (int done = 1; done <= 4; ++done) bar.SetPosition(done);
                 log.AddStatusLine("Programming completed successfully");
                 log.AddStatusLine("Rebooting module...");
                 PrintNote("the module was restarted");
             },
             {"Programming completed successfully", "Rebooting module...",
              "nq480-flash: the module was restarted", ""}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nq480::cli
