#!/usr/bin/env bash
# The window's processor time per transaction against the command line's (goal: at most 1.3
# times), each a Program run of the same image over the ports of a dummy-driver JACK server
# against nq480-sim, every thread of the process counted. The front ends take turns, ROUNDS
# times (default 3); the ratio is of their medians. A full image (the default, 3072 blocks)
# takes about two minutes a run.
#   bench/window_cost.sh [--blocks N] [--rounds R]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
blocks=3072
rounds=3
while [[ $# -gt 0 ]]; do
    case "$1" in
        --blocks) blocks="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        *) echo "usage: $0 [--blocks N] [--rounds R]" >&2; exit 2 ;;
    esac
done
bench_build nq480-bench-window-cost nq480-sim
bench_jack_start
port="cost-$$"
bench_sim_start "$port"
export XDG_RUNTIME_DIR="$bench_work"  # Qt wants one; the window writes nothing there

for _ in $(seq "$rounds"); do
    for front in cli window; do
        "$bench_dir/nq480-bench-window-cost" --jack "$port" --front "$front" --blocks "$blocks" \
            2>"$bench_work/stderr" | tee -a "$bench_work/runs" || { cat "$bench_work/stderr" >&2; exit 1; }
    done
done
# The median of one front end's figures for processor time per transaction.
median_cpu() {
    awk -v front="$1" '$1 == front { for (i = 1; i < NF; ++i) if ($i == "CPU") print $(i + 1) }' \
        "$bench_work/runs" | sort -g |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
window="$(median_cpu window)"
cli="$(median_cpu cli)"
awk -v w="$window" -v c="$cli" 'BEGIN {
    printf "median CPU per transaction: window %.4f ms, cli %.4f ms; window/cli %.2f\n", w, c, w / c }'
