/*
 * Cuts a delivered run before each F0 past its first byte and hands the pieces on in order; empty
 * input calls nothing.
 */
#include "link/JoinedSysEx.h"

#include <algorithm>

#include "link/Packets.h"

namespace nq480 {

void ForEachSentMessage(std::span<const uint8_t> delivered, const MidiMessageHandler& handler) {
    auto begin = delivered.begin();
    while (begin != delivered.end()) {
        const auto end = std::find(begin + 1, delivered.end(), SYSEX_START);
        handler(std::span<const uint8_t>(begin, end));
        begin = end;
    }
}

}  // namespace nq480
