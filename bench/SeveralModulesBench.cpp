// Program runs into 1, 2 and 4 simulated modules at once, each behind a DIN wire of its own (a
// cable for each module) with one session and one link each, as `nq480-flash program --port A
// --port B ...` runs them: the time for all against one module's (goal: at most 1.02 times).
//   nq480-bench-several-modules [BLOCKS]   default 256 full blocks
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "core/Progress.h"
#include "ports/LoopbackMidi.h"
#include "sim/SimulatedModule.h"
#include "update/RunAtOnce.h"
#include "update/Update.h"

namespace nq480 {
namespace {

// One module on its own wire, and the session that updates it.
struct WiredModule {
    explicit WiredModule(const std::string& text) {
        session.file.FileText = text;
        ParseSRecords(text.c_str(), session.file.FlashImage);
        session.OpenLink(midi, ports);
    }
    SimulatedModule module{ModuleFaults{.dinWire = true}};
    LoopbackMidi midi{module};
    bench::PortNumbers ports{0, 0};
    UpdateSession session;
    CountingProgress progress;
    bool succeeded = false;
};

// Seconds for one Program run of every module at once; `succeeded` when every run succeeded and
// every module holds the image.
double ProgramAtOnce(int count, const std::string& text, bool& succeeded) {
    std::vector<std::unique_ptr<WiredModule>> modules;
    for (int module = 0; module < count; ++module)
        modules.push_back(std::make_unique<WiredModule>(text));
    const auto started = bench::Clock::now();
    RunAtOnce(modules.size(), [&](size_t at) {
        WiredModule& module = *modules[at];
        module.succeeded =
            RunProgramming(module.session, module.progress, {}) == UpdateResult::Succeeded;
    });
    const double seconds = std::chrono::duration<double>(bench::Clock::now() - started).count();
    succeeded = true;
    for (const auto& module : modules) {
        module->midi.WaitUntilIdle(std::chrono::seconds(5));
        succeeded = succeeded && module->succeeded &&
                    module->module.Flash() == module->session.file.FlashImage;
    }
    return seconds;
}

}  // namespace
}  // namespace nq480

int main(int argc, char** argv) {
    constexpr int ALL = nq480::FLASH_SIZE / nq480::BLOCK_SIZE;
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 256;
    if (blocks < 1 || blocks > ALL) {
        std::fprintf(stderr, "usage: nq480-bench-several-modules [BLOCKS: 1 to %d]\n", ALL);
        return 2;
    }
    const std::string text = nq480::bench::FullBlocksText(blocks);
    std::printf("Program runs of %d full blocks, each module on its own simulated DIN wire\n",
                blocks);
    double alone = 0;
    bool allSucceeded = true;
    for (const int count : {1, 2, 4}) {
        bool succeeded = false;
        const double seconds = nq480::ProgramAtOnce(count, text, succeeded);
        if (count == 1) alone = seconds;
        std::printf("  %d module%s at once: %6.2f s, %.4f times one module's%s\n", count,
                    count == 1 ? " " : "s", seconds, seconds / alone,
                    succeeded ? "" : "  (A RUN FAILED)");
        allSucceeded = allSucceeded && succeeded;
    }
    return allSucceeded ? 0 : 1;
}
