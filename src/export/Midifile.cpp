#include "export/Midifile.h"

#include <algorithm>
#include <array>

#include "link/Packets.h"
#include "platform/FileName.h"

namespace nq480 {
namespace {

constexpr std::array<uint8_t, 27> FILE_START{
    'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06,
    0x00, 0x00,  // format 0
    0x00, 0x01,  // one track
    0xE7, 0x28,  // 25 frames of 40 ticks a second: a tick is a millisecond
    'M', 'T', 'r', 'k', 0x00, 0x00, 0x00, 0x00,  // track length, filled in by Close
    0x00, 0xFF, 0x20, 0x01, 0x01,                 // MIDI channel prefix 1
};
constexpr std::array<uint8_t, 4> END_OF_TRACK{0x00, 0xFF, 0x2F, 0x00};
constexpr size_t TRACK_LENGTH_OFFSET = 18;
constexpr size_t TRACK_DATA_OFFSET = 22;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;
constexpr size_t MAX_VAR_LEN = 4;
constexpr size_t MAX_EVENT_SIZE = MAX_VAR_LEN + 1 + 1 + PACKET_BUFFER_SIZE;

// Puts the variable-length quantity of `value` at `out` and returns how many bytes it took.
size_t PutVarLen(uint32_t value, uint8_t* out) {
    value &= 0x0FFFFFFF;
    std::array<uint8_t, MAX_VAR_LEN> reversed;
    size_t count = 0;
    reversed[count++] = value & 0x7F;
    while ((value >>= 7) != 0) reversed[count++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    std::reverse_copy(reversed.begin(), reversed.begin() + count, out);
    return count;
}

}  // namespace

bool MIDIFILE::Open(const std::string& name) {
    if (!file_.Open(platform::PathFromUtf8(name))) return false;
    bytes_.assign(FILE_START.begin(), FILE_START.end());
    return true;
}

void MIDIFILE::WriteVarLen(uint32_t value) {
    std::array<uint8_t, MAX_VAR_LEN> bytes;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + PutVarLen(value, bytes.data()));
}

void MIDIFILE::WriteSysEx(uint32_t delta, std::span<const uint8_t> payload) {
    if (!IsOpen()) return;
    // A full image has thousands of events: each is built in place at the end of the file.
    const size_t start = bytes_.size();
    bytes_.resize(start + MAX_EVENT_SIZE);
    uint8_t* const event = bytes_.data() + start;
    uint8_t* packet = event + PutVarLen(delta, event);
    *packet++ = SYSEX_ESCAPE;
    // The packet's length comes first but is known only once it is framed; it takes one byte,
    // as a packet is shorter than 128 bytes.
    static_assert(PACKET_BUFFER_SIZE < 0x80);
    uint8_t* const end = FramePacketInto(payload, packet + 1);
    *packet = static_cast<uint8_t>(end - (packet + 1));
    bytes_.resize(static_cast<size_t>(end - bytes_.data()));
}

bool MIDIFILE::Close() {
    if (!IsOpen()) return false;
    bytes_.insert(bytes_.end(), END_OF_TRACK.begin(), END_OF_TRACK.end());
    const size_t length = bytes_.size() - TRACK_DATA_OFFSET;
    for (size_t i = 0; i < 4; ++i) {
        bytes_[TRACK_LENGTH_OFFSET + i] = static_cast<uint8_t>(length >> (8 * (3 - i)));
    }
    file_.Write(bytes_);
    bytes_.clear();
    return file_.Commit();
}

}  // namespace nq480
