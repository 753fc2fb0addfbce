#pragma once
// Loading a flash file: everything the Open command does once a file name has been chosen.
#include <string>
#include <string_view>

#include "core/Progress.h"

namespace nq480 {

// What a text-mode read delivers: carriage returns left out, and nothing from a Ctrl-Z on.
// Done here rather than by the C runtime so a file loads the same on every platform.
void ApplyTextMode(std::string& bytes);

// Reads, checks and reports the flash file `name` (UTF-8): logs the status lines, fills FlashImage and
// FileText, and sets the progress maximum to the number of non-blank blocks. Returns whether a
// file is loaded afterwards. A file that cannot be opened leaves the earlier file loaded.
bool OpenFlashFile(const std::string& name, Progress& progress);

}  // namespace nq480
