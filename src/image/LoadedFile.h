#pragma once
// The file an update works from: its image and its text. Each session owns one, so nothing of
// it is shared between updates in one process.
#include <optional>
#include <string>

#include "image/Srec.h"

namespace nq480 {

struct LoadedFile {
    // 0xFF means erased. Meaningful only while FileText holds a file.
    Image FlashImage{};

    // A flash file's text as the text-mode read delivered it, or the bytes of an update file
    // the image was rebuilt from; empty when no file is loaded. Only the load operations set
    // and clear it.
    std::optional<std::string> FileText;
};

}  // namespace nq480
