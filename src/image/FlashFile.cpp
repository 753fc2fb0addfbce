#include "image/FlashFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

#include "core/StatusLog.h"
#include "image/Srec.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"

namespace nq480 {
namespace {

constexpr char CTRL_Z = 0x1A;

// Reads the whole file. False when the read fails, including when there is no memory for it.
bool ReadWhole(const platform::InputFile& file, std::string& bytes) {
    try {
        bytes.resize(static_cast<std::size_t>(file.length));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.file.get()));
    return std::ferror(file.file.get()) == 0;
}

}  // namespace

void ApplyTextMode(std::string& bytes) {
    if (const auto end = bytes.find(CTRL_Z); end != std::string::npos) bytes.resize(end);
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
}

bool OpenFlashFile(const std::string& name, Progress& progress) {
    progress.SetPosition(0);

    // Only a regular file is a flash file: a folder opens on some systems and not on others, and
    // a named pipe or a device would hold the program until something wrote to it.
    auto file = platform::OpenRegularFileForReading(platform::PathFromUtf8(name));
    if (!file) {
        AddStatusLine("Unable to open file");
        return FileText.has_value();
    }

    FileText.reset();
    progress.SetMaximum(0);
    AddStatusLine("Opening " + name);

    std::string text;
    const bool read = ReadWhole(*file, text);
    file.reset();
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
