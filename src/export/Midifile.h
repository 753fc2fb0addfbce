#pragma once
// A Standard MIDI File of System Exclusive events: format 0, one track, one tick per
// millisecond, each event an update packet in the F7 (escape) form. The file is built in memory
// (a full update is about 240 KB) and written in one piece when it is closed.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "export/OutputFile.h"

namespace nq480 {

class MIDIFILE {
public:
    MIDIFILE() = default;
    MIDIFILE(const MIDIFILE&) = delete;
    MIDIFILE& operator=(const MIDIFILE&) = delete;
    ~MIDIFILE() { Close(); }

    // Starts the file: header chunk, track header with a length to fill in, channel prefix.
    // False when the file `name` (UTF-8) cannot be created; nothing is written then.
    bool Open(const std::string& name);
    bool IsOpen() const { return file_.IsOpen(); }

    // Frames the payload into a request packet and writes it as an event `delta` ms after the
    // previous one. Does nothing when closed.
    void WriteSysEx(uint32_t delta, std::span<const uint8_t> payload);

    // The format's variable-length quantity: 7 bits a byte, most significant first, at most
    // four bytes (values up to 0x0FFFFFFF; higher bits are dropped).
    void WriteVarLen(uint32_t value);

    // Ends the track, fills in its length and puts the file in place. True when the complete
    // file is there; false when any write failed, and then no file is left behind.
    bool Close();

    // Why Open or Close failed, in words for the user.
    const std::string& Problem() const { return file_.Problem(); }

private:
    OutputFile file_;
    std::vector<uint8_t> bytes_;  // the whole file so far, its track length not yet filled in
};

}  // namespace nq480
