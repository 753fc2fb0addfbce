#pragma once
// Loading what the command line takes for a flash file: a flash file, or an update file (a
// Standard MIDI File or raw SysEx of the update's packets) told apart by its content.
#include <string>

#include "core/Progress.h"
#include "image/FlashFile.h"

namespace nq480 {

// As OpenFlashFile, with the same status lines for an update file: its image rebuilt from its
// program-block packets, "File is corrupted" when it is refused, and the reason in `report`.
bool OpenFlashOrUpdateFile(LoadedFile& file, const StatusLog& log, const std::string& name,
                           Progress& progress, LoadReport* report = nullptr);

}  // namespace nq480
