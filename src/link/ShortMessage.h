#pragma once
// A MIDI message other than System Exclusive: how many bytes it has, from its status byte, and
// how WinMM packs it into one word, status byte lowest, without its length.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nq480 {

constexpr size_t ShortMessageLength(uint8_t status) {
    if (status >= 0xF8) return 1;  // real-time
    switch (status & 0xF0) {
        case 0xC0:  // program change
        case 0xD0:
            return 2;  // channel pressure
        case 0xF0:
            return status == 0xF2 ? 3 : status == 0xF1 || status == 0xF3 ? 2 : 1;
        default:
            return 3;
    }
}

// Only the bytes the status byte implies; `message` is not empty.
constexpr uint32_t PackedShortMessage(std::span<const uint8_t> message) {
    uint32_t packed = 0;
    const size_t length = std::min(message.size(), ShortMessageLength(message.front()));
    for (size_t index = 0; index < length; ++index)
        packed |= static_cast<uint32_t>(message[index]) << (8 * index);
    return packed;
}

struct UnpackedShortMessage {
    std::array<uint8_t, 3> bytes{};
    size_t length = 0;
    std::span<const uint8_t> View() const { return std::span(bytes).first(length); }
};

constexpr UnpackedShortMessage UnpackShortMessage(uint32_t packed) {
    UnpackedShortMessage message;
    for (size_t index = 0; index < message.bytes.size(); ++index)
        message.bytes[index] = static_cast<uint8_t>(packed >> (8 * index));
    message.length = ShortMessageLength(message.bytes[0]);
    return message;
}

}  // namespace nq480
