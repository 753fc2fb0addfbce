// Writes a flash file of full blocks to stdout, the image the benchmarks use:
//   nq480-bench-full-image [BLOCKS]   default 3072, every block of the flash
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"

int main(int argc, char** argv) {
    constexpr int ALL = nq480::FLASH_SIZE / nq480::BLOCK_SIZE;
    const int blocks = argc > 1 ? std::atoi(argv[1]) : ALL;
    if (blocks < 1 || blocks > ALL) {
        std::fprintf(stderr, "usage: nq480-bench-full-image [BLOCKS: 1 to %d]\n", ALL);
        return 2;
    }
    std::fputs(nq480::bench::FullBlocksText(blocks).c_str(), stdout);
    return 0;
}
