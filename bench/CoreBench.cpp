// Parse and export of a full flash image: every one of the 3072 blocks written by an S2 record
// of 32 data bytes, the largest file the module can take.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/Progress.h"
#include "export/UpdateExport.h"
#include "image/Srec.h"
#include "platform/FileName.h"

namespace {

std::string FullImageText() {
    std::string text;
    char record[96];
    for (int32_t address = 0; address < nq480::FLASH_SIZE; address += nq480::BLOCK_SIZE) {
        const uint8_t count = 3 + nq480::BLOCK_SIZE + 1;
        uint8_t sum = count + (address >> 16) + (address >> 8) + address;
        int at = std::snprintf(record, sizeof record, "S2%02X%06X", count, address);
        for (int i = 0; i < nq480::BLOCK_SIZE; ++i) {
            const auto byte = static_cast<uint8_t>(address / 7 + i * 13);
            sum += byte;
            at += std::snprintf(record + at, sizeof record - at, "%02X", byte);
        }
        std::snprintf(record + at, sizeof record - at, "%02X\n", static_cast<uint8_t>(~sum));
        text += record;
    }
    return text + "S804000000FB\n";
}

void BM_ParseFullImage(benchmark::State& state) {
    const std::string text = FullImageText();
    for (auto _ : state) {
        if (nq480::ParseSRecords(text.c_str()) != 1) state.SkipWithError("image refused");
        benchmark::DoNotOptimize(nq480::FlashImage.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFullImage)->Unit(benchmark::kMicrosecond);

void BM_ExportFullImage(benchmark::State& state) {
    if (nq480::ParseSRecords(FullImageText().c_str()) != 1) state.SkipWithError("image refused");
    const auto file = std::filesystem::temp_directory_path() / "nq480-bench-export.mid";
    nq480::CountingProgress progress;
    for (auto _ : state) {
        if (nq480::ExportMidiFile(nq480::platform::Utf8FromPath(file), progress) != nq480::ExportResult::Written) {
            state.SkipWithError("export failed");
        }
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_ExportFullImage)->Unit(benchmark::kMicrosecond);

}  // namespace
