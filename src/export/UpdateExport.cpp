/*
 * Turns an image into the packet sequence of an update and writes it as a MIDI file or as raw
 * SysEx. WriteUpdateEvents fixes the order and hands each payload with its delay to a sink; the
 * two exporters differ in that sink and in the file behind it.
 */
#include "export/UpdateExport.h"

#include "export/Midifile.h"
#include "export/OutputFile.h"
#include "image/Srec.h"
#include "link/Packets.h"
#include "platform/FileName.h"

namespace nq480 {
namespace {

// Delays that stand in for the module's replies: long enough for each command to complete.
constexpr uint32_t FIRST_DELAY_MS = 0;
constexpr uint32_t ERASE_DELAY_MS = 100;
constexpr uint32_t AFTER_ERASE_DELAY_MS = 500;
constexpr uint32_t BLOCK_DELAY_MS = 80;
constexpr uint32_t RESTART_DELAY_MS = 100;

// `problem` may be null when the caller wants only the result.
ExportResult Told(ExportResult result, const std::string& why, std::string* problem) {
    if (problem) *problem = why;
    return result;
}

}  // namespace

std::string_view ExportFailureText(ExportResult result) {
    switch (result) {
        case ExportResult::OpenFailed: return "Unable to open file";
        case ExportResult::WriteFailed: return "Unable to write file";
        case ExportResult::Written: break;
    }
    return "";
}

// Each delay runs before its own event: with ten blocks, erase goes at 100 ms, the second identify
// at 600, the blocks from 680 to 1400 and restart at 1500. A sink must use the payload before it
// returns, as most are temporaries.
void WriteUpdateEvents(const Image& image, const UpdateEventSink& sink, Progress& progress) {
    const Payload identify = IdentifyPayload(IDENTIFICATION_TEXT);
    sink(FIRST_DELAY_MS, identify.View());
    sink(ERASE_DELAY_MS, ErasePayload().View());
    sink(AFTER_ERASE_DELAY_MS, identify.View());
    const auto ExportBlockStep = [&](int32_t address, const Block& block) {
        sink(BLOCK_DELAY_MS, BlockPayload(PROGRAM_BLOCK, address, block).View());
        progress.Advance();
    };
    ForEachBlock(image, ExportBlockStep);
    sink(RESTART_DELAY_MS, RestartPayload().View());
}

ExportResult ExportMidiFile(const Image& image, const std::string& name, Progress& progress,
                            std::string* problem) {
    progress.SetPosition(0);
    MIDIFILE file;
    if (!file.Open(name)) return Told(ExportResult::OpenFailed, file.Problem(), problem);
    progress.SetPosition(0);
    WriteUpdateEvents(
        image, [&file](uint32_t delta, std::span<const uint8_t> payload) {
            file.WriteSysEx(delta, payload);
        },
        progress);
    // Closed here and not left to the destructor, which would drop the result.
    if (file.Close()) return ExportResult::Written;
    return Told(ExportResult::WriteFailed, file.Problem(), problem);
}

ExportResult ExportSysExFile(const Image& image, const std::string& name, Progress& progress,
                             std::string* problem) {
    progress.SetPosition(0);
    OutputFile file;
    if (!file.Open(platform::PathFromUtf8(name))) {
        return Told(ExportResult::OpenFailed, file.Problem(), problem);
    }
    WriteUpdateEvents(
        image, [&file](uint32_t, std::span<const uint8_t> payload) {
            // Raw SysEx has no place for timing, so the delay is dropped.
            file.Write(FramePacket(payload).View());
        },
        progress);
    // The sink returns nothing, so a write that failed earlier shows up here.
    if (file.Commit()) return ExportResult::Written;
    return Told(ExportResult::WriteFailed, file.Problem(), problem);
}

}  // namespace nq480
