#pragma once
// The update protocol's bytes: request packets, their payloads, replies and status codes.
// The link sends these packets and the export writes them; both frame them here. The reader of
// update files takes them apart here too.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "image/Srec.h"

namespace nq480 {

constexpr int PACKET_BUFFER_SIZE = 120;
constexpr int PACKET_OVERHEAD = 8;  // F0, maker id, 00, length, checksum, F7
constexpr int MAX_PAYLOAD = PACKET_BUFFER_SIZE - PACKET_OVERHEAD;
constexpr int BLOCK_PAYLOAD_SIZE = 4 + 2 * BLOCK_SIZE;  // command, three address groups, pairs
constexpr uint8_t SYSEX_START = 0xF0;
constexpr uint8_t SYSEX_END = 0xF7;
constexpr std::array<uint8_t, 3> MANUFACTURER_ID{0x00, 0x31, 0x47};
constexpr std::array<uint8_t, 3> MODULE_ID{0x00, 0x1F, 0x2F};
constexpr std::string_view IDENTIFICATION_TEXT = "NQ480 V1.0";

enum Command : uint8_t {
    IDENTIFY = 0x00,
    ERASE = 0x01,
    PROGRAM_BLOCK = 0x02,
    VERIFY_BLOCK = 0x03,
    RESTART = 0x04,
};

// Reply status codes that tell how one command went: they mean success, tell a block differs,
// are treated specially by the programming pass, or can only answer that command.
constexpr int STATUS_NOT_COMPATIBLE = 1;
constexpr int STATUS_IDENTIFIED = 2;
constexpr int STATUS_ERASE_FAILED = 4;
constexpr int STATUS_ERASED = 5;
constexpr int STATUS_PROGRAMMED = 8;
constexpr int STATUS_PROGRAM_FAILED = 9;
constexpr int STATUS_VERIFIED = 10;
constexpr int STATUS_VERIFY_FAILED = 11;
constexpr int STATUS_PROGRAMMED_INCORRECTLY = 12;
constexpr int STATUS_ALREADY_PROGRAMMED = 14;
constexpr int STATUS_REBOOTING = 15;
constexpr int NO_REPLY = -1;

// A fixed-capacity byte string: packets are built without touching the heap.
template <int CAPACITY>
struct ByteString {
    std::array<uint8_t, CAPACITY> bytes{};
    int count = 0;

    void Append(uint8_t byte) {
        if (count < CAPACITY) bytes[count++] = byte;
    }
    std::span<const uint8_t> View() const { return {bytes.data(), static_cast<size_t>(count)}; }
};

using Payload = ByteString<MAX_PAYLOAD>;
using Packet = ByteString<PACKET_BUFFER_SIZE>;

// Frames a payload of 1 to MAX_PAYLOAD bytes into a request packet of payload + 8 bytes.
Packet FramePacket(std::span<const uint8_t> payload);
// The same bytes put at `out`, which has room for PACKET_BUFFER_SIZE; returns their end.
uint8_t* FramePacketInto(std::span<const uint8_t> payload, uint8_t* out);

// The identify payload: 00 and the text's characters, cut to what a packet can hold.
Payload IdentifyPayload(std::string_view text);
Payload ErasePayload();
Payload RestartPayload();
// Program and verify payloads differ only in their command byte.
Payload BlockPayload(Command command, int32_t address, const Block& block);

// MIDI data bytes carry 7 bits: an address goes as three groups, least significant first,
// and a data byte as its low 7 bits followed by its top bit.
std::array<uint8_t, 3> PackAddress(int32_t address);
std::array<uint8_t, 2> PackDataByte(uint8_t byte);

// What is wrong with a request packet read back from a file, in the order its bytes come.
enum class FrameFault {
    None,
    WrongSize,          // shorter than a frame around one payload byte, or longer than any packet
    OtherManufacturer,  // bytes 1 to 3 are not MANUFACTURER_ID
    NotARequest,        // byte 4 is not the 00 that every request carries
    WrongLength,        // the length byte is not the payload's length less one
    WrongChecksum,
};

struct Unframed {
    FrameFault fault = FrameFault::None;
    std::span<const uint8_t> payload;  // what lies between the length byte and the checksum
    uint8_t found = 0;                 // the length byte or checksum read, for those faults
    uint8_t expected = 0;              // and what framing the payload gives there
};

// Takes apart a packet that runs from F0 to F7 with only data bytes between: the payload, when
// framing it again gives the same bytes, else the first byte that differs.
Unframed UnframePacket(std::span<const uint8_t> packet);

struct BlockRequest {
    int32_t address = 0;
    Block block{};
};

// The address and data of a program or verify payload, when BlockPayload makes exactly these
// bytes of them: nothing for another size, or for a data byte whose top half is above 1.
std::optional<BlockRequest> ReadBlockPayload(std::span<const uint8_t> payload);

// The status of a received System Exclusive message when it is the module's reply, read as a
// signed byte; nothing when the message is not a reply.
std::optional<int8_t> ReplyStatusOf(std::span<const uint8_t> message);
// The same for any message as the MIDI system delivers it: the module replies in System
// Exclusive only, and RtMidi hands every other kind of message to the same handler, where
// seven bytes of another kind may look like a reply past their first.
std::optional<int8_t> ReceivedReplyStatus(std::span<const uint8_t> message);

extern const std::array<std::string_view, 16> StatusMessages;

// The log text for a status: nothing for a negative one (no reply; the link said why already).
std::optional<std::string_view> StatusMessage(int status);

// Whether a reply with `status` can be the answer to a request with `command`. The statuses that
// tell how one command went (identified, erased, programmed, verified, rebooting, and their
// failures) answer that command only; the others (a wrong packet, a transmission error, a bad
// size or address, "Programmed incorrectly" and codes past the table) may answer any request.
bool CanAnswer(Command command, int status);

}  // namespace nq480
