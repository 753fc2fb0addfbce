// A whole Program run of a full image (every block non-blank) into the simulated module on the
// MIDI DIN wire, measured against the wire itself:
//   - wall time against the time the same bytes take on the wire (goal: within 5 %),
//   - the programmer's CPU time against the wall time (goal: under 2 %: waiting costs nothing),
//   - from a reply's arrival to the next request's send (goal: median 0.1 ms, 99th pct 1 ms).
// By default the module sits behind the in-process loopback, where the only delay is the
// simulated wire. With --jack NAME it is an nq480-sim --din-wire on JACK ports named NAME,
// where the server's period adds its own latency.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "core/Settings.h"
#include "core/StatusLog.h"
#include "link/Programmer.h"
#include "link/RtMidiSystem.h"
#include "platform/CpuTime.h"
#include "sim/LoopbackMidi.h"
#include "sim/SimulatedModule.h"
#include "update/Update.h"

namespace nq480 {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Stands between the link and a MIDI system and notes when each request leaves and each reply
// arrives, and how many bytes cross the wire. Storage is reserved up front so the noting
// allocates nothing during the run.
class TimedMidi final : public MidiSystem {
public:
    TimedMidi(MidiSystem& midi, size_t transactions) : midi_(midi) {
        requestsSent_.reserve(transactions);
        repliesArrived_.reserve(transactions);
    }

    int InputCount() override { return midi_.InputCount(); }
    int OutputCount() override { return midi_.OutputCount(); }
    std::optional<std::string> InputName(int number) override { return midi_.InputName(number); }
    std::optional<std::string> OutputName(int number) override { return midi_.OutputName(number); }

    std::unique_ptr<MidiOutput> OpenOutput(int number) override {
        auto output = midi_.OpenOutput(number);
        if (!output) return nullptr;
        return std::make_unique<Output>(*this, std::move(output));
    }

    std::unique_ptr<MidiInput> OpenInput(int number, MidiMessageHandler handler) override {
        return midi_.OpenInput(number, [this, handler = std::move(handler)](std::span<const uint8_t> message) {
            if (ReplyStatusOf(message)) {
                repliesArrived_.push_back(Clock::now());
                wireBytes_ += message.size();
            }
            handler(message);
        });
    }

    const std::vector<Clock::time_point>& RequestsSent() const { return requestsSent_; }
    const std::vector<Clock::time_point>& RepliesArrived() const { return repliesArrived_; }
    size_t WireBytes() const { return wireBytes_; }

private:
    class Output final : public MidiOutput {
    public:
        Output(TimedMidi& timed, std::unique_ptr<MidiOutput> output)
            : timed_(timed), output_(std::move(output)) {}
        bool Send(std::span<const uint8_t> message, std::string& error) override {
            // Requests are System Exclusive; the acknowledgement is a short message.
            if (message.front() == 0xF0) timed_.requestsSent_.push_back(Clock::now());
            timed_.wireBytes_ += message.size();
            return output_->Send(message, error);
        }

    private:
        TimedMidi& timed_;
        std::unique_ptr<MidiOutput> output_;
    };

    MidiSystem& midi_;
    std::vector<Clock::time_point> requestsSent_;
    std::vector<Clock::time_point> repliesArrived_;
    std::atomic<size_t> wireBytes_{0};
};

class PortNumbers final : public Settings {
public:
    PortNumbers(int input, int output) : input_(input), output_(output) {}
    int32_t LoadInteger(const std::string& name, int32_t defaultValue) override {
        return name == "InPort" ? input_ : name == "OutPort" ? output_ : defaultValue;
    }
    std::string LoadString(const std::string&, const std::string& defaultValue) override {
        return defaultValue;
    }
    bool StoreInteger(const std::string&, int32_t) override { return false; }
    bool StoreString(const std::string&, const std::string&) override { return false; }

private:
    int input_;
    int output_;
};

// The first `blocks` blocks filled with bytes that are never a whole blank block.
void FillImage(int blocks) {
    std::mt19937 random(480);
    FlashImage.fill(ERASED_BYTE);
    for (int32_t i = 0; i < blocks * BLOCK_SIZE; ++i) FlashImage[i] = static_cast<uint8_t>(random() % 255);
    FileText = "generated";
}

int DeviceNamed(const std::string& part, int count, const std::function<std::optional<std::string>(int)>& name) {
    for (int number = 0; number < count; ++number)
        if (name(number).value_or("").find(part) != std::string::npos) return number;
    return -1;
}

struct Figures {
    double wallSeconds = 0;
    double threadCpuSeconds = 0;
    double processCpuSeconds = 0;
    bool succeeded = false;
};

Figures Program(MidiSystem& midi, int input, int output) {
    PortNumbers ports(input, output);
    std::string lastLine;
    const StatusSink previous = SetStatusSink([&](const std::string& line) { lastLine = line; });
    Figures figures;
    {
        PROGLOW link(midi, ports);
        CountingProgress progress;
        const double threadStart = platform::ThreadCpuSeconds();
        const double processStart = platform::ProcessCpuSeconds();
        const auto started = Clock::now();
        figures.succeeded = RunProgramming(link, progress, {}) == UpdateResult::Succeeded;
        figures.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        figures.threadCpuSeconds = platform::ThreadCpuSeconds() - threadStart;
        figures.processCpuSeconds = platform::ProcessCpuSeconds() - processStart;
    }
    SetStatusSink(previous);
    if (!figures.succeeded) std::fprintf(stderr, "the run failed; its last line: %s\n", lastLine.c_str());
    return figures;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void Report(const char* where, int blocks, const Figures& figures, const TimedMidi& timed) {
    const double wireSeconds =
        static_cast<double>(timed.WireBytes()) * std::chrono::duration<double>(DIN_BYTE_TIME).count();
    // Each reply against the first request sent after it; the last reply (the restart's) has
    // none. A lost reply leaves its request out, so matching by index would pair the wrong ones.
    std::vector<double> turnarounds;
    const auto& sent = timed.RequestsSent();
    const auto& arrived = timed.RepliesArrived();
    auto next = sent.begin();
    for (const auto reply : arrived) {
        next = std::upper_bound(next, sent.end(), reply);
        if (next == sent.end()) break;
        turnarounds.push_back(Milliseconds(*next - reply).count());
    }

    std::printf("%s, %d blocks programmed and verified%s\n", where, blocks,
                figures.succeeded ? "" : " (RUN FAILED)");
    std::printf("  requests sent            %zu, replies %zu, bytes on the wire %zu\n", sent.size(),
                arrived.size(), timed.WireBytes());
    std::printf("  wall time                %.2f s\n", figures.wallSeconds);
    std::printf("  wire time, same bytes    %.2f s   wall is %+.2f %% of it\n", wireSeconds,
                100.0 * (figures.wallSeconds - wireSeconds) / wireSeconds);
    std::printf("  programmer thread CPU    %.3f s   %.3f %% of wall\n", figures.threadCpuSeconds,
                100.0 * figures.threadCpuSeconds / figures.wallSeconds);
    std::printf("  process CPU (all threads, module included)  %.3f s   %.3f %% of wall\n",
                figures.processCpuSeconds, 100.0 * figures.processCpuSeconds / figures.wallSeconds);
    std::printf("  reply -> next request    median %.4f ms, p99 %.4f ms, max %.4f ms (%zu gaps)\n",
                Percentile(turnarounds, 0.5), Percentile(turnarounds, 0.99),
                Percentile(turnarounds, 1.0), turnarounds.size());
}

int Run(int blocks, const std::string& jackPort) {
    FillImage(blocks);
    const size_t transactions = 2 * static_cast<size_t>(blocks) + 8;
    if (jackPort.empty()) {
        ModuleFaults dinWire;
        dinWire.dinWire = true;
        SimulatedModule module(dinWire);
        LoopbackMidi loopback(module);
        TimedMidi timed(loopback, transactions);
        const Figures figures = Program(timed, 0, 0);
        Report("In-process loopback with the DIN wire", blocks, figures, timed);
        loopback.WaitUntilIdle(std::chrono::seconds(5));
        const bool same = module.Flash() == FlashImage;
        std::printf("  module flash equals the image: %s\n", same ? "yes" : "NO");
        return figures.succeeded && same ? 0 : 1;
    }
    std::string error;
    auto midi = RtMidiSystem::Open("jack", "nq480-bench", error);
    if (!midi) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int input = DeviceNamed(jackPort, midi->InputCount(), [&](int n) { return midi->InputName(n); });
    const int output = DeviceNamed(jackPort, midi->OutputCount(), [&](int n) { return midi->OutputName(n); });
    if (input < 0 || output < 0) {
        std::fprintf(stderr, "no JACK ports named %s\n", jackPort.c_str());
        return 1;
    }
    TimedMidi timed(*midi, transactions);
    const Figures figures = Program(timed, input, output);
    Report("JACK (scripts/jack: dummy driver, 512 frames at 48 kHz), nq480-sim --din-wire", blocks, figures, timed);
    return figures.succeeded ? 0 : 1;
}

}  // namespace
}  // namespace nq480

int main(int argc, char** argv) {
    CLI::App app{"Program and verify a full image into the simulated module on the DIN wire, "
                 "timed against the wire.",
                 "nq480-bench-program-wire"};
    int blocks = nq480::FLASH_SIZE / nq480::BLOCK_SIZE;
    std::string jackPort;
    app.add_option("--blocks", blocks, "blocks in the image, from the start of the flash")
        ->capture_default_str()
        ->check(CLI::Range(1, blocks));
    app.add_option("--jack", jackPort,
                   "program nq480-sim on the JACK ports of this name instead of the loopback");
    CLI11_PARSE(app, argc, argv);
    return nq480::Run(blocks, jackPort);
}
