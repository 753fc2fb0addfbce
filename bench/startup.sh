#!/usr/bin/env bash
# How quickly nq480-flash reaches the module, on a dummy-driver JACK server of this script's own:
# the wall and processor time of `ports`, of `check` against nq480-sim answering at once, and of
# `program` examples/example.mot up to the moment a silent nq480-sim receives its first request.
# Processor time is the whole process's, every thread counted, also those that ended before it.
# The median of R runs each (default 7, at least 5); with --reference OTHER_NQ480_FLASH the
# other build runs in turn with this one, and the ratios are this build's medians over its.
#   bench/startup.sh [--runs R] [--reference OTHER_NQ480_FLASH]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=7
reference=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --reference) reference="$(realpath "$2")"; shift 2 ;;
        *) echo "usage: $0 [--runs R] [--reference OTHER_NQ480_FLASH]" >&2; exit 2 ;;
    esac
done
if ((runs < 5)); then
    echo "$0: at least 5 runs, for a median that one slow run cannot move" >&2
    exit 2
fi
bench_build nq480-bench-jack-clients nq480-sim nq480-flash
builds=("this=$build/src/cli/nq480-flash")
[[ -n "$reference" ]] && builds+=("reference=$reference")

# The settings the runs read live here, not in the user's folder.
export XDG_CONFIG_HOME="$bench_work/config"
bench_jack_start
prompt="prompt-$$"
bench_sim_start "$prompt"
# The silent module's trace comes through a pipe, so the moment a request arrives is read
# without polling; the module starts writing once the reader has opened the pipe.
silent="silent-$$"
mkfifo "$bench_work/silent.trace"
"$sim" --api jack --name "$silent" --silent --verbose >"$bench_work/silent.trace" 2>&1 &
bench_sim_pids+=($!)

python3 "$top/bench/startup_runs.py" "$runs" "$prompt" "$silent" "$bench_work/silent.trace" \
    "$top/examples/example.mot" "$bench_dir/nq480-bench-jack-clients" "${builds[@]}"
