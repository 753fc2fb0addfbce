#pragma once
// Loading a flash file: everything the Open command does once a file name has been chosen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Progress.h"
#include "core/StatusLog.h"
#include "image/LoadedFile.h"

namespace nq480 {

// The largest flash or update file that is read. A full image as S-records is under 300 KB and
// as an update file under 250 KB, so this is generous; a larger file is refused from its size
// before it is read, rather than costing its size in memory and time.
constexpr std::uintmax_t MAX_FLASH_FILE_BYTES = 64 * 1024 * 1024;

// What a text-mode read delivers: carriage returns left out, and nothing from a Ctrl-Z on.
// Done here rather than by the C runtime so a file loads the same on every platform.
void ApplyTextMode(std::string& bytes);

// What a front end that can say more than the status lines tells the user about one load.
struct LoadReport {
    std::string problem;                // why the file was not loaded; empty when it was
    std::vector<std::string> warnings;  // what in a loaded file the user would not expect
};

// Reads, checks and reports the flash file `name` (UTF-8) into `file`: logs the status lines to
// `log`, fills its FlashImage and FileText, and sets the progress maximum to the number of
// non-blank blocks. Returns whether a file is loaded afterwards. A file that cannot be opened
// leaves the earlier file loaded; one past MAX_FLASH_FILE_BYTES is not read ("File read
// error"). `report`, when given, is filled as well.
bool OpenFlashFile(LoadedFile& file, const StatusLog& log, const std::string& name,
                   Progress& progress, LoadReport* report = nullptr);

// The steps of that load, for a loader that also takes files of other kinds.

// Takes the bytes of a file that opened and was read, once "Opening NAME" is logged and the
// earlier file unloaded: logs the rest, fills `said` and returns whether the file is loaded.
using FileBytesLoader = bool (*)(LoadedFile& file, const StatusLog& log, std::string bytes,
                                 Progress& progress, LoadReport& said);

// The load of OpenFlashFile with `load` in place of the flash file's step.
bool OpenFileWith(LoadedFile& file, const StatusLog& log, const std::string& name,
                  Progress& progress, LoadReport* report, FileBytesLoader load);

// The flash file's step: the text-mode read and the S-record reader.
bool LoadFlashFileBytes(LoadedFile& file, const StatusLog& log, std::string bytes,
                        Progress& progress, LoadReport& said);

// Makes `contents` the text of `file` once its FlashImage holds the image: sets the bar's
// maximum to its non-blank blocks and logs "File is OK" and "Ready to upload to module".
void AcceptLoadedFile(LoadedFile& file, const StatusLog& log, std::string contents,
                      Progress& progress);

}  // namespace nq480
