/*
 * Helpers for the tests: a temporary directory that lives as long as its object, whole-file
 * reading, and conversions between bytes and text. Hex and Bytes are each other's inverse, so
 * expected messages can be written as readable hex.
 */
#include "TestSupport.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace nq480::test {

TempDir::TempDir() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() / ("nq480-test-" + std::to_string(random()));
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    // The overload that takes an error code reports a failed removal there and does not throw for
    // it, which matters in a destructor.
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

std::filesystem::path TempDir::Write(const std::filesystem::path& name, const std::string& bytes) const {
    const auto file = path / name;
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string S1Record(uint16_t address, std::span<const uint8_t> data) {
    // The count includes two address bytes and the checksum, so four data bytes give 07. It has to
    // fit one byte, which limits the data to 252 bytes.
    std::vector<uint8_t> body{static_cast<uint8_t>(data.size() + 3), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address)};
    body.insert(body.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : body) sum += b;
    body.push_back(static_cast<uint8_t>(~sum));
    std::string record = "S1";
    char digits[3];
    for (uint8_t b : body) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        record += digits;
    }
    return record + "\n";
}

std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    // Room for two digits, the space and the terminating zero.
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        text += digits;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    std::istringstream in(hex);
    unsigned value;
    while (in >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

}  // namespace nq480::test
