/*
 * Builds the System Exclusive requests and reads requests and replies back. A payload function
 * lays out a command and its data in seven-bit bytes, and framing adds the ID, length, checksum
 * and closing byte. Reading a request rebuilds the packet or payload from what was read and
 * compares the two, so the layout is stated once. Replies are a fixed seven bytes without a
 * checksum; their status is put into words or matched against the command it is to answer.
 */
#include "link/Packets.h"

#include <algorithm>

namespace nq480 {

// The status is the index, so the order must not change: 5 reads "Erased OK".
const std::array<std::string_view, 16> StatusMessages{
    "Wrong packet type",
    "This module is not compatible",
    "Correct module identified",
    "Transmission data error",
    "Erase failed",
    "Erased OK",
    "Program packet size wrong",
    "Incorrect memory address",
    "Programmed OK",
    "Program failed",
    "Verified OK",
    "Verify failed",
    "Programmed incorrectly",
    "Incorrect packet sent",
    "Memory already programmed",
    "Rebooting module...",
};

// Writes eight bytes more than the payload holds, so `out` needs that room, and returns the
// position after the closing byte. A payload over MAX_PAYLOAD is cut. For the payload 05 00 00 the
// length byte is 02, the sum 7 and the checksum 78; the ID and the fixed zero stay out of the sum.
uint8_t* FramePacketInto(std::span<const uint8_t> payload, uint8_t* out) {
    const auto n = static_cast<int>(std::min<size_t>(payload.size(), MAX_PAYLOAD));
    // Every request passes through here, and the export frames thousands at a time: one pass
    // copies and sums the payload, reading only the caller's bytes, with the one bound above in
    // place of a check per byte.
    *out++ = SYSEX_START;
    out = std::copy(MANUFACTURER_ID.begin(), MANUFACTURER_ID.end(), out);
    *out++ = 0x00;
    *out++ = static_cast<uint8_t>((n - 1) & 0x7F);
    // The sum starts at the unmasked length; only seven bits of its complement survive.
    auto sum = static_cast<unsigned>(n - 1);
    for (int i = 0; i < n; ++i) {
        const uint8_t byte = payload[i];
        sum += byte;
        *out++ = byte;
    }
    *out++ = static_cast<uint8_t>(~sum & 0x7F);
    *out++ = SYSEX_END;
    return out;
}

Packet FramePacket(std::span<const uint8_t> payload) {
    Packet packet;
    packet.count = static_cast<int>(FramePacketInto(payload, packet.bytes.data()) -
                                    packet.bytes.data());
    return packet;
}

Payload IdentifyPayload(std::string_view text) {
    Payload payload;
    payload.Append(IDENTIFY);
    // One place is kept for the command byte, so a long text is cut, not refused.
    for (char ch : text.substr(0, MAX_PAYLOAD - 1)) payload.Append(static_cast<uint8_t>(ch));
    return payload;
}

namespace {
Payload ShortCommand(Command command) {
    Payload payload;
    payload.Append(command);
    payload.Append(0x00);
    payload.Append(0x00);
    return payload;
}
}  // namespace

Payload ErasePayload() { return ShortCommand(ERASE); }
Payload RestartPayload() { return ShortCommand(RESTART); }

// Lowest group first, seven bits each, because data bytes inside a System Exclusive message must
// stay below 0x80. The last block's address 0x17FE0 becomes 60 7F 05. Bits above the 21st are
// dropped.
std::array<uint8_t, 3> PackAddress(int32_t address) {
    const auto a = static_cast<uint32_t>(address);
    return {static_cast<uint8_t>(a & 0x7F), static_cast<uint8_t>((a >> 7) & 0x7F),
            static_cast<uint8_t>((a >> 14) & 0x7F)};
}

// The low seven bits come first, then the top bit alone: 0xFF becomes 7F 01.
std::array<uint8_t, 2> PackDataByte(uint8_t byte) {
    return {static_cast<uint8_t>(byte & 0x7F), static_cast<uint8_t>(byte >> 7)};
}

Payload BlockPayload(Command command, int32_t address, const Block& block) {
    static_assert(BLOCK_PAYLOAD_SIZE <= MAX_PAYLOAD);
    Payload payload;
    uint8_t* out = payload.bytes.data();
    *out++ = command;
    const auto groups = PackAddress(address);
    out = std::copy(groups.begin(), groups.end(), out);
    for (const uint8_t byte : block) {
        const auto halves = PackDataByte(byte);
        *out++ = halves[0];
        *out++ = halves[1];
    }
    // Writing through the pointer does not move the count, so it is set here: one command byte,
    // three for the address and two for each of 32 data bytes make 68.
    payload.count = BLOCK_PAYLOAD_SIZE;
    return payload;
}

Unframed UnframePacket(std::span<const uint8_t> packet) {
    Unframed read;
    // Must come before the subtraction below, which would wrap for a packet shorter than its
    // overhead. At least one payload byte is required.
    if (packet.size() < PACKET_OVERHEAD + 1u || packet.size() > PACKET_BUFFER_SIZE) {
        read.fault = FrameFault::WrongSize;
        return read;
    }
    // A view into the caller's packet, not a copy: it is valid only as long as those bytes are.
    read.payload = packet.subspan(6, packet.size() - PACKET_OVERHEAD);
    // Framing the payload again is the one statement of the layout; where its bytes differ is
    // the fault.
    const Packet framed = FramePacket(read.payload);
    const auto differs = [&](size_t at) { return packet[at] != framed.bytes[at]; };
    const auto fault = [&](FrameFault what, size_t at) {
        read.fault = what;
        read.found = packet[at];
        read.expected = framed.bytes[at];
        return read;
    };
    // Checked from front to back, and the first difference is the one reported. The expected
    // length follows from the packet's size, so a lost payload byte shows as WrongLength before
    // the checksum is looked at.
    if (differs(1) || differs(2) || differs(3)) return fault(FrameFault::OtherManufacturer, 1);
    if (differs(4)) return fault(FrameFault::NotARequest, 4);
    if (differs(5)) return fault(FrameFault::WrongLength, 5);
    if (differs(packet.size() - 2)) return fault(FrameFault::WrongChecksum, packet.size() - 2);
    return read;
}

std::optional<BlockRequest> ReadBlockPayload(std::span<const uint8_t> payload) {
    if (payload.size() != static_cast<size_t>(BLOCK_PAYLOAD_SIZE)) return std::nullopt;
    BlockRequest request;
    // Reverses PackAddress: 60 7F 05 gives 0x60 + 0x3F80 + 0x14000 = 0x17FE0.
    request.address = payload[1] | payload[2] << 7 | payload[3] << 14;
    for (int i = 0; i < BLOCK_SIZE; ++i) {
        // The cast drops what exceeds eight bits: 7F 02 reads as 7F, which packs to 7F 00, and the
        // comparison below then rejects the payload.
        request.block[i] = static_cast<uint8_t>(payload[4 + 2 * i] | payload[5 + 2 * i] << 7);
    }
    // Packing what was read gives the same bytes only when no top half carried more than a bit.
    const Payload again =
        BlockPayload(static_cast<Command>(payload[0]), request.address, request.block);
    const auto repacked = again.View();
    if (!std::equal(payload.begin(), payload.end(), repacked.begin(), repacked.end()))
        return std::nullopt;
    return request;
}

// For F0 00 1F 2F 01 05 F7 the result is 5. The first and last byte are not tested here;
// ReceivedReplyStatus adds the test of the first.
std::optional<int8_t> ReplyStatusOf(std::span<const uint8_t> message) {
    // Bytes 0 and 6 are the SysEx framing; the module's replies carry no checksum to test.
    if (message.size() != 7) return std::nullopt;
    if (!std::equal(MODULE_ID.begin(), MODULE_ID.end(), message.begin() + 1)) return std::nullopt;
    if (message[4] != 0x01) return std::nullopt;
    return static_cast<int8_t>(message[5]);
}

std::optional<int8_t> ReceivedReplyStatus(std::span<const uint8_t> message) {
    if (message.empty() || message[0] != SYSEX_START) return std::nullopt;
    return ReplyStatusOf(message);
}

std::optional<std::string_view> StatusMessage(int status) {
    // A status byte of 0x80 or above arrives here as a negative number and has no text, while one
    // past the table gets the fixed text below.
    if (status < 0) return std::nullopt;
    if (status < static_cast<int>(StatusMessages.size())) return StatusMessages[status];
    return "Incorrect response from module";
}

bool CanAnswer(Command command, int status) {
    switch (status) {
        case STATUS_NOT_COMPATIBLE:
        case STATUS_IDENTIFIED:
            return command == IDENTIFY;
        case STATUS_ERASE_FAILED:
        case STATUS_ERASED:
            return command == ERASE;
        case STATUS_PROGRAMMED:
        case STATUS_PROGRAM_FAILED:
        case STATUS_ALREADY_PROGRAMMED:
            return command == PROGRAM_BLOCK;
        case STATUS_VERIFIED:
        case STATUS_VERIFY_FAILED:
            return command == VERIFY_BLOCK;
        // A module may find a block programmed incorrectly while writing it or comparing it.
        case STATUS_PROGRAMMED_INCORRECTLY:
            return command == PROGRAM_BLOCK || command == VERIFY_BLOCK;
        case STATUS_REBOOTING:
            return command == RESTART;
        // A status without a case above is tied to no command, so it is accepted as an answer to
        // any request.
        default:
            return true;
    }
}

}  // namespace nq480
