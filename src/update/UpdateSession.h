#pragma once
// What one update needs, owned by the front end that runs it. Nothing of it is process-wide, so
// one process may hold a session per module, and tests start each from a fresh one.
#include "image/LoadedFile.h"

namespace nq480 {

struct UpdateSession {
    // The flash or update file the runs and exports work from (its FlashImage and FileText).
    LoadedFile file;
};

}  // namespace nq480
