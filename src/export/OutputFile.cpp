#include "export/OutputFile.h"

namespace nq480 {
namespace {

bool IsWritableDestination(const std::filesystem::path& destination) {
    std::error_code error;
    const auto status = std::filesystem::status(destination, error);
    if (!std::filesystem::exists(status)) return true;
    if (!std::filesystem::is_regular_file(status)) return false;
    // Replacing by rename would get past a read-only file; refuse it as opening it would.
    return (status.permissions() & std::filesystem::perms::owner_write) !=
           std::filesystem::perms::none;
}

}  // namespace

bool OutputFile::Open(const std::filesystem::path& destination) {
    Discard();
    if (!IsWritableDestination(destination)) return false;
    // "x" never reuses an existing name, so a leftover or a foreign file is not overwritten.
    for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
        auto name = destination;
        name += ".part" + (attempt ? std::to_string(attempt) : std::string());
        file_ = std::fopen(name.string().c_str(), "wbx");
        if (file_ != nullptr) temporary_ = name;
    }
    if (file_ == nullptr) return false;
    destination_ = destination;
    failed_ = false;
    return true;
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    if (file_ == nullptr || failed_) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
}

long OutputFile::Length() {
    if (file_ == nullptr || failed_) return -1;
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_END) != 0) {
        failed_ = true;
        return -1;
    }
    return std::ftell(file_);
}

void OutputFile::WriteAt(long offset, std::span<const uint8_t> bytes) {
    if (file_ == nullptr || failed_) return;
    if (std::fseek(file_, offset, SEEK_SET) != 0) {
        failed_ = true;
        return;
    }
    Write(bytes);
}

bool OutputFile::Commit() {
    if (file_ == nullptr) return false;
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    std::error_code error;
    if (failed_ || !flushed || !closed) {
        std::filesystem::remove(temporary_, error);
        return false;
    }
    std::filesystem::rename(temporary_, destination_, error);
    if (error) {
        std::filesystem::remove(temporary_, error);
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    std::error_code error;
    std::filesystem::remove(temporary_, error);
}

}  // namespace nq480
