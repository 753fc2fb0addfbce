#pragma once
// A model of the NQ480's side of the update protocol: its flash, its answers and the faults a
// real module and its cabling show. It does no I/O and keeps no clock of its own: a transport
// hands it every message the programmer sent, with the moment it was sent, and gets back the
// messages the module sends in return, each with the delay after which it reaches the
// programmer. The transport does the waiting. Not thread-safe: one transport thread calls it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "image/Srec.h"
#include "link/MidiSystem.h"
#include "link/Packets.h"

namespace nq480 {

// How late a late reply comes: safely after the programmer's 2000 ms deadline.
constexpr std::chrono::milliseconds LATE_REPLY_DELAY{2500};

// Answer `status` instead of the module's own to the first `count` intact requests with this
// command; for program and verify requests, only to those for the block at `address`.
struct ScriptedStatus {
    Command command = PROGRAM_BLOCK;
    int32_t address = 0;  // block commands only
    int status = 0;
    int count = 1;
    // Whether the module still carries the request out: a program request that writes the
    // block and answers 14 is how a module reports a block it found already holding the data.
    bool carriedOut = false;
};

// Each option is one test scenario; the defaults make a healthy module on an ideal wire.
struct ModuleFaults {
    bool silent = false;   // answers nothing and does nothing
    int goneAfter = 0;     // after this many requests (0: never) the module is gone: as silent
    int dropEveryNth = 0;  // the reply to every Nth request is lost (the request is done)
    std::chrono::milliseconds replyDelay{0};  // every reply leaves this much later
    std::vector<ScriptedStatus> scripted;
    int lateReplies = 0;  // the first N replies come after the programmer's deadline
    bool identificationMismatch = false;  // identify is answered "not compatible"
    bool noise = false;    // unrelated SysEx and short messages come around every reply
    bool fragments = false;  // a SysEx message broken off without its F7 comes before every reply
    bool dinWire = false;  // every byte takes DIN_BYTE_TIME, in both directions
    // Every reply comes a second time this much after the first (none: never; zero: right
    // behind it, in the same delivery), as from a MIDI interface that repeats what it received.
    std::optional<std::chrono::milliseconds> duplicateAfter;
    // Only the replies to these commands are repeated (empty: every reply).
    std::vector<Command> duplicatedCommands;
    // The block at this byte address is stored with its lowest bit flipped and answered
    // "Programmed OK" all the same, as by a worn flash cell (-1: none).
    int32_t flippedBlock = -1;
};

// A message from the module and how long after the request was sent it reaches the programmer.
struct TimedMessage {
    std::vector<uint8_t> bytes;
    std::chrono::microseconds delay{0};
};

class SimulatedModule {
public:
    using Clock = std::chrono::steady_clock;
    using RestartHook = std::function<void(const Image& flash)>;

    explicit SimulatedModule(ModuleFaults faults = {});

    // Takes one message the programmer sent at `sentAt` (requests, acknowledgements, anything)
    // and returns what the module sends back, in order. Messages sent to the transport must be
    // handed over in the order they were sent.
    std::vector<TimedMessage> Receive(std::span<const uint8_t> message, Clock::time_point sentAt);

    const Image& Flash() const { return flash_; }
    // Starts from this flash, as a module that was programmed before.
    void RestoreFlash(const Image& flash) { flash_ = flash; }
    // How long a byte takes on the module's wire in each direction.
    std::chrono::microseconds ByteTime() const;
    int RequestCount() const { return requests_; }
    int RestartCount() const { return restarts_; }
    // Called with the flash each time the module is told to restart.
    void OnRestart(RestartHook hook) { onRestart_ = std::move(hook); }

private:
    int Answer(std::span<const uint8_t> payload);
    bool Duplicated(std::span<const uint8_t> request) const;
    int Carry(std::span<const uint8_t> payload);
    int BlockRequest(Command command, std::span<const uint8_t> payload);
    bool Scripted(std::span<const uint8_t> payload, int& status);
    std::vector<TimedMessage> Send(std::vector<std::vector<uint8_t>> messages,
                                   Clock::time_point readyAt, Clock::time_point sentAt);
    Clock::duration WireTime(size_t bytes) const;

    ModuleFaults faults_;
    Image flash_;
    int requests_ = 0;
    int replies_ = 0;
    int restarts_ = 0;
    RestartHook onRestart_;
    // When each direction of the wire is free again; only the DIN wire is ever busy.
    Clock::time_point inboundFreeAt_{};
    Clock::time_point outboundFreeAt_{};
};

}  // namespace nq480
