#pragma once
// The MIDI services as the link sees them: numbered input and output devices, a port that
// sends whole messages, and a port that hands whole received messages to a handler. The
// backends of src/ports implement it: RtMidi and WinMM for real ports, Web MIDI in the browser,
// an in-process loopback for tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace nq480 {

// One byte on the MIDI DIN wire: a start bit, eight data bits and a stop bit at 31250 baud.
constexpr std::chrono::microseconds DIN_BYTE_TIME{320};

// How a message fared on its way into an output port.
enum class SendResult {
    Sent,               // the port took the message and let go of it
    HeaderNotPrepared,  // the port could not be readied for the message, which did not leave
    Refused,            // the port refused the message; the error text says why
    StillHeld,          // the port took the message but still held it when the time was up
};

using SendClock = std::chrono::steady_clock;
// For a send that may take as long as the port needs.
constexpr SendClock::time_point NO_SEND_DEADLINE = SendClock::time_point::max();

class MidiOutput {
public:
    virtual ~MidiOutput() = default;
    // Sends one complete message (a System Exclusive message or a short message) and returns
    // once the port has let go of it, or with StillHeld at `letGoBy`: a driver that never lets
    // go must not hold the caller forever. The port keeps a held message's storage valid until
    // it lets go. On Refused `error` holds a readable reason.
    virtual SendResult Send(std::span<const uint8_t> message, SendClock::time_point letGoBy,
                            std::string& error) = 0;
};

// The steps that make an open input port hand its messages over, in the order they run. A port
// whose set-up stops at one of them hands nothing over.
enum class InputSetUp {
    Ready,
    HeaderNotPrepared,  // the storage for received System Exclusive messages
    BufferNotAdded,     // handing that storage, and the handler, to the port
    HandlerNotStarted,  // starting the delivery
};

// Called with each complete received message, on the MIDI system's own thread.
using MidiMessageHandler = std::function<void(std::span<const uint8_t> message)>;

class MidiInput {
public:
    // Closing the port (destruction) returns only when the handler can no longer be called.
    virtual ~MidiInput() = default;
    // Sets the port up to hand its messages to the handler; called once, after the open. A port
    // that needs nothing more hands them over from the open on.
    virtual InputSetUp Start() { return InputSetUp::Ready; }
};

enum class PortKind { Input, Output };

class MidiSystem {
public:
    virtual ~MidiSystem() = default;
    // A device number is the device's position in the system's list, counted from 0. A system
    // may answer counts and names from one listing of each kind, taken at the first lookup and
    // kept until Relist(): then every lookup in between sees the same devices.
    virtual int InputCount() = 0;
    virtual int OutputCount() = 0;
    // The device's name, or nothing when the system cannot describe it.
    virtual std::optional<std::string> InputName(int number) = 0;
    virtual std::optional<std::string> OutputName(int number) = 0;
    // The next lookup of `kind` lists the devices afresh.
    virtual void Relist(PortKind) {}
    // How long one byte takes on the slowest wire between this system and a module. The module
    // hangs off a DIN cable behind whatever interface and server carry the messages, and those
    // only add delay; a system that simulates another wire says so. No reply can come sooner
    // after its request was handed over than the request's bytes take to cross that wire.
    virtual std::chrono::microseconds WireByteTime() const { return DIN_BYTE_TIME; }
    // Opens the device that the name lookup gives for `number`, also where the devices moved
    // since they were listed. Null when that device is gone or does not open.
    virtual std::unique_ptr<MidiOutput> OpenOutput(int number) = 0;
    virtual std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler handler) = 0;
};

}  // namespace nq480
