#!/usr/bin/env bash
# The browser page's figures: a full image (3072 blocks) programmed and verified through the
# stand-in MIDIAccess into the simulated module on the DIN wire, against the wire time; the
# page's weight gzipped; navigation to ready. In Debian's headless chromium.
#   bench/web.sh [BLOCKS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build nq480-bench-full-image
"$bench_dir/nq480-bench-full-image" "${1:-3072}" > "$bench_work/full.mot"
web="${NQ480_WEB_BUILD_DIR:-$top/build-web}"
"$top/scripts/setup" chromium
NQ480_WEB_BUILD_DIR="$web" "$top/scripts/web" >/dev/null
cmake -S "$top" -B "$web" -DBUILD_TESTING=ON >/dev/null
cmake --build "$web" --target simulated-wire >/dev/null
(cd "$top/tests/web" && npm ci --no-audit --no-fund --loglevel=error)
node "$top/tests/web/bench.mjs" "$web/site" "$web/tests" "$bench_work/full.mot"
