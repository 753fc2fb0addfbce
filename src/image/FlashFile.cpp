/*
 * Loads a file into a LoadedFile, logging status lines and collecting reasons for the user on the
 * way. OpenFileWith opens the file, unloads the earlier one, checks the size and reads the bytes,
 * then hands them to a loader function. For a flash file that is LoadFlashFileBytes, which cleans
 * the text, parses it into the image and ends in AcceptLoadedFile. FileText is set in that last
 * step, so it stays empty whenever a step after the opening fails.
 */
#include "image/FlashFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

#include "image/Srec.h"
#include "image/SrecDiagnosis.h"
#include "platform/FileName.h"
#include "platform/FileProblem.h"
#include "platform/FileSystem.h"

namespace nq480 {
namespace {

constexpr char CTRL_Z = 0x1A;

using platform::SystemReason;

// Reads the whole file. False when the read fails, including when there is no memory for it;
// `reason` then says why.
bool ReadWhole(const platform::InputFile& file, std::string& bytes, std::string& reason) {
    try {
        bytes.resize(static_cast<std::size_t>(file.length));
    } catch (const std::bad_alloc&) {
        reason = "not enough memory for " + std::to_string(file.length) + " bytes";
        return false;
    } catch (const std::length_error&) {
        reason = "not enough memory for " + std::to_string(file.length) + " bytes";
        return false;
    }
    // Cleared so that a failed read that sets no errno is not explained by an older error.
    errno = 0;
    // Cuts the string to what fread delivered, so a short read leaves no zero bytes at the end.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.file.get()));
    if (std::ferror(file.file.get()) == 0) return true;
    reason = errno ? SystemReason(errno) : "the read failed";
    return false;
}

}  // namespace

void ApplyTextMode(std::string& bytes) {
    if (const auto end = bytes.find(CTRL_Z); end != std::string::npos) bytes.resize(end);
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
}

bool LoadFlashFileBytes(LoadedFile& file, const StatusLog& log, std::string text,
                        Progress& progress, LoadReport& said) {
    // Both facts are taken before ApplyTextMode changes the text, because the messages below speak
    // of the file as it was on disk.
    const RawFacts raw = FactsOf(text);
    const std::size_t length = text.size();
    ApplyTextMode(text);
    if (text.empty()) {
        said.problem = length == 0 ? "the file is empty"
                                   : "nothing is left of its " + std::to_string(length) +
                                         " bytes once carriage returns and everything from "
                                         "the first Ctrl-Z on are left out";
        log.AddStatusLine("File read error");
        return false;
    }

    SrecReport reading;
    // The parser erases and fills FlashImage as it goes, so after a refusal the image holds a
    // partial result. FileText is still empty then, which marks it as not to be used.
    if (ParseSRecords(text.c_str(), file.FlashImage, &reading) == 0) {
        said.problem = DescribeRefusal(text, reading, raw);
        log.AddStatusLine("File is corrupted");
        return false;
    }
    // Must run before the text is moved away in the next step.
    said.warnings = DescribeSurprises(text, reading, raw, file.FlashImage);
    AcceptLoadedFile(file, log, std::move(text), progress);
    return true;
}

void AcceptLoadedFile(LoadedFile& file, const StatusLog& log, std::string contents,
                      Progress& progress) {
    file.FileText = std::move(contents);
    // Adds one per non-blank block to the maximum already there, so the caller must have set it to
    // 0, as OpenFileWith does: three such blocks give 3.
    const auto CountBlockStep = [&progress](int32_t, const Block&) {
        progress.SetMaximum(progress.Maximum() + 1);
    };
    ForEachBlock(file.FlashImage, CountBlockStep);
    log.AddStatusLine("File is OK");
    log.AddStatusLine("Ready to upload to module");
}

bool OpenFileWith(LoadedFile& loaded, const StatusLog& log, const std::string& name,
                  Progress& progress, LoadReport* report, FileBytesLoader load) {
    LoadReport unused;
    LoadReport& said = report ? *report : unused;
    said = {};
    progress.SetPosition(0);

    // Only a regular file is a flash file: a folder opens on some systems and not on others, and
    // a named pipe or a device would hold the program until something wrote to it.
    errno = 0;
    const std::filesystem::path path = platform::PathFromUtf8(name);
    auto file = platform::OpenRegularFileForReading(path);
    if (!file) {
        // Nothing that could change errno may come between the attempt to open and this call.
        said.problem = platform::WhyNotOpened(path, errno);
        log.AddStatusLine("Unable to open file");
        // True here means the earlier file is still loaded, not that this one was; `said.problem`
        // tells the two apart.
        return loaded.FileText.has_value();
    }

    // From here on the earlier file is given up, whatever becomes of the new one.
    loaded.FileText.reset();
    progress.SetMaximum(0);
    log.AddStatusLine("Opening " + name);
    if (static_cast<std::uintmax_t>(file->length) > MAX_FLASH_FILE_BYTES) {
        said.problem = "the file is " + std::to_string(file->length) + " bytes, more than the " +
                       std::to_string(MAX_FLASH_FILE_BYTES) + " (64 MB) a flash or update file "
                       "may have";
        log.AddStatusLine("File read error");
        return false;
    }
    std::string bytes;
    if (!ReadWhole(*file, bytes, said.problem)) {
        log.AddStatusLine("File read error");
        return false;
    }
    file.reset();
    return load(loaded, log, std::move(bytes), progress, said);
}

bool OpenFlashFile(LoadedFile& file, const StatusLog& log, const std::string& name,
                   Progress& progress, LoadReport* report) {
    return OpenFileWith(file, log, name, progress, report, &LoadFlashFileBytes);
}

}  // namespace nq480
