// Parse and export of a full flash image: every one of the 3072 blocks written by an S2 record
// of 32 data bytes, the largest file the module can take.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "core/Progress.h"
#include "export/UpdateExport.h"
#include "image/Srec.h"
#include "platform/FileName.h"

namespace {

std::string FullImageText() {
    return nq480::bench::FullBlocksText(nq480::FLASH_SIZE / nq480::BLOCK_SIZE);
}

void BM_ParseFullImage(benchmark::State& state) {
    const std::string text = FullImageText();
    nq480::Image image;
    for (auto _ : state) {
        if (nq480::ParseSRecords(text.c_str(), image) != 1) state.SkipWithError("image refused");
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFullImage)->Unit(benchmark::kMicrosecond);

void BM_ExportFullImage(benchmark::State& state) {
    nq480::Image image;
    if (nq480::ParseSRecords(FullImageText().c_str(), image) != 1) state.SkipWithError("image refused");
    const auto file = std::filesystem::temp_directory_path() / "nq480-bench-export.mid";
    nq480::CountingProgress progress;
    for (auto _ : state) {
        if (nq480::ExportMidiFile(image, nq480::platform::Utf8FromPath(file), progress) != nq480::ExportResult::Written) {
            state.SkipWithError("export failed");
        }
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_ExportFullImage)->Unit(benchmark::kMicrosecond);

}  // namespace
