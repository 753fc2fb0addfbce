#pragma once
// Reading an update file back into the flash image: a Standard MIDI File of the update's System
// Exclusive events (F7 events as the export writes them, or F0 events as other tools write
// them) or raw SysEx, the packets back to back.
#include <cstdint>
#include <span>
#include <string>

#include "image/Srec.h"

namespace nq480 {

enum class UpdateFileKind { NotAnUpdateFile, MidiFile, SysEx };

// What a file's first bytes make it, whatever its name: "MThd" a Standard MIDI File, F0 raw
// SysEx; anything else is no update file (a flash file, for one).
UpdateFileKind UpdateFileKindOf(std::span<const uint8_t> bytes);

// Rebuilds `image` from the program-block packets of an update file: erased, with each block's
// 32 bytes at its address. False when the file is not an update we can take for one; `refusal`
// then says why, naming the event (its number, counted from 1, and its byte offset) where
// there is one, and `image` holds what was read up to there.
bool ReadUpdateFile(std::span<const uint8_t> bytes, Image& image, std::string& refusal);

}  // namespace nq480
