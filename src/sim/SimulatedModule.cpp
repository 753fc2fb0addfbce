#include "sim/SimulatedModule.h"

#include <algorithm>

namespace nq480 {
namespace {

// Statuses only the module sends; the programmer's side knows the success codes, the one that
// tells a block differs and "not compatible" from Packets.
constexpr int STATUS_WRONG_PACKET_TYPE = 0;
constexpr int STATUS_TRANSMISSION_ERROR = 3;
constexpr int STATUS_PACKET_SIZE_WRONG = 6;
constexpr int STATUS_BAD_ADDRESS = 7;

// Other traffic a real MIDI network carries: active sensing, clock, a message one byte too long,
// and reply-sized messages from another maker and of another kind. None of them is a reply.
// Status 3 inside them would fail any command that took one for its reply.
const std::vector<std::vector<uint8_t>> NOISE_BEFORE{
    {0xFE},
    {0xF0, 0x00, 0x1F, 0x2F, 0x01, 0x03, 0x00, 0xF7},
};
const std::vector<std::vector<uint8_t>> NOISE_AFTER{
    {0xF0, 0x00, 0x1F, 0x2E, 0x01, 0x03, 0xF7},
    {0xF0, 0x00, 0x1F, 0x2F, 0x00, 0x03, 0xF7},
    {0xF8},
};

// The start of a message from another device that broke it off (reset, cable pulled): no F7.
const std::vector<uint8_t> FRAGMENT{0xF0, 0x7D, 0x01};

bool AddressedToModule(std::span<const uint8_t> message) {
    return message.size() >= 4 && message[0] == 0xF0 &&
           std::equal(MANUFACTURER_ID.begin(), MANUFACTURER_ID.end(), message.begin() + 1);
}

std::vector<uint8_t> Reply(int status) {
    return {0xF0, MODULE_ID[0], MODULE_ID[1], MODULE_ID[2], 0x01, static_cast<uint8_t>(status),
            0xF7};
}

int32_t BlockAddress(std::span<const uint8_t> payload) {
    return payload[1] | payload[2] << 7 | payload[3] << 14;
}

Block BlockData(std::span<const uint8_t> payload) {
    Block block;
    for (int i = 0; i < BLOCK_SIZE; ++i) {
        // The high half carries one bit; anything above it is not data.
        block[i] =
            static_cast<uint8_t>((payload[4 + 2 * i] & 0x7F) | (payload[5 + 2 * i] & 1) << 7);
    }
    return block;
}

}  // namespace

SimulatedModule::SimulatedModule(ModuleFaults faults) : faults_(std::move(faults)) {
    flash_.fill(ERASED_BYTE);
}

std::vector<TimedMessage> SimulatedModule::Receive(std::span<const uint8_t> message,
                                                   Clock::time_point sentAt) {
    // Every message occupies the wire, acknowledgements included, so it is counted first.
    const auto arrived = std::max(sentAt, inboundFreeAt_) + WireTime(message.size());
    if (faults_.dinWire) inboundFreeAt_ = arrived;

    if (!AddressedToModule(message)) return {};
    ++requests_;
    if (faults_.silent || (faults_.goneAfter > 0 && requests_ > faults_.goneAfter)) return {};
    const int status = Answer(message);
    if (faults_.dropEveryNth > 0 && requests_ % faults_.dropEveryNth == 0) return {};

    auto readyAt = arrived + faults_.replyDelay;
    if (replies_++ < faults_.lateReplies) readyAt += LATE_REPLY_DELAY;
    std::vector<std::vector<uint8_t>> messages;
    if (faults_.noise) messages = NOISE_BEFORE;
    if (faults_.fragments) messages.push_back(FRAGMENT);
    messages.push_back(Reply(status));
    if (faults_.noise) messages.insert(messages.end(), NOISE_AFTER.begin(), NOISE_AFTER.end());
    auto timed = Send(std::move(messages), readyAt, sentAt);
    if (faults_.duplicateAfter && Duplicated(message)) {
        // The repeat comes from the interface, not the module: it keeps no place on the wire.
        const auto first = std::find_if(timed.begin(), timed.end(), [](const TimedMessage& sent) {
            return ReceivedReplyStatus(sent.bytes).has_value();
        });
        timed.push_back({first->bytes, first->delay + *faults_.duplicateAfter});
    }
    return timed;
}

bool SimulatedModule::Duplicated(std::span<const uint8_t> request) const {
    const auto& only = faults_.duplicatedCommands;
    if (only.empty()) return true;
    // The command is the payload's first byte, behind the six bytes of the packet's head.
    return request.size() > 6 && std::find(only.begin(), only.end(), request[6]) != only.end();
}

int SimulatedModule::Answer(std::span<const uint8_t> message) {
    // A packet is intact when framing its payload again gives the same bytes: that checks the
    // length byte, the checksum and the end marker in one go.
    if (message.size() < PACKET_OVERHEAD + 1u || message[4] != 0x00)
        return STATUS_TRANSMISSION_ERROR;
    const auto payload = message.subspan(6, message.size() - PACKET_OVERHEAD);
    const auto framed = FramePacket(payload);
    const auto expected = framed.View();
    if (!std::equal(message.begin(), message.end(), expected.begin(), expected.end()))
        return STATUS_TRANSMISSION_ERROR;
    if (int status; Scripted(payload, status)) return status;
    return Carry(payload);
}

bool SimulatedModule::Scripted(std::span<const uint8_t> payload, int& status) {
    const auto command = payload[0];
    const bool block = command == PROGRAM_BLOCK || command == VERIFY_BLOCK;
    if (block && payload.size() != static_cast<size_t>(BLOCK_PAYLOAD_SIZE)) return false;
    for (auto& script : faults_.scripted) {
        if (script.command == command && script.count > 0 &&
            (!block || script.address == BlockAddress(payload))) {
            --script.count;
            if (script.carriedOut) Carry(payload);
            status = script.status;
            return true;
        }
    }
    return false;
}

int SimulatedModule::Carry(std::span<const uint8_t> payload) {
    switch (payload[0]) {
        case IDENTIFY: {
            const std::string_view text(reinterpret_cast<const char*>(payload.data()) + 1,
                                        payload.size() - 1);
            return text == IDENTIFICATION_TEXT && !faults_.identificationMismatch
                       ? STATUS_IDENTIFIED
                       : STATUS_NOT_COMPATIBLE;
        }
        case ERASE:
            flash_.fill(ERASED_BYTE);
            return STATUS_ERASED;
        case PROGRAM_BLOCK:
        case VERIFY_BLOCK:
            return BlockRequest(static_cast<Command>(payload[0]), payload);
        case RESTART:
            ++restarts_;
            if (onRestart_) onRestart_(flash_);
            return STATUS_REBOOTING;
        default:
            return STATUS_WRONG_PACKET_TYPE;
    }
}

int SimulatedModule::BlockRequest(Command command, std::span<const uint8_t> payload) {
    if (payload.size() != static_cast<size_t>(BLOCK_PAYLOAD_SIZE)) return STATUS_PACKET_SIZE_WRONG;
    const int32_t address = BlockAddress(payload);
    if (address % BLOCK_SIZE != 0 || address >= FLASH_SIZE) return STATUS_BAD_ADDRESS;
    const auto stored = std::span(flash_).subspan(address, BLOCK_SIZE);
    const Block data = BlockData(payload);
    if (command == VERIFY_BLOCK) {
        return std::equal(stored.begin(), stored.end(), data.begin(), data.end())
                   ? STATUS_VERIFIED
                   : STATUS_VERIFY_FAILED;
    }
    // Flash cells only go from erased to written; writing over data needs an erase first.
    if (!std::all_of(stored.begin(), stored.end(), [](uint8_t b) { return b == ERASED_BYTE; })) {
        return STATUS_ALREADY_PROGRAMMED;
    }
    std::copy(data.begin(), data.end(), stored.begin());
    if (address == faults_.flippedBlock) stored[0] ^= 1;
    return STATUS_PROGRAMMED;
}

std::vector<TimedMessage> SimulatedModule::Send(std::vector<std::vector<uint8_t>> messages,
                                                Clock::time_point readyAt,
                                                Clock::time_point sentAt) {
    std::vector<TimedMessage> timed;
    for (auto& bytes : messages) {
        const auto arrives = std::max(readyAt, outboundFreeAt_) + WireTime(bytes.size());
        if (faults_.dinWire) outboundFreeAt_ = arrives;
        timed.push_back({std::move(bytes),
                         std::chrono::duration_cast<std::chrono::microseconds>(arrives - sentAt)});
    }
    return timed;
}

std::chrono::microseconds SimulatedModule::ByteTime() const {
    return faults_.dinWire ? DIN_BYTE_TIME : std::chrono::microseconds::zero();
}

SimulatedModule::Clock::duration SimulatedModule::WireTime(size_t bytes) const {
    return ByteTime() * static_cast<int64_t>(bytes);
}

}  // namespace nq480
