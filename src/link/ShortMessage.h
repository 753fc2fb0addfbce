#pragma once
// How many bytes a MIDI message other than System Exclusive has, from its status byte. WinMM
// takes and hands over such a message packed in one word, without its length.
#include <cstddef>
#include <cstdint>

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

}  // namespace nq480
