/*
 * Counts the bytes that go each way and, when verbose, writes one line on stderr for each message:
 * time since the start, direction, bytes in hex and a note. Sent() records when a request left,
 * and Received() measures the reply time from that. Unsent() takes back the bytes Sent() counted,
 * so it has to follow a Sent() of the same message. The counts are kept whether or not lines are
 * printed.
 */
#include "cli/TrafficTrace.h"

#include <cstdio>
#include <string_view>

#include "link/Packets.h"

namespace nq480::cli {
namespace {

// Beyond this a message is cut short in the trace; the module's requests are 76 bytes at most.
constexpr size_t SHOWN_BYTES = 128;

// What a request asks, from its command byte and, for block commands, its address groups.
void DescribeRequest(std::span<const uint8_t> message, char* text, size_t size) {
    // F0, the maker's three bytes, 00, the length, then the payload.
    constexpr size_t COMMAND = 6;
    // Too short to hold a command byte, or not SysEx: three bytes are noted as an acknowledgement,
    // anything else gets no note.
    if (message.size() <= COMMAND || message[0] != SYSEX_START) {
        std::snprintf(text, size, "%s", message.size() == 3 ? "acknowledgement" : "");
        return;
    }
    const uint8_t command = message[COMMAND];
    if ((command == PROGRAM_BLOCK || command == VERIFY_BLOCK) && message.size() > COMMAND + 3) {
        // SysEx data bytes carry 7 bits, so the address comes in three groups, lowest first: 00 02
        // 01 gives 0 + 2 * 128 + 1 * 16384 = 16640, shown as 0x004100.
        const unsigned address = message[COMMAND + 1] | message[COMMAND + 2] << 7 |
                                 message[COMMAND + 3] << 14;
        std::snprintf(text, size, "%s block 0x%06X",
                      command == PROGRAM_BLOCK ? "program" : "verify", address);
        return;
    }
    constexpr const char* names[] = {"identify", "erase", "program", "verify", "restart"};
    // The command byte is the index, so the order of the names matters; 5 and above print
    // "request". A block command too short to hold an address also ends here and shows its name
    // alone.
    std::snprintf(text, size, "%s", command < std::size(names) ? names[command] : "request");
}

}  // namespace

double TrafficTrace::Milliseconds(Clock::time_point time) const {
    return std::chrono::duration<double, std::milli>(time - start_).count();
}

void TrafficTrace::Sent(std::span<const uint8_t> message) {
    const auto now = Clock::now();
    bytesSent_ += static_cast<int64_t>(message.size());
    // Only a message that starts with F0 sets the time, so an acknowledgement sent in between does
    // not shorten the reply time shown for the request.
    if (!message.empty() && message[0] == SYSEX_START) requestSentAt_ = now.time_since_epoch().count();
    if (!verbose_) return;
    char note[64];
    DescribeRequest(message, note, sizeof note);
    Print(now, "out", message, note);
}

void TrafficTrace::Received(std::span<const uint8_t> message) {
    const auto now = Clock::now();
    bytesReceived_ += static_cast<int64_t>(message.size());
    if (!verbose_) return;
    char note[160];
    if (const auto status = ReceivedReplyStatus(message)) {
        const Clock::time_point sentAt{Clock::duration(requestSentAt_.load())};
        const std::string_view name = StatusMessage(*status).value_or("");
        // A string_view need not end in a null character, so its length is passed along with the
        // pointer.
        std::snprintf(note, sizeof note, "status %d \"%.*s\" after %.1f ms", *status,
                      static_cast<int>(name.size()), name.data(),
                      std::chrono::duration<double, std::milli>(now - sentAt).count());
    } else {
        std::snprintf(note, sizeof note, "not a reply from the module");
    }
    Print(now, "in ", message, note);
}

void TrafficTrace::Unsent(std::span<const uint8_t> message) {
    bytesSent_ -= static_cast<int64_t>(message.size());
    if (verbose_) Print(Clock::now(), "out", message, "not sent: the port did not take it");
}

// Prints only: the byte counts and the time of the last request stay as they are.
void TrafficTrace::OutOfStep(std::span<const uint8_t> reply) {
    if (verbose_) {
        Print(Clock::now(), "in ", reply,
              "out of step: too early for the request in hand, or not its kind of answer; "
              "dropped");
    }
}

void TrafficTrace::Print(Clock::time_point time, const char* direction,
                         std::span<const uint8_t> message, const char* note) const {
    // One write per line, so lines from the MIDI thread and this one never mix.
    char line[64 + SHOWN_BYTES * 3 + 200];
    int length = std::snprintf(line, sizeof line, "%s%10.1f ms  %s ", module_.c_str(),
                               Milliseconds(time), direction);
    // Each byte shown takes three characters, a space and two digits, which is where the 3 in the
    // buffer's size comes from.
    const size_t shown = std::min(message.size(), SHOWN_BYTES);
    for (size_t i = 0; i < shown; ++i) {
        length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), " %02X",
                                message[i]);
    }
    // A message of 200 bytes shows its first 128, then " ... (200 bytes)".
    if (shown < message.size()) {
        length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length),
                                " ... (%zu bytes)", message.size());
    }
    length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), "%s%s\n",
                            *note ? "  " : "", note);
    // snprintf returns the length the whole text would have had, even when it cut it, so the
    // length is capped at what the buffer can hold without the final null.
    std::fwrite(line, 1, std::min(static_cast<size_t>(length), sizeof line - 1), stderr);
}

}  // namespace nq480::cli
