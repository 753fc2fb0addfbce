#pragma once
// Writing the update of the loaded flash file to a file instead of sending it to the module:
// the packets the Program run sends, without replies or verify packets, timed by fixed delays.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/Progress.h"
#include "image/Srec.h"

namespace nq480 {

enum class ExportResult { Written, OpenFailed, WriteFailed };

// What Save as logs with a file loaded, before it asks where to write.
inline constexpr char SAVE_AS_LINE[] = "UH???";

// The message a front end shows for a failed export.
std::string_view ExportFailureText(ExportResult result);

using UpdateEventSink = std::function<void(uint32_t deltaMs, std::span<const uint8_t> payload)>;

// Hands every payload of the update to the sink, in order and with its delay: identify, erase,
// identify, one program block per non-blank block of `image` (advancing the bar), restart.
void WriteUpdateEvents(const Image& image, const UpdateEventSink& sink, Progress& progress);

// The update of `image` as a Standard MIDI File, for any player to play to the module. `name`
// is UTF-8. When the export fails and `problem` is given, it gets why, in words for the user.
ExportResult ExportMidiFile(const Image& image, const std::string& name, Progress& progress,
                            std::string* problem = nullptr);

// The same packets as a raw SysEx stream, for librarians and `amidi -s`.
ExportResult ExportSysExFile(const Image& image, const std::string& name, Progress& progress,
                             std::string* problem = nullptr);

}  // namespace nq480
