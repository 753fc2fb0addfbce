#!/usr/bin/env bash
# Export of a full image (3072 blocks) in-process: nq480-bench-core's BM_ExportFullImage, five
# repetitions (goal: at most 0.5 ms; the CPU column is this process's processor time, the Time
# column includes waiting for the file system). With --reference OTHER_NQ480_FLASH, the same
# full image and examples/example.mot are exported as .mid and .syx by this build's
# nq480-flash and by the other one, and the files compared byte for byte.
#   bench/export.sh [--reference OTHER_NQ480_FLASH]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
reference=""
case "${1:-}" in
    --reference) reference="$(realpath "$2")" ;;
    "") ;;
    *) echo "usage: $0 [--reference OTHER_NQ480_FLASH]" >&2; exit 2 ;;
esac
bench_build nq480-bench-core nq480-bench-full-image nq480-flash

"$bench_dir/nq480-bench-core" --benchmark_filter=Export --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true

if [[ -n "$reference" ]]; then
    "$bench_dir/nq480-bench-full-image" >"$bench_work/full.mot"
    for source in "$bench_work/full.mot" "$top/examples/example.mot"; do
        for kind in mid syx; do
            "$build/src/cli/nq480-flash" export "$source" "$bench_work/this.$kind" >/dev/null
            "$reference" export "$source" "$bench_work/reference.$kind" >/dev/null
            if cmp -s "$bench_work/this.$kind" "$bench_work/reference.$kind"; then
                echo "$(basename "$source") as .$kind: identical ($(stat -c %s "$bench_work/this.$kind") bytes)"
            else
                echo "$(basename "$source") as .$kind: DIFFERENT" >&2
                exit 1
            fi
        done
    done
fi
