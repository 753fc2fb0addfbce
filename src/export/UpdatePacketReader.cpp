/*
 * Splits a stream of bytes into packets and rebuilds the flash image from those that program a
 * block. Take collects bytes from F0 to F7 in packet_, TakePacket then checks the frame and the
 * command, and TakeProgramBlock writes the data into the caller's image. An empty packet_ is what
 * marks the gap between packets. The caller calls Take for each byte in file order, stops at the
 * first false, and calls End once the bytes run out. The image is written as packets arrive, so a
 * refusal leaves the blocks taken before it in place.
 */
#include "export/UpdatePacketReader.h"

#include <algorithm>
#include <cstdio>

#include "link/Packets.h"

namespace nq480 {
namespace {

constexpr uint8_t LAST_DATA_BYTE = 0x7F;

std::string HexBytes(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes) text += (text.empty() ? "" : " ") + HexByte(byte);
    return text;
}

std::string BlockAddress(int32_t address) {
    char text[16];
    // Pads to at least six digits, so 0x1A20 shows as 0x001A20; even eight digits with prefix and
    // terminator take 11 of the 16 characters.
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(address));
    return text;
}

bool SameBytes(std::span<const uint8_t> payload, const Payload& made) {
    const auto expected = made.View();
    // Given both ends of both ranges, std::equal also compares the lengths, so a right payload
    // with an extra byte after it does not match.
    return std::equal(payload.begin(), payload.end(), expected.begin(), expected.end());
}

// The commands a packet of a form no update holds may carry, named for the reason.
const char* CommandName(uint8_t command) {
    switch (command) {
        case ERASE: return "an erase";
        case VERIFY_BLOCK: return "a verify-block";
        case RESTART: return "a restart";
        // Null tells TakePacket to show the command's number instead of a name.
        default: return nullptr;
    }
}

}  // namespace

std::string HexByte(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

std::string PrintableText(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    return text;
}

std::string DescribePlace(const EventPlace& event) {
    return "event " + std::to_string(event.number) + " at byte " + std::to_string(event.offset) +
           ": ";
}

UpdatePacketReader::UpdatePacketReader(Image& image, std::string& refusal)
    : image_(image), refusal_(refusal), blockEvent_(FLASH_SIZE / BLOCK_SIZE, 0) {
    // Done before the first byte arrives, so a block that no packet programs reads as erased, not
    // as data of an earlier file.
    image_.fill(ERASED_BYTE);
    packet_.reserve(PACKET_BUFFER_SIZE);
}

bool UpdatePacketReader::Refuse(const EventPlace& event, const std::string& why) {
    refusal_ = DescribePlace(event) + why;
    return false;
}

bool UpdatePacketReader::Take(uint8_t byte, const EventPlace& event) {
    if (packet_.empty()) {
        if (byte != SYSEX_START) {
            return Refuse(event, "byte " + HexByte(byte) +
                                     " outside a packet, where the next packet should start "
                                     "with F0");
        }
        // Kept for the whole packet: when its bytes come from several events, later refusals name
        // the event that held its F0.
        packetEvent_ = event;
        packet_.push_back(byte);
        return true;
    }
    // Tested ahead of the general check below, which would also catch F0 but could not say that
    // the closing F7 is missing.
    if (byte == SYSEX_START) {
        return Refuse(packetEvent_, "the packet has no F7: another starts (F0) before it ends");
    }
    if (byte > LAST_DATA_BYTE && byte != SYSEX_END) {
        return Refuse(packetEvent_, "byte " + HexByte(byte) +
                                        " inside the packet, where only data bytes (00 to 7F) "
                                        "and the closing F7 belong");
    }
    // Tested before the byte is added, so packet_ never outgrows the space reserved for it; the
    // closing F7 counts towards the limit.
    if (packet_.size() == PACKET_BUFFER_SIZE) {
        return Refuse(packetEvent_, "a packet longer than " + std::to_string(PACKET_BUFFER_SIZE) +
                                        " bytes, the longest request there is");
    }
    packet_.push_back(byte);
    if (byte != SYSEX_END) return true;
    const bool taken = TakePacket();
    // TakePacket works on packet_, so it can be emptied only afterwards. Without this the next
    // packet's F0 would be refused as standing inside this one.
    packet_.clear();
    return taken;
}

bool UpdatePacketReader::TakePacket() {
    ++packets_;
    const EventPlace& event = packetEvent_;
    const Unframed read = UnframePacket(packet_);
    switch (read.fault) {
        case FrameFault::WrongSize:
            return Refuse(event, "a packet of " + std::to_string(packet_.size()) +
                                     " bytes, too short for a request (" +
                                     std::to_string(PACKET_OVERHEAD + 1) + " at least)");
        case FrameFault::OtherManufacturer:
            return Refuse(event, "a packet for another maker's device: its identifier is " +
                                     HexBytes(std::span(packet_).subspan(1, 3)) + ", not " +
                                     HexBytes(MANUFACTURER_ID));
        case FrameFault::NotARequest:
            return Refuse(event, "a packet that is no request to the module: its fifth byte is " +
                                     HexByte(read.found) + ", not " + HexByte(read.expected));
        case FrameFault::WrongLength:
            return Refuse(event, "length byte " + HexByte(read.found) + " does not match the " +
                                     std::to_string(read.payload.size()) +
                                     " payload bytes, which give " + HexByte(read.expected));
        case FrameFault::WrongChecksum:
            return Refuse(event, "checksum " + HexByte(read.found) +
                                     " does not match the packet, whose bytes give " +
                                     HexByte(read.expected));
        case FrameFault::None: break;
    }

    const std::span<const uint8_t> payload = read.payload;
    // Needs at least one payload byte, the minimum that the WrongSize refusal states.
    const uint8_t command = payload[0];
    // Identify, erase and restart must match, byte for byte, the payload built here for the same
    // request. An erase or restart that differs leaves the switch and is refused below, together
    // with verify-block and unknown commands.
    switch (command) {
        case IDENTIFY:
            if (SameBytes(payload, IdentifyPayload(IDENTIFICATION_TEXT))) return true;
            return Refuse(event, "an identify packet for another module: \"" +
                                     PrintableText(payload.subspan(1)) + "\", not \"" +
                                     std::string(IDENTIFICATION_TEXT) + "\"");
        case PROGRAM_BLOCK: return TakeProgramBlock(payload);
        case ERASE:
            if (SameBytes(payload, ErasePayload())) return true;
            break;
        case RESTART:
            if (SameBytes(payload, RestartPayload())) return true;
            break;
        default: break;
    }
    const std::string kind = CommandName(command) ? std::string(CommandName(command)) + " packet"
                                                  : "a packet with command " + HexByte(command);
    // Keeps the reason short: a payload of 12 bytes is shown as its first 8 and " ...".
    const size_t shown = std::min<size_t>(payload.size(), 8);
    return Refuse(event, kind + " (payload " + HexBytes(payload.first(shown)) +
                             (payload.size() > shown ? " ..." : "") +
                             ") of a form no update holds: an update holds identify, erase, "
                             "program-block and restart packets only");
}

bool UpdatePacketReader::TakeProgramBlock(std::span<const uint8_t> payload) {
    const EventPlace& event = packetEvent_;
    if (payload.size() != static_cast<size_t>(BLOCK_PAYLOAD_SIZE)) {
        return Refuse(event, "a program-block packet of " + std::to_string(payload.size()) +
                                 " payload bytes, not " + std::to_string(BLOCK_PAYLOAD_SIZE));
    }
    const auto request = ReadBlockPayload(payload);
    if (!request) {
        return Refuse(event, "a program-block packet with a data byte whose top half is above 1, "
                             "which no byte gives");
    }
    const int32_t address = request->address;
    if (address >= FLASH_SIZE) {
        return Refuse(event, "a program-block packet for address " + BlockAddress(address) +
                                 ", outside the " + std::to_string(FLASH_SIZE) + "-byte flash");
    }
    // Blocks start at multiples of 32: 0x40 is taken, while 0x30 is refused because 48 % 32 leaves
    // 16.
    if (address % BLOCK_SIZE != 0) {
        return Refuse(event, "a program-block packet for address " + BlockAddress(address) +
                                 ", which is not a multiple of " + std::to_string(BLOCK_SIZE));
    }
    // The address checks must come first, since the address now becomes a position in the image
    // and an index into blockEvent_: 0x40 / 32 is slot 2.
    const auto at = image_.begin() + address;
    // A reference, so the assignment below marks the block in the table. Zero can mean "not
    // programmed yet" because events are counted from 1.
    int& first = blockEvent_[static_cast<size_t>(address / BLOCK_SIZE)];
    if (first != 0) {
        // The same block twice is harmless when it carries the same bytes; with other bytes
        // there is no telling which the update meant.
        if (std::equal(request->block.begin(), request->block.end(), at)) return true;
        return Refuse(event, "a second program-block packet for block " + BlockAddress(address) +
                                 ", with other data than event " + std::to_string(first) + "'s");
    }
    first = event.number;
    std::copy(request->block.begin(), request->block.end(), at);
    return true;
}

bool UpdatePacketReader::End() {
    // Checked before the packet count, so a file that breaks off in its first packet is told so,
    // rather than that it holds none.
    if (!packet_.empty()) {
        return Refuse(packetEvent_, "the file ends inside this packet, before its F7");
    }
    // An update without a program-block packet is the export of an image without blocks: it
    // is taken, as that image's flash file is.
    if (packets_ > 0) return true;
    // A MIDI file whose tracks hold nothing but meta events ends up here.
    refusal_ = "the file holds no packet of an update";
    return false;
}

}  // namespace nq480
