# Sourced by the benchmark scripts: builds what they run (benchmarks switched on), and runs a
# dummy-driver JACK server of their own with nq480-sim on it. Everything started here stops
# when the script exits.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NQ480_BUILD_DIR:-$top/build}"
bench_dir="$build/bench"
sim="$build/src/sim/nq480-sim"
# shellcheck source=scripts/lib/common.sh
source "$top/scripts/lib/common.sh"

# bench_build TARGET...: configures $build with the benchmarks on and builds the targets.
bench_build() {
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DNQ480_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$build" --target "$@" >/dev/null
}

bench_server=""
bench_sim_pids=()
bench_work="$(mktemp -d)"
bench_finish() {
    for pid in "${bench_sim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [[ -n "$bench_server" ]]; then "$top/scripts/jack" stop "$bench_server" >/dev/null; fi
    rm -rf "$bench_work"
}
trap bench_finish EXIT

# bench_jack_start: a JACK server of this script's own, which every later client uses.
bench_jack_start() {
    bench_server="nq480-bench-$$"
    "$top/scripts/jack" start "$bench_server" >/dev/null
    export JACK_DEFAULT_SERVER="$bench_server"
}

# bench_sim_start PORT [OPTION...]: nq480-sim on ports named PORT, its output in
# $bench_work/PORT.log; returns once they are up.
bench_sim_start() {
    local port="$1" started
    shift
    start_sim started "$bench_work/$port.log" "$sim" --api jack --name "$port" "$@" || exit 1
    bench_sim_pids+=("$started")
}

# bench_cpu_ns PID: processor time of every thread of PID so far, in nanoseconds.
bench_cpu_ns() {
    local total=0 ns _
    for stat in /proc/"$1"/task/*/schedstat; do
        read -r ns _ <"$stat" 2>/dev/null || continue
        total=$((total + ns))
    done
    echo "$total"
}
