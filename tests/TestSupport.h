#pragma once
// Helpers shared by the core's tests: a captured status log, temporary files, hex dumps.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/StatusLog.h"

namespace nq480::test {

// A status log that keeps its lines.
class CapturedLog : public StatusLog {
public:
    CapturedLog() : StatusLog([this](const std::string& line) { lines.push_back(line); }) {}
    std::vector<std::string> lines;
};

// Keeps the lines of a log it does not own (a session's) while it lives, and puts that log's
// sink back afterwards.
class CapturedLines {
public:
    explicit CapturedLines(StatusLog& log)
        : log_(log),
          previous_(log.SetSink([this](const std::string& line) { lines.push_back(line); })) {}
    ~CapturedLines() { log_.SetSink(std::move(previous_)); }
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;
    std::vector<std::string> lines;

private:
    StatusLog& log_;
    StatusSink previous_;
};

// A folder of its own for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path path;
    std::filesystem::path Write(const std::filesystem::path& name, const std::string& bytes) const;
};

std::string ReadFile(const std::filesystem::path& path);

// A file name as a user under C:\Users\José\ may have one: letters beyond ASCII and beyond
// any one ANSI code page. Spelt as char8_t, so it reaches the file system without passing
// through the program's own conversions.
inline constexpr std::u8string_view NON_ASCII_NAME = u8"Jos\u00E9 \u00DC\u03A9\u65E5";
// The same name as the UTF-8 text that the front ends hand to the core.
inline std::string Utf8Text(std::u8string_view text) { return {text.begin(), text.end()}; }
// The lines of a text, without their line ends (a program's text output on Windows ends its
// lines in CR LF).
std::vector<std::string> Lines(const std::string& text);

// An S1 record (with its line feed) that stores `data` at `address`, checksum included.
std::string S1Record(uint16_t address, std::span<const uint8_t> data);

// "F0 00 31 ..." for failure messages and byte tables.
std::string Hex(std::span<const uint8_t> bytes);
std::vector<uint8_t> Bytes(const std::string& hex);

}  // namespace nq480::test
