// nq480-flash info FILE: loads a flash file and tells what it would program.
#include <cstdio>
#include <memory>

#include "cli/Command.h"
#include "core/Progress.h"
#include "image/FlashFile.h"
#include "image/Srec.h"

namespace nq480::cli {
namespace {

// Prints the non-blank blocks as runs of consecutive addresses.
void PrintBlockRanges(int blockCount) {
    std::printf("%d non-blank block%s of %d bytes\n", blockCount, blockCount == 1 ? "" : "s",
                BLOCK_SIZE);
    int32_t runStart = -1;
    int32_t runEnd = -1;
    const auto printRun = [&] {
        if (runStart < 0) return;
        const int blocks = (runEnd - runStart) / BLOCK_SIZE;
        std::printf("  0x%06X-0x%06X  %d block%s\n", static_cast<unsigned>(runStart),
                    static_cast<unsigned>(runEnd - 1), blocks, blocks == 1 ? "" : "s");
    };
    ForEachBlock([&](int32_t address, const Block&) {
        if (address != runEnd) {
            printRun();
            runStart = address;
        }
        runEnd = address + BLOCK_SIZE;
    });
    printRun();
}

}  // namespace

void AddInfoCommand(CLI::App& app, ExitCode& result) {
    auto file = std::make_shared<std::string>();
    auto* command = app.add_subcommand(
        "info", "Load a flash file, report whether it is accepted and which blocks it fills.");
    command->add_option("FILE", *file, "Motorola S-record flash file (.mot)")->required();
    command->callback([file, &result] {
        PrintStatusLinesToStdout();
        CountingProgress progress;
        if (!OpenFlashFile(*file, progress)) {
            result = EXIT_FAILED;
            return;
        }
        PrintBlockRanges(progress.Maximum());
        result = EXIT_DONE;
    });
}

}  // namespace nq480::cli
