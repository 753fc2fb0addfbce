/*
 * Loads a file whose kind is decided by its content: bytes that are no update file go to the
 * flash-file loader, the others are rebuilt into an image here. The byte loader is handed to
 * OpenFileWith as a callback, so both kinds are opened the same way.
 */
#include "export/FlashOrUpdateFile.h"

#include <span>

#include "core/StatusLog.h"
#include "export/UpdateFileReader.h"
#include "image/LoadedFile.h"
#include "image/SrecDiagnosis.h"

namespace nq480 {

namespace {

bool LoadFlashOrUpdateFileBytes(LoadedFile& file, const StatusLog& log, std::string bytes,
                                Progress& progress, LoadReport& said) {
    // An update file is binary: it is read as it is, never in text mode.
    const std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
    if (UpdateFileKindOf(content) == UpdateFileKind::NotAnUpdateFile) {
        return LoadFlashFileBytes(file, log, std::move(bytes), progress, said);
    }
    if (!ReadUpdateFile(content, file.FlashImage, said.problem)) {
        log.AddStatusLine("File is corrupted");
        return false;
    }
    // An image found empty still loads; it only adds a warning.
    if (const auto empty = DescribeEmptyImage(file.FlashImage)) said.warnings.push_back(*empty);
    // `content` looks into `bytes`, so they are moved away only after the image is read.
    AcceptLoadedFile(file, log, std::move(bytes), progress);
    return true;
}

}  // namespace

bool OpenFlashOrUpdateFile(LoadedFile& file, const StatusLog& log, const std::string& name,
                           Progress& progress, LoadReport* report) {
    return OpenFileWith(file, log, name, progress, report, &LoadFlashOrUpdateFileBytes);
}

}  // namespace nq480
