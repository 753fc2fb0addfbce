#!/usr/bin/env bash
# JACK clients and processor time while a link is open and waits on a slow module, against
# nq480-sim --delay MS (default 1500: each reply comes late, yet within the reply time limit)
# on a dummy-driver JACK server of this script's own:
#   - nq480-sim, nq480-flash (a program run) and nq480-programmer (Qt's offscreen platform, its
#     link open) each hold two JACK clients, the input and the output (goal: exactly two);
#   - nq480-flash, every thread counted, uses this much of one core while it waits (goal: at
#     most 0.6 %), measured over S seconds (default 20) of processor time, not wall time.
#   bench/jack_idle.sh [--seconds S] [--delay MS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=20
delay=1500
while [[ $# -gt 0 ]]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --delay) delay="$2"; shift 2 ;;
        *) echo "usage: $0 [--seconds S] [--delay MS]" >&2; exit 2 ;;
    esac
done
bench_build nq480-bench-jack-clients nq480-sim nq480-flash
# The window is measured where it is built.
programmer=""
if cmake --build "$build" --target nq480-programmer >/dev/null 2>&1; then
    programmer="$build/src/app/nq480-programmer"
fi
clients() { "$bench_dir/nq480-bench-jack-clients" "$1" | awk '{print $2}'; }

bench_jack_start
port="idle-$$"
bench_sim_start "$port" --delay "$delay"
echo "nq480-sim         JACK clients: $(clients nq480-sim)"

flash="$build/src/cli/nq480-flash"
"$flash" program "$top/examples/example.mot" --api jack --in "$port" --out "$port" \
    >"$bench_work/flash.log" 2>&1 &
flash_pid=$!
for _ in $(seq 200); do
    grep -q "Erasing module" "$bench_work/flash.log" && break
    sleep 0.05
done
echo "nq480-flash       JACK clients: $(clients nq480-flash)  (a program run waiting on the module)"
start_cpu="$(bench_cpu_ns "$flash_pid")"
start_wall="$(date +%s%N)"
sleep "$seconds"
end_cpu="$(bench_cpu_ns "$flash_pid")"
end_wall="$(date +%s%N)"
kill -INT "$flash_pid"
wait "$flash_pid" || true
awk -v cpu=$((end_cpu - start_cpu)) -v wall=$((end_wall - start_wall)) -v s="$seconds" 'BEGIN {
    printf "nq480-flash       %.3f %% of a core over %s s of waiting (%.1f ms of processor time)\n",
           100 * cpu / wall, s, cpu / 1e6 }'

if [[ -n "$programmer" ]]; then
    # The window's settings in a folder of their own, naming the simulator's devices.
    device_number() {
        "$flash" ports --api jack | awk -v kind="$1 devices:" -v module="$port" '
            /devices:$/ { listing = ($0 == kind) }
            listing && index($0, module) { print $1; exit }'
    }
    export XDG_CONFIG_HOME="$bench_work/config" XDG_RUNTIME_DIR="$bench_work"
    mkdir -p "$XDG_CONFIG_HOME/Brackwater"
    printf '[General]\nInPort=%s\nOutPort=%s\n' "$(device_number Input)" "$(device_number Output)" \
        >"$XDG_CONFIG_HOME/Brackwater/Quorvane.conf"
    QT_QPA_PLATFORM=offscreen "$programmer" >"$bench_work/window.log" 2>&1 &
    window_pid=$!
    for _ in $(seq 200); do
        [[ "$(clients nq480-programmer)" -ge 2 ]] && break
        sleep 0.05
    done
    sleep 1  # anything it opened besides would show by now
    echo "nq480-programmer  JACK clients: $(clients nq480-programmer)  (the window, its link open)"
    kill "$window_pid"
    wait "$window_pid" 2>/dev/null || true
fi
