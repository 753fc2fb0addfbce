#pragma once
// Puts a simulated module on MIDI ports: what arrives on the input goes to the module, and each
// message the module sends back leaves on the output at the moment the module says it is on
// the wire. The module is only touched from the thread that runs the loop.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "link/MidiSystem.h"
#include "sim/LatenessCredit.h"
#include "sim/SimulatedModule.h"

namespace nq480 {

class ModuleOnPorts {
public:
    using Clock = SimulatedModule::Clock;

    // How the lateness of the thread that sends the module's messages is counted: on the wire,
    // as for a module on a real system's ports, or given credit for, as where the ports are the
    // test's own (LatenessCredit).
    enum class Lateness { OnTheWire, Credited };

    // With a `trace` file, every message in and out is written to it as one line.
    ModuleOnPorts(SimulatedModule& module, MidiOutput& output, std::FILE* trace,
                  Lateness lateness = Lateness::OnTheWire);

    // The input port's handler; it only queues, on the MIDI system's thread.
    MidiMessageHandler Handler();

    // Serves the module until Stop() is called; on the calling thread.
    void Run();
    // Thread-safe; Run() returns soon after.
    void Stop();

    // The lateness of the module's messages so far, and the credit given for it. Thread-safe.
    LatenessCredit::Totals LatenessTotals();

private:
    struct Arrival {
        std::vector<uint8_t> bytes;
        Clock::time_point at;
    };

    void Receive(const Arrival& arrival);
    void SendDue();
    void Trace(const char* direction, std::span<const uint8_t> bytes);

    SimulatedModule& module_;
    MidiOutput& output_;
    std::FILE* trace_;
    const Lateness lateness_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Arrival> inbox_;
    bool stopping_ = false;
    LatenessCredit credit_;
    // Touched by Run's thread only. Equal due times keep their order in a multimap.
    std::multimap<Clock::time_point, std::vector<uint8_t>> outbox_;
};

}  // namespace nq480
