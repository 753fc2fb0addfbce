# shellcheck shell=bash
# What the project's scripts, shell tests and benchmarks share. Source it; it sets none of the
# caller's shell options. It holds:
#   - a check/pass/fail harness, whose counts passed and failed are its own;
#   - nq480-sim started and waited for, loudly when the module never comes up;
#   - a program's lines made alike on Linux and Windows;
#   - a window started on an X display and found there.

# --- The harness. A named pass prints "ok: WHAT"; a failure prints "FAILED: WHAT" and any
# detail, indented, on stderr.
passed=0
failed=0
pass() { # [what]
  passed=$((passed + 1))
  if (($#)); then echo "ok: $*"; fi
}
fail() { # what, [detail...]
  failed=$((failed + 1))
  echo "FAILED: $1" >&2
  if (($# > 1)); then printf '%s\n' "${@:2}" | sed 's/^/  /' >&2; fi
}
check() { # what, command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# A command's exit code and output against what is wanted; its stderr is kept in the file named
# first, for the checks after it. The patterns are extended regexes over the whole output; \n in
# them stands for a line break. No stderr pattern: any stderr.
check_output() { # stderr file, what, exit code, stdout pattern, [stderr pattern], --, command...
  local err_file=$1 what=$2 want_exit=$3 want_out want_err='' out err exit_code=0
  want_out=$(printf '%b' "$4")
  shift 4
  if [[ "$1" != -- ]]; then
    want_err=$(printf '%b' "$1")
    shift
  fi
  shift
  out=$("$@" 2>"$err_file") || exit_code=$?
  err=$(cat "$err_file")
  if [[ "$exit_code" -eq "$want_exit" && "$out" =~ $want_out && "$err" =~ $want_err ]]; then
    pass "$what"
  else
    fail "$what" "exit $exit_code (wanted $want_exit)" "stdout: $out" "stderr: $err"
  fi
}
checks_summary() { # -> "N passed, M failed"; true when none failed
  echo "$passed passed, $failed failed"
  ((failed == 0))
}
# Runs a function of checks; whatever it started in the background and left running (a window, a
# wizard) is ended after it, so that one failure does not spill into the checks after it.
check_group() { # function, arguments...
  local before pid
  before=$(jobs -pr)
  "$@"
  for pid in $(jobs -pr); do
    grep -qx "$pid" <<<"$before" && continue
    echo "  $1 left process $pid running: ended" >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# --- The simulated module. Starts the command (nq480-sim and its options, or env ... nq480-sim)
# in the background with its output in LOG, and its process ID in the variable named first.
# Returns once the module says it is ready; when it ends or stays silent for five seconds instead,
# says so with the simulator's output on stderr, ends it, and returns 1.
start_sim() { # pid variable, log, command...
  local -n sim_pid_out=$1 # the caller's
  local log=$2 _
  shift 2
  "$@" >"$log" 2>&1 &
  sim_pid_out=$!
  for _ in $(seq 100); do
    grep -q "module ready" "$log" && return 0
    kill -0 "$sim_pid_out" 2>/dev/null || break
    sleep 0.05
  done
  echo "nq480-sim never came up ($*):" >&2
  cat "$log" >&2
  kill "$sim_pid_out" 2>/dev/null || true
  wait "$sim_pid_out" 2>/dev/null || true
  return 1
}

# --- A program's lines as both systems give them: no carriage returns, and the file's full path
# and the devices' names, which differ, as FILE and PORT.
comparable_lines() {
  tr -d '\r' | sed -e 's/^Opening .*/Opening FILE/' \
    -e 's/^Opened .* for \(input\|output\)\.$/Opened PORT for \1./'
}

# --- Windows on the X display.
# The newest visible window whose title (or what the third argument names: --class) matches, not
# one of the windows listed in the second; nothing when none comes within a minute. A window
# destroyed while xdotool looks at it makes the search fail (BadWindow): it is searched again.
find_window() { # pattern, [windows before], [field]
  local id _
  for _ in $(seq 120); do
    for id in $(xdotool search --onlyvisible "${3:---name}" "$1" 2>/dev/null); do
      grep -qx "$id" <<<"${2:-}" || { echo "$id"; return; }
    done
    sleep 0.5
  done
}
# Starts the command in the background, its output appended to LOG, and finds its window by its
# title. Its process ID and its window (empty when none appeared) go to the variables named.
# shellcheck disable=SC2034 # they are the caller's
start_window() { # pid variable, window variable, log, title pattern, command...
  local -n window_pid_out=$1 window_id_out=$2 # the caller's
  local log=$3 pattern=$4
  shift 4
  "$@" >>"$log" 2>&1 &
  window_pid_out=$!
  window_id_out=$(find_window "$pattern")
}
