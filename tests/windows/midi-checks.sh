# shellcheck shell=bash disable=SC2154 # the settings are scripts/check-windows'
# The installed Windows programs on the wire: sourced by scripts/check-windows, and run once the
# programs are installed, with its settings ($wine, $wineserver, $bin, $work, $build, $top,
# $linux_build, $linux_flash, $jack_server), its harness and the window's helpers.
# The winmm.dll stand-in goes beside the programs for these checks alone, with a simulated module
# behind it on the DIN wire's timing; the same commands run on Linux against nq480-sim on a
# JACK server give the lines to compare with. Every run that loads the stand-in adds the calls it
# made against WinMM's documentation to $standin_misuse; it writes the module's flash to
# $standin_flash.

readonly standin_port="NQ480 stand-in"
readonly standin_flash="$work/standin-flash.bin"
readonly standin_misuse="$work/standin-misuse"
readonly on_the_wire=(env "WINEDLLOVERRIDES=mscoree,mshtml=;winmm=n,b"
  "NQ480_STANDIN_FLASH=$standin_flash" "NQ480_STANDIN_MISUSE=$standin_misuse")

# nq480-flash.exe through the stand-in: stdout without carriage returns, stderr to $work/stderr.
# NQ480_STANDIN_FAULTS, NQ480_STANDIN_NAME and NQ480_STANDIN_REPORT pass through from the caller.
on_wire() {
  "${on_the_wire[@]}" "$wine" "$bin/nq480-flash.exe" "$@" 2>"$work/stderr" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
flash_of() { # flash file -> the 98304-byte image it loads into
  "$linux_build/tests/write_flash_image" "$1" "$work/image.bin" >/dev/null && echo "$work/image.bin"
}

# --- The Linux build's lines, against nq480-sim on a JACK server of our own. JACK drops a
# message now and then on a busy machine, which the stand-in never does: the Linux run is
# repeated, up to three times, until its lines are the Windows run's.
# A first command, when not empty, runs first against the same module, unseen: it gives the
# module what an earlier Windows run left in the stand-in's.
linux_lines() { # first command, sim options... -- nq480-flash arguments... -> $work/linux.out; its exit code
  local first_words=() sim_options=() module="winchk-$$-$RANDOM" sim_pid status=0
  read -ra first_words <<<"$1"
  shift
  while [[ "$1" != -- ]]; do sim_options+=("$1"); shift; done
  shift
  start_sim sim_pid "$work/sim.log" env JACK_DEFAULT_SERVER="$jack_server" \
    "$linux_build/src/sim/nq480-sim" --name "$module" "${sim_options[@]}" || status=$?
  if ((${#first_words[@]})); then
    JACK_DEFAULT_SERVER="$jack_server" "$linux_flash" "${first_words[@]}" --port "$module" >/dev/null 2>&1 || true
  fi
  JACK_DEFAULT_SERVER="$jack_server" "$linux_flash" "$@" --port "$module" 2>/dev/null |
    comparable_lines >"$work/linux.out" || status=$?
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  return "$status"
}
windows_lines() { # port, nq480-flash arguments... -> $work/windows.out; its exit code
  local status=0
  on_wire "${@:2}" --port "$1" | comparable_lines >"$work/windows.out" || status=$?
  return "$status"
}
# Runs one command both ways: true when the exit codes and stdout agree. --port names the
# stand-in's device for the Windows run; --after gives the Linux run's first command.
same_run() { # [--port NAME] [--after COMMAND] sim options... -- nq480-flash arguments...
  local port=$standin_port first_command="" sim_options=() windows_status=0 linux_status
  while [[ "$1" == --port || "$1" == --after ]]; do
    if [[ "$1" == --port ]]; then port=$2; else first_command=$2; fi
    shift 2
  done
  while [[ "$1" != -- ]]; do sim_options+=("$1"); shift; done
  shift
  windows_lines "$port" "$@" || windows_status=$?
  for _ in 1 2 3; do
    linux_status=0
    linux_lines "$first_command" "${sim_options[@]}" -- "$@" || linux_status=$?
    [[ "$linux_status" == "$windows_status" ]] && cmp -s "$work/linux.out" "$work/windows.out" &&
      return 0
  done
  echo "exit codes: Linux $linux_status, Windows $windows_status" >&2
  diff "$work/linux.out" "$work/windows.out" >&2
  return 1
}
# The Windows run's lines are those of a silent module's run on Linux, with `sed` applied.
lines_like_silent() { # sed script, nq480-flash arguments...
  local script=$1
  shift
  windows_lines "$standin_port" "$@" || true
  for _ in 1 2 3; do
    linux_lines "" --silent -- "$@" || true
    diff <(sed "$script" "$work/linux.out") "$work/windows.out" >/dev/null && return 0
  done
  diff <(sed "$script" "$work/linux.out") "$work/windows.out" >&2
  return 1
}
ends_within() { # seconds, nq480-flash arguments... : the command's own time, from its --json
  local limit=$1 seconds watchdog
  shift
  # A run that hangs is ended with the whole wine session after half a minute.
  (sleep 30 && "$wineserver" -k) >/dev/null 2>&1 &
  watchdog=$!
  seconds=$(on_wire "$@" --json | grep -o '"seconds":[0-9.]*' | cut -d: -f2) || true
  kill "$watchdog" 2>/dev/null || true
  echo "  took ${seconds:-ever} s" >&2
  [[ -n "$seconds" ]] && awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s < l) }'
}
program_leaves_image() { # flash file
  rm -f "$standin_flash"
  on_wire program "$1" --port "$standin_port" >/dev/null &&
    cmp "$standin_flash" "$(flash_of "$1")"
}

# The command line through the stand-in: its devices listed and remembered, check, program and
# verify against the Linux build, and a full-flash image.
check_the_command_line_on_the_wire() {
  local ports registry
  ports=$(on_wire ports) || true
  on_wire check --remember --port "$standin_port" >/dev/null || true
  registry=$("$wine" reg query 'HKCU\Software\Brackwater\Quorvane' 2>/dev/null | tr -d '\r')
  check "check --remember stores the stand-in's numbers as REG_DWORD and its names" \
    bash -c 'grep -qE "InPort +REG_DWORD +0x0" <<<"$0" && grep -qE "OutPort +REG_DWORD +0x0" <<<"$0" &&
             grep -qE "InPortName +REG_SZ +NQ480 stand-in" <<<"$0"' "$registry"
  check "ports lists the stand-in's input and output device" bash -c \
    'grep -A1 "^Input devices:" <<<"$0" | grep -q "NQ480 stand-in" &&
     grep -A1 "^Output devices:" <<<"$0" | grep -q "NQ480 stand-in"' "$ports"

  rm -f "$standin_flash"
  check "check gives the Linux build's lines and exit code" same_run -- check
  check "program example.mot gives the Linux build's lines and exit code" \
    same_run -- program example.mot
  check "the module's flash equals example.mot after program" \
    cmp "$standin_flash" "$(flash_of example.mot)"
  check "verify example.mot gives the Linux build's lines and exit code" \
    same_run --after "program example.mot" -- verify example.mot
  "$linux_flash" export example.mot example.mid >/dev/null
  rm -f "$standin_flash"
  check "program of example.mid gives the Linux build's lines and exit code" \
    same_run -- program example.mid
  "$linux_build/bench/nq480-bench-full-image" >full.mot
  check "a full-flash image programs, and the flash equals it" program_leaves_image full.mot
}

# The device unplugged mid-run: the run fails with exit code 1 and says so.
vanished() {
  local status=0
  on_wire program example.mot --port "$standin_port" >/dev/null || status=$?
  echo "  exit code $status; stderr: $(head -n 1 "$work/stderr")" >&2
  [[ "$status" == 1 ]] && grep -q "no reply\|did not answer" "$work/stderr"
}
# What a real interface and its driver do, one fault of the stand-in's at a time.
check_the_faults_of_interfaces_and_drivers() {
  NQ480_STANDIN_FAULTS=split-reply \
    check "replies split over two buffers: program succeeds" program_leaves_image example.mot
  NQ480_STANDIN_FAULTS=long-sysex \
    check "a 2000-byte SysEx before every reply: program succeeds" program_leaves_image example.mot
  NQ480_STANDIN_FAULTS=silent \
    check "a silent module: the Linux build's lines" same_run --silent -- check
  NQ480_STANDIN_FAULTS=reply-delay=1900 \
    check "a reply after 1900 ms: the Linux build's lines" same_run --delay 1900 -- check
  NQ480_STANDIN_FAULTS=reply-delay=2100 \
    check "a reply after 2100 ms: the Linux build's lines" same_run --delay 2100 -- check
  local hold call
  for hold in 5000 never; do
    NQ480_STANDIN_FAULTS="hold=$hold" \
      check "a driver that holds a message ($hold): \"Failed to send packet\"" \
      lines_like_silent 's/^Timed out waiting for response$/Failed to send packet/' check
    NQ480_STANDIN_FAULTS="hold=$hold" \
      check "a driver that holds a message ($hold): the run ends within its deadline" \
      ends_within 2.5 check --port "$standin_port"
  done
  for call in midiInPrepareHeader:"Unable to prepare header" midiInAddBuffer:"Unable to add buffer" \
    midiInStart:"Unable to start handler"; do
    NQ480_STANDIN_FAULTS="fail=${call%%:*}" \
      check "${call%%:*} fails: \"${call#*:}\", then as without input" \
      lines_like_silent "/^Opened PORT for input\.\$/a ${call#*:}" check
  done
  NQ480_STANDIN_FAULTS=fail=midiOutPrepareHeader \
    check "midiOutPrepareHeader fails: \"Unable to prepare header\"" \
    lines_like_silent 's/^Timed out waiting for response$/Unable to prepare header/' check
  NQ480_STANDIN_FAULTS=fail=midiInUnprepareHeader \
    check "midiInUnprepareHeader fails at close: the run ends cleanly" same_run -- check
  NQ480_STANDIN_FAULTS=vanish-after=3 \
    check "the device unplugged mid-run: the run fails with exit code 1 and says so" vanished
  check "a device named in UTF-8: listed, chosen by name and programmed" bash -c \
    'grep -q "Prüfung Ωmega" <<<"$0"' "$(NQ480_STANDIN_NAME="Prüfung Ωmega" on_wire ports)"
  NQ480_STANDIN_NAME="Prüfung Ωmega" \
    check "a device named in UTF-8: chosen by a part of its name" same_run --port Ωmega -- check
}

# --- Timing: a full update against the time its bytes take on the DIN wire (31 250 baud), and
# what the rest is: the stand-in's replies late beyond the credit it gives itself (its own timer
# under wine, none of the programs'), and the programs' turnaround from each reply to their next
# message (theirs, with wine's thread switches).
wire_ratio() { # flash file -> "S s for B bytes ...: R x the wire; ..."
  rm -f "$standin_flash" "$work/standin-report"
  NQ480_STANDIN_REPORT="$work/standin-report" on_wire program "$1" --port "$standin_port" \
    >/dev/null || true
  awk '{ wire = $2 * 0.00032
         printf "%.3f s for %d bytes on the wire (%.3f s): %.4f x the wire; the stand-in late " \
                "%.3f s beyond its credit (%.4f x), the programs'"'"' turnaround %.3f s (%.4f x)",
                $4, $2, wire, $4 / wire, $6 - $8, ($6 - $8) / wire, $10, $10 / wire }' \
    "$work/standin-report"
}

# --- The installed window on the wire: ports chosen in Configure, Check connection, Program.
# The log is read through the clipboard, which wine shares with the X display.
window_log() { # window, menu bar's height
  click "$1" "$2" 100 40
  xdotool key --delay 100 ctrl+a ctrl+c
  sleep 1
  # The clipboard's text has no line end after its last line.
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r'
  echo
}
choose_first_device() { # window, menu key
  press "$1" alt+c "$2"
  local dialog
  dialog=$(find_window '^Select midi port$')
  [[ -n "$dialog" ]] || return 1
  shot "midi-$2-standin" "$dialog"
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key --delay 200 alt+o
  # The next dialog is looked for once this one has gone.
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^Select midi port$' >/dev/null 2>&1 || break
    sleep 0.2
  done
}
# The lines a command adds to the log: the Linux command's, from the blank lines that open it,
# end the window's log.
logs_linux_lines() { # window, menu bar's height, sim options... -- nq480-flash arguments...
  linux_lines "" "${@:3}" || true
  sed -n '/^$/,$p' "$work/linux.out" >"$work/linux-tail.out"
  window_log "$1" "$2" | tail -n "$(wc -l <"$work/linux-tail.out")" >"$work/window-tail.out"
  diff "$work/linux-tail.out" "$work/window-tail.out" >&2
}
check_the_window_on_the_wire() {
  local window_pid window menu_bar registry
  rm -f "$standin_flash"
  "$wine" reg delete 'HKCU\Software\Brackwater\Quorvane' /f >/dev/null 2>&1 || true
  start_window window_pid window "$work/window.log" "$window_title" \
    "${on_the_wire[@]}" "$wine" "$bin/nq480-programmer.exe" example.mot
  if [[ -z "$window" ]]; then
    fail "the window on the wire appears"
    return
  fi
  menu_bar=$(menu_bar_of "$window")
  choose_first_device "$window" i
  choose_first_device "$window" o
  registry=$("$wine" reg query 'HKCU\Software\Brackwater\Quorvane' 2>/dev/null | tr -d '\r')
  check "Configure stores the stand-in's devices in the registry" bash -c \
    'grep -qE "InPortName +REG_SZ +NQ480 stand-in" <<<"$0" &&
     grep -qE "OutPortName +REG_SZ +NQ480 stand-in" <<<"$0"' "$registry"
  click "$window" "$menu_bar" 140 164
  sleep 3
  check "Check connection logs the Linux build's lines" \
    logs_linux_lines "$window" "$menu_bar" -- check
  click "$window" "$menu_bar" 284 164
  # The whole run, with the window painting its progress on the way.
  sleep 4
  shot program-on-the-wire "$window"
  for _ in $(seq 120); do
    grep -q "Rebooting module" <(window_log "$window" "$menu_bar") && break
    sleep 1
  done
  shot program-done "$window"
  check "Program logs the Linux build's lines" \
    logs_linux_lines "$window" "$menu_bar" -- program example.mot
  check "the progress bar is full after Program" \
    test "$(ink "$shots/program-done.png" "400x10+12+$((menu_bar + 131))")" -gt 3500
  check "the module's flash equals example.mot after the window's Program" \
    cmp "$standin_flash" "$(flash_of example.mot)"
  press "$window" alt+f e
  check_ends_cleanly "File > Exit after Program ends the window" "$window_pid"
}

# Every check on the wire, with the stand-in beside the programs and a JACK server for the Linux
# build's runs; neither is left behind.
check_on_the_wire() {
  cp "$build/nq480/tests/windows/winmm.dll" "$bin/winmm.dll"
  rm -f "$standin_misuse"
  # A crash must end the process with its code rather than wait on wine's crash dialog.
  "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  "$top/scripts/jack" start "$jack_server" >/dev/null

  check_the_command_line_on_the_wire
  check_the_faults_of_interfaces_and_drivers
  echo "timing, example.mot: $(wire_ratio example.mot)"
  echo "timing, full image: $(wire_ratio full.mot)"
  check_group check_the_window_on_the_wire
  check "no run called WinMM against its documentation" \
    bash -c '! sort -u "$0" 2>/dev/null | grep . >&2' "$standin_misuse"

  "$top/scripts/jack" stop "$jack_server" >/dev/null
  rm -f "$bin/winmm.dll"
}
