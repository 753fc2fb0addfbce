#!/usr/bin/env bash
# A full image (3072 blocks) programmed and verified into the simulated module on the MIDI DIN
# wire: first over the in-process loopback, where the only delay is the simulated wire, then
# into nq480-sim (on the DIN wire, as always) on the ports of a dummy-driver JACK server. Each run takes about
# three minutes; --blocks N makes shorter ones.
#   bench/program_wire.sh [--blocks N]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_build nq480-bench-program-wire nq480-sim

"$bench_dir/nq480-bench-program-wire" "$@"
echo

bench_jack_start
port="bench-$$"
bench_sim_start "$port"
"$bench_dir/nq480-bench-program-wire" --jack "$port" "$@"
