#pragma once
// RtMidi gathers a System Exclusive message until it sees the closing F7. A sender that breaks
// a message off without its F7 (a device reset mid-message, a cable pulled) leaves RtMidi
// gathering, and everything that arrives next is added to the fragment up to the F7 of the next
// complete message: "F0 7D 01" followed by the module's reply is delivered as the one message
// "F0 7D 01 F0 00 1F 2F 01 05 F7". ALSA and JACK alike.
#include <cstdint>
#include <span>

#include "link/MidiSystem.h"

namespace nq480 {

// Hands `handler` the messages the senders sent, in order, out of what the MIDI layer delivered
// as one. No System Exclusive message holds an F0 after its first byte, so every F0 starts a
// message of its own; a message delivered whole passes unchanged.
void ForEachSentMessage(std::span<const uint8_t> delivered, const MidiMessageHandler& handler);

}  // namespace nq480
