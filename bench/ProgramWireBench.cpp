// A whole Program run of a full image (every block non-blank) into the simulated module on the
// MIDI DIN wire, measured against the wire itself:
//   - wall time against the time the same bytes take on the wire (goal: in-process, within
//     1.005 times),
//   - the programmer's CPU time against the wall time (goal: under 2 %: waiting costs nothing),
//   - the programmer's turnaround, from a reply's arrival to the next request's send (goal:
//     median 0.1 ms, 99th pct 1 ms),
//   - in-process, apart from these, how late the simulator's thread delivered each message.
// By default the module sits behind the in-process loopback, where the only delay is the
// simulated wire. With --jack NAME it is an nq480-sim (always on the DIN wire) on JACK ports named NAME,
// where the server's period adds its own latency.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "JackPorts.h"
#include "core/Progress.h"
#include "core/StatusLog.h"
#include "link/Programmer.h"
#include "ports/LoopbackMidi.h"
#include "sim/SimulatedModule.h"
#include "support/CpuTime.h"
#include "update/Update.h"

namespace nq480 {
namespace {

using bench::Clock;
using bench::Milliseconds;
using bench::Percentile;
using bench::TimedMidi;

struct Figures {
    double wallSeconds = 0;
    double threadCpuSeconds = 0;
    double processCpuSeconds = 0;
    bool succeeded = false;
};

Figures Program(UpdateSession& session, MidiSystem& midi, int input, int output) {
    bench::PortNumbers ports(input, output);
    std::string lastLine;
    const StatusSink previous =
        session.log.SetSink([&](const std::string& line) { lastLine = line; });
    Figures figures;
    {
        session.OpenLink(midi, ports);
        CountingProgress progress;
        const double threadStart = platform::ThreadCpuSeconds();
        const double processStart = platform::ProcessCpuSeconds();
        const auto started = Clock::now();
        figures.succeeded = RunProgramming(session, progress, {}) == UpdateResult::Succeeded;
        figures.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        figures.threadCpuSeconds = platform::ThreadCpuSeconds() - threadStart;
        figures.processCpuSeconds = platform::ProcessCpuSeconds() - processStart;
        session.CloseLink();
    }
    session.log.SetSink(previous);
    if (!figures.succeeded)
        std::fprintf(stderr, "the run failed; its last line: %s\n", lastLine.c_str());
    return figures;
}

void Report(const char* where, int blocks, const Figures& figures, const TimedMidi& timed) {
    const double wireSeconds = static_cast<double>(timed.WireBytes()) *
                               std::chrono::duration<double>(DIN_BYTE_TIME).count();
    const std::vector<double> turnarounds = timed.Turnarounds();
    std::printf("%s, %d blocks programmed and verified%s\n", where, blocks,
                figures.succeeded ? "" : " (RUN FAILED)");
    std::printf("  requests sent            %zu, replies %zu, bytes on the wire %zu\n",
                timed.RequestsSent().size(), timed.RepliesArrived().size(), timed.WireBytes());
    std::printf("  wall time                %.3f s\n", figures.wallSeconds);
    std::printf("  wire time, same bytes    %.3f s   wall/wire %.4f\n", wireSeconds,
                figures.wallSeconds / wireSeconds);
    std::printf("  programmer thread CPU    %.3f s   %.3f %% of wall\n", figures.threadCpuSeconds,
                100.0 * figures.threadCpuSeconds / figures.wallSeconds);
    std::printf("  process CPU (all threads, module included)  %.3f s   %.3f %% of wall\n",
                figures.processCpuSeconds, 100.0 * figures.processCpuSeconds / figures.wallSeconds);
    std::printf(
        "  programmer turnaround (reply -> next request)  median %.4f ms, p99 %.4f ms, "
        "max %.4f ms, total %.3f s (%zu gaps)\n",
        Percentile(turnarounds, 0.5), Percentile(turnarounds, 0.99), Percentile(turnarounds, 1.0),
        std::accumulate(turnarounds.begin(), turnarounds.end(), 0.0) / 1000, turnarounds.size());
}

// How late the loopback's thread delivered each message after its due time. The wire counts
// every send from the due time, so this stays out of the wall time but for the last delivery.
void ReportLateness(const LoopbackMidi& loopback) {
    std::vector<double> lateness;
    for (const auto late : loopback.DeliveryLateness())
        lateness.push_back(Milliseconds(late).count());
    std::printf(
        "  simulator lateness (due -> delivered)  median %.4f ms, p99 %.4f ms, max %.4f ms, "
        "total %.3f s (%zu deliveries; not charged to the wire)\n",
        Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0),
        std::accumulate(lateness.begin(), lateness.end(), 0.0) / 1000, lateness.size());
}

int Run(int blocks, const std::string& jackPort) {
    UpdateSession session;
    session.file.FileText = bench::FullBlocksText(blocks);
    if (ParseSRecords(session.file.FileText->c_str(), session.file.FlashImage) != 1) return 1;
    const size_t transactions = bench::RunTransactions(blocks);
    if (jackPort.empty()) {
        ModuleFaults dinWire;
        dinWire.dinWire = true;
        SimulatedModule module(dinWire);
        LoopbackMidi loopback(module);
        TimedMidi timed(loopback, transactions);
        const Figures figures = Program(session, timed, 0, 0);
        Report("In-process loopback with the DIN wire", blocks, figures, timed);
        ReportLateness(loopback);
        loopback.WaitUntilIdle(std::chrono::seconds(5));
        const bool same = module.Flash() == session.file.FlashImage;
        std::printf("  module flash equals the image: %s\n", same ? "yes" : "NO");
        return figures.succeeded && same ? 0 : 1;
    }
    const auto ports = bench::OpenJackPorts("nq480-bench", jackPort);
    if (!ports) return 1;
    TimedMidi timed(*ports->midi, transactions);
    const Figures figures = Program(session, timed, ports->input, ports->output);
    Report("JACK (scripts/jack: dummy driver, 512 frames at 48 kHz), nq480-sim", blocks,
           figures, timed);
    return figures.succeeded ? 0 : 1;
}

}  // namespace
}  // namespace nq480

int main(int argc, char** argv) {
    CLI::App app{
        "Program and verify a full image into the simulated module on the DIN wire, "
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
