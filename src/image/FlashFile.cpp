#include "image/FlashFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>

#include "core/StatusLog.h"
#include "image/Srec.h"

namespace nq480 {
namespace {

constexpr char CTRL_Z = 0x1A;

// Reads the whole file. False when the read fails, including when there is no memory for it.
bool ReadWhole(std::ifstream& file, std::string& bytes) {
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length < 0) return false;
    file.seekg(0, std::ios::beg);
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    file.read(bytes.data(), length);
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return !file.bad();
}

}  // namespace

void ApplyTextMode(std::string& bytes) {
    if (const auto end = bytes.find(CTRL_Z); end != std::string::npos) bytes.resize(end);
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
}

bool OpenFlashFile(const std::string& name, Progress& progress) {
    progress.SetPosition(0);

    // A folder opens for reading on some systems and not on others; refuse it everywhere alike.
    std::error_code error;
    const std::filesystem::path path(name);
    std::ifstream file;
    if (!std::filesystem::is_directory(path, error)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        AddStatusLine("Unable to open file");
        return FileText.has_value();
    }

    FileText.reset();
    progress.SetMaximum(0);
    AddStatusLine("Opening " + name);

    std::string text;
    const bool read = ReadWhole(file, text);
    file.close();
    if (read) ApplyTextMode(text);
    if (!read || text.empty()) {
        AddStatusLine("File read error");
        return false;
    }

    if (ParseSRecords(text.c_str()) == 0) {
        AddStatusLine("File is corrupted");
        return false;
    }
    FileText = std::move(text);

    const auto CountBlockStep = [&progress](int32_t, const Block&) {
        progress.SetMaximum(progress.Maximum() + 1);
    };
    ForEachBlock(CountBlockStep);
    AddStatusLine("File is OK");
    AddStatusLine("Ready to upload to module");
    return true;
}

}  // namespace nq480
