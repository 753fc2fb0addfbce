#pragma once
// An in-process MIDI system with a simulated module behind one of its output and input devices.
// What the programmer sends on the module's output reaches the module at once; what the module
// answers reaches the module's input after the delay the module gives it, delivered on a thread
// of the loopback's own, as a real MIDI system delivers on its own thread. Tests and benchmarks
// put it where the RtMidi system would be.
//
// The simulated wire keeps exact time: every message is due at an absolute moment, and the
// thread that delivers it late is given credit for it (LatenessCredit).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/MidiSystem.h"
#include "sim/LatenessCredit.h"
#include "sim/SimulatedModule.h"

namespace nq480 {

struct LoopbackOptions {
    std::vector<std::string> inputNames{"NQ480 MIDI In"};
    std::vector<std::string> outputNames{"NQ480 MIDI Out"};
    // The devices that lead to the module; the others open but carry nothing.
    int moduleInput = 0;
    int moduleOutput = 0;
    // Device numbers that refuse to open.
    std::vector<int> refusedInputs;
    std::vector<int> refusedOutputs;
    // Name queries answer nothing, as a system that cannot describe its devices does.
    bool namesUnavailable = false;
    // What the module's output answers to every message: Refused with `sendError` as its text,
    // or HeaderNotPrepared; on either the message does not leave.
    SendResult sendResult = SendResult::Sent;
    std::string sendError;
    // How long the module's output holds each message before it lets go, as a port that
    // blocks does; the message reaches the module at once. A sender that cannot wait so long
    // gets StillHeld at its deadline.
    std::chrono::milliseconds sendTime{0};
    // What setting up the module's input answers.
    InputSetUp inputSetUp = InputSetUp::Ready;
    // Messages to the programmer are held and delivered together once every period (zero: each
    // at its own time), as JACK delivers once a cycle and USB interfaces once a frame.
    std::chrono::microseconds deliveryPeriod{0};
};

class LoopbackMidi final : public MidiSystem {
public:
    using Clock = std::chrono::steady_clock;

    // The module must outlive the loopback, and every port opened from the loopback must be
    // closed before it is destroyed.
    explicit LoopbackMidi(SimulatedModule& module, LoopbackOptions options = {});
    ~LoopbackMidi() override;

    int InputCount() override;
    int OutputCount() override;
    std::optional<std::string> InputName(int number) override;
    std::optional<std::string> OutputName(int number) override;
    std::unique_ptr<MidiOutput> OpenOutput(int number) override;
    // The module's input opens once at a time: a second open while it is open fails.
    std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler handler) override;
    // The wire the module simulates: the ideal one of most tests takes no time at all.
    std::chrono::microseconds WireByteTime() const override { return module_.ByteTime(); }

    // Every message the programmer sent to the module so far, in order.
    std::vector<std::vector<uint8_t>> SentToModule() const;
    // Waits until nothing is in flight in either direction; false when `limit` passed first.
    // After it returns true, the module may be read from this thread.
    bool WaitUntilIdle(std::chrono::milliseconds limit);
    // How late each message reached the programmer's input after its due time, in order.
    std::vector<Clock::duration> DeliveryLateness() const;

private:
    class Output;
    class Input;

    struct InFlight {
        bool toModule = false;
        std::vector<uint8_t> bytes;
        Clock::time_point sentAt;
    };
    // Keyed by due time, then by posting order so equal times keep their order.
    using Schedule = std::map<std::pair<Clock::time_point, uint64_t>, InFlight>;

    SendResult Send(std::span<const uint8_t> message, SendClock::time_point letGoBy,
                    std::string& error);
    void Post(Clock::time_point due, InFlight message);
    // The moment a message due at `due` reaches the programmer: the end of its period.
    Clock::time_point Delivery(Clock::time_point due) const;
    void Run();
    void Deliver(InFlight& message);
    void CloseInput();

    SimulatedModule& module_;
    const LoopbackOptions options_;
    const Clock::time_point started_ = Clock::now();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Schedule schedule_;
    uint64_t posted_ = 0;
    LatenessCredit credit_;
    std::vector<Clock::duration> lateness_;
    bool delivering_ = false;
    bool stopping_ = false;
    std::vector<std::vector<uint8_t>> sent_;

    // Held while the handler runs, so closing the input waits for a delivery in progress.
    std::mutex handlerMutex_;
    MidiMessageHandler handler_;
    bool inputOpen_ = false;

    std::thread worker_;
};

}  // namespace nq480
