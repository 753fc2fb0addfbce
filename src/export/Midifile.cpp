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
constexpr long TRACK_LENGTH_OFFSET = 18;
constexpr long TRACK_DATA_OFFSET = 22;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;
constexpr size_t MAX_VAR_LEN = 4;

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
    file_.Write(FILE_START);
    return true;
}

void MIDIFILE::WriteVarLen(uint32_t value) {
    std::array<uint8_t, MAX_VAR_LEN> bytes;
    file_.Write(std::span(bytes.data(), PutVarLen(value, bytes.data())));
}

void MIDIFILE::WriteSysEx(uint32_t delta, std::span<const uint8_t> payload) {
    if (!IsOpen()) return;
    const Packet packet = FramePacket(payload);
    // The whole event goes to the file in one write: a full image has thousands of them.
    std::array<uint8_t, MAX_VAR_LEN + 1 + MAX_VAR_LEN + PACKET_BUFFER_SIZE> event;
    uint8_t* out = event.data();
    out += PutVarLen(delta, out);
    *out++ = SYSEX_ESCAPE;
    out += PutVarLen(static_cast<uint32_t>(packet.count), out);
    out = std::copy_n(packet.bytes.data(), packet.count, out);
    file_.Write(std::span(event.data(), out));
}

bool MIDIFILE::Close() {
    if (!IsOpen()) return false;
    file_.Write(END_OF_TRACK);
    const long length = file_.Length() - TRACK_DATA_OFFSET;
    const std::array<uint8_t, 4> trackLength{
        static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
        static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    file_.WriteAt(TRACK_LENGTH_OFFSET, trackLength);
    return file_.Commit();
}

}  // namespace nq480
