#!/usr/bin/env bash
# Program runs into 1, 2 and 4 simulated modules at once, each on its own simulated DIN wire, one
# session and one link each: the time for all against one module's. About 45 s for the default
# 256 blocks a module.
#   bench/several_modules.sh [BLOCKS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build nq480-bench-several-modules

"$bench_dir/nq480-bench-several-modules" "$@"
