#pragma once
// Helpers shared by the core's tests: a captured status log, temporary files, hex dumps.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/StatusLog.h"

namespace nq480::test {

// Captures every status line while it lives, and puts the previous sink back afterwards.
class CapturedLog {
public:
    CapturedLog() : previous_(SetStatusSink([this](const std::string& line) { lines.push_back(line); })) {}
    ~CapturedLog() { SetStatusSink(previous_); }
    std::vector<std::string> lines;

private:
    StatusSink previous_;
};

// A folder of its own for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path path;
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const;
};

std::string ReadFile(const std::filesystem::path& path);

// An S1 record (with its line feed) that stores `data` at `address`, checksum included.
std::string S1Record(uint16_t address, std::span<const uint8_t> data);

// "F0 00 31 ..." for failure messages and byte tables.
std::string Hex(std::span<const uint8_t> bytes);
std::vector<uint8_t> Bytes(const std::string& hex);

}  // namespace nq480::test
