// nq480-flash info FILE: loads a flash file and tells what it would program.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandOutput.h"
#include "cli/CommandStop.h"
#include "core/Progress.h"
#include "image/LoadedFile.h"

namespace nq480::cli {
namespace {

// Both addresses are inclusive, so a run covers last - first + 1 bytes, which is blocks *
// BLOCK_SIZE.
struct BlockRun {
    int32_t first;
    int32_t last;
    int blocks;
};

// The non-blank blocks as runs of consecutive addresses.
std::vector<BlockRun> BlockRuns(const Image& image) {
    std::vector<BlockRun> runs;
    // Each block is compared with the newest run only, so blocks join up when they are visited in
    // ascending order. If BLOCK_SIZE were 256, blocks at 0x000, 0x100 and 0x300 would give
    // 0x000-0x1FF with 2 blocks, then 0x300-0x3FF with 1.
    ForEachBlock(image, [&](int32_t address, const Block&) {
        if (!runs.empty() && runs.back().last + 1 == address) {
            runs.back().last += BLOCK_SIZE;
            ++runs.back().blocks;
        } else {
            runs.push_back({address, address + BLOCK_SIZE - 1, 1});
        }
    });
    return runs;
}

// On stderr: stdout carries the status lines alone, as the window's log would show them.
void PrintBlockRuns(const CommandOutput& output, int blockCount, const std::vector<BlockRun>& runs) {
    char line[80];
    std::snprintf(line, sizeof line, "%d non-blank block%s of %d bytes", blockCount,
                  blockCount == 1 ? "" : "s", BLOCK_SIZE);
    output.Note(line);
    for (const BlockRun& run : runs) {
        std::snprintf(line, sizeof line, "  0x%06X-0x%06X  %d block%s",
                      static_cast<unsigned>(run.first), static_cast<unsigned>(run.last),
                      run.blocks, run.blocks == 1 ? "" : "s");
        output.Note(line);
    }
}

}  // namespace

void AddInfoCommand(CLI::App& app, ExitCode& result) {
    struct Options {
        std::string file;
        bool json = false;
    };
    // Shared with the callback because parsing fills the options after this function has returned;
    // `result` is held by reference and must outlive the parse.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "info", "Load a flash file, report whether it is accepted and which blocks it fills.");
    command->add_option("FILE", options->file, FLASH_FILE_HELP)->required();
    AddJsonOption(*command, options->json);
    command->callback([options, &result] {
        CommandOutput output("info", options->json);
        const QuitOnStop quit(output, "quit at once on a stop request");
        CountingProgress progress;
        UpdateSession session(output.StatusLines());
        // A successful load leaves the image in the session and the block count in `progress`, and
        // the report below reads both. A refused file ends here, with no ranges in its result.
        if (!output.LoadFlashFile(session, options->file, progress)) {
            result = output.Finish(EXIT_FAILED, "refused");
            return;
        }
        const auto runs = BlockRuns(session.file.FlashImage);
        PrintBlockRuns(output, progress.Maximum(), runs);
        nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
        for (const BlockRun& run : runs) {
            // The addresses go out as JSON numbers, with `last` inclusive as in the printed lines.
            ranges.push_back({{"first", run.first}, {"last", run.last}, {"blocks", run.blocks}});
        }
        result = output.Finish(EXIT_DONE, "succeeded",
                               {{"blocks", progress.Maximum()}, {"ranges", ranges}});
    });
}

}  // namespace nq480::cli
