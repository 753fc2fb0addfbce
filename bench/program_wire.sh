#!/usr/bin/env bash
# A full image (3072 blocks) programmed and verified into the simulated module on the MIDI DIN
# wire: first over the in-process loopback, where the only delay is the simulated wire, then
# into nq480-sim --din-wire on the ports of a dummy-driver JACK server. Each run takes about
# three minutes; --blocks N makes shorter ones.
#   bench/program_wire.sh [--blocks N]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NQ480_BUILD_DIR:-$top/build}"
bench="$build/bench/nq480-bench-program-wire"
sim="$build/src/sim/nq480-sim"
"$top/scripts/build" -DNQ480_BUILD_BENCHMARKS=ON >/dev/null

"$bench" "$@"
echo

server="nq480-bench-$$"
port="bench-$$"
log="$(mktemp)"
sim_pid=""
finish() {
    if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    "$top/scripts/jack" stop "$server" >/dev/null
    rm -f "$log"
}
trap finish EXIT
"$top/scripts/jack" start "$server" >/dev/null
export JACK_DEFAULT_SERVER="$server"
"$sim" --api jack --din-wire --name "$port" >"$log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q "module ready" "$log" && break
    sleep 0.05
done
"$bench" --jack "$port" "$@"
