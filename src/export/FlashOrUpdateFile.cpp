#include "export/FlashOrUpdateFile.h"

#include <span>

#include "core/StatusLog.h"
#include "export/UpdateFileReader.h"
#include "image/Srec.h"
#include "image/SrecDiagnosis.h"

namespace nq480 {

namespace {

bool LoadFlashOrUpdateFileBytes(std::string bytes, Progress& progress, LoadReport& said) {
    // An update file is binary: it is read as it is, never in text mode.
    const std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
    if (UpdateFileKindOf(content) == UpdateFileKind::NotAnUpdateFile) {
        return LoadFlashFileBytes(std::move(bytes), progress, said);
    }
    if (!ReadUpdateFile(content, FlashImage, said.problem)) {
        AddStatusLine("File is corrupted");
        return false;
    }
    if (const auto empty = DescribeEmptyImage()) said.warnings.push_back(*empty);
    AcceptLoadedFile(std::move(bytes), progress);
    return true;
}

}  // namespace

bool OpenFlashOrUpdateFile(const std::string& name, Progress& progress, LoadReport* report) {
    return OpenFileWith(name, progress, report, &LoadFlashOrUpdateFileBytes);
}

}  // namespace nq480
