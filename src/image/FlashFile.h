#pragma once
// Loading a flash file: everything the Open command does once a file name has been chosen.
#include <string>
#include <string_view>
#include <vector>

#include "core/Progress.h"

namespace nq480 {

// What a text-mode read delivers: carriage returns left out, and nothing from a Ctrl-Z on.
// Done here rather than by the C runtime so a file loads the same on every platform.
void ApplyTextMode(std::string& bytes);

// What a front end that can say more than the status lines tells the user about one load.
struct LoadReport {
    std::string problem;                // why the file was not loaded; empty when it was
    std::vector<std::string> warnings;  // what in a loaded file the user would not expect
};

// Reads, checks and reports the flash file `name` (UTF-8): logs the status lines, fills FlashImage and
// FileText, and sets the progress maximum to the number of non-blank blocks. Returns whether a
// file is loaded afterwards. A file that cannot be opened leaves the earlier file loaded.
// `report`, when given, is filled as well.
bool OpenFlashFile(const std::string& name, Progress& progress, LoadReport* report = nullptr);

}  // namespace nq480
