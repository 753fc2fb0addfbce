# shellcheck shell=bash disable=SC2154 # the settings are scripts/check-windows'
# The installed window under wine, driven as a person would, with a screenshot of each step;
# sourced by scripts/check-windows, whose settings ($wine, $wineserver, $bin, $work, $shots) and
# harness these checks use:
#   - its size, Check connection, Help > Instructions, Configure > Midi In and File > Exit;
#   - File > Open shows and stores the file's Windows name, and Qt writes nothing of its own
#     into the registry;
#   - the window at 100 %, 150 % and 200 % scale.
# Without a window manager wine draws no frame: a window is its menu bar and its client area,
# which is 432 x 183 pixels at 100 %.

readonly window_title='^NQ480 flash programmer$'

# Starts the installed window with the given arguments; the caller's environment assignments
# pass to it. Its process ID and its window (empty when it did not appear) go to the variables
# named.
open_installed_window() { # pid variable, window variable, [argument...]
  start_window "$1" "$2" "$work/window.log" "$window_title" \
    "$wine" "$bin/nq480-programmer.exe" "${@:3}"
}
press() { # window, keys...
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key --delay 200 "$@"
}
# Clicks a point of the client area, which lies below the menu bar.
click() { # window, menu bar's height, x, y
  xdotool mousemove --window "$1" "$3" $(($2 + $4)) click 1
}
# The window's width, and its menu bar's height: what it has above its client area.
width_of() { # window
  xdotool getwindowgeometry --shell "$1" | sed -n 's/^WIDTH=//p'
}
menu_bar_of() { # window
  echo $(($(xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p') - 183))
}
# Waits for a process to end; false when it is still running after 30 s.
ends_within_30s() { timeout 30 tail --pid "$1" -f /dev/null; }
# Closes the window as a user does, File > Exit, and waits for its process.
close_window() { # window, pid
  press "$1" alt+f e
  ends_within_30s "$2" || kill "$2" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
}
# After File > Exit: the window's process ends within 30 s, with exit code 0.
check_ends_cleanly() { # what ends it, pid
  if ends_within_30s "$2"; then
    local status=0
    wait "$2" || status=$?
    check "$1 with exit code 0" test "$status" = 0
  else
    fail "$1"
    kill "$2" 2>/dev/null || true
  fi
}
# Waits for wine's processes to end; a minute at most.
settle() { timeout 60 "$wineserver" -w || fail "wine's processes end within a minute"; }

# A PNG of the window in $shots, once it has painted.
shot() { # name, window
  sleep 2
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$2" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/$1.png"
}
# How much of an area of a screenshot is drawn: its pixels darker than the background.
ink() { # PNG, area
  convert "$1" -crop "$2" +repage -colorspace gray -threshold 60% \
    -format '%[fx:int(w*h*(1-mean))]' info:
}

# How much of the window's log area is drawn in a step's screenshot.
log_ink() { # step, menu bar's height
  ink "$shots/$1.png" "390x100+12+$(($2 + 10))"
}
# Whether the log shows half as much again after the second step as after the first.
log_grew() { # step, step, menu bar's height
  (($(log_ink "$2" "$3") > $(log_ink "$1" "$3") * 3 / 2))
}

# The window with no device: its size, its buttons and menus, and File > Exit.
check_the_window() {
  local window_pid window menu_bar dialog
  open_installed_window window_pid window
  if [[ -z "$window" ]]; then
    fail "the window appears"
    return
  fi
  pass "the window appears"
  menu_bar=$(menu_bar_of "$window")
  shot started "$window"
  check "the window is 432 x 183 pixels below its menu bar" \
    bash -c '(($0 == 432 && $1 >= 12 && $1 <= 40))' "$(width_of "$window")" "$menu_bar"
  # Check connection, clicked: the ports could not be opened, so the module is not found.
  click "$window" "$menu_bar" 140 164
  shot check-connection "$window"
  check "Check connection logs its lines" log_grew started check-connection "$menu_bar"
  press "$window" alt+h i
  shot instructions "$window"
  check "Help > Instructions fills the log" log_grew check-connection instructions "$menu_bar"
  press "$window" alt+c i
  dialog=$(find_window '^Select midi port$')
  if [[ -n "$dialog" ]]; then
    shot midi-in "$dialog"
    # The empty list says why: its text is the only ink in the list's area.
    check "Configure > Midi In opens the port dialog, which says why it lists nothing" \
      test "$(ink "$shots/midi-in.png" 270x70+14+14)" -gt 100
  else
    fail "Configure > Midi In opens the port dialog"
  fi
  # The port dialog is the active window now: a click gives the main window the keyboard back.
  click "$window" "$menu_bar" 200 143
  xdotool key --delay 200 alt+f e
  check_ends_cleanly "File > Exit ends the program" "$window_pid"
}

# File > Open, a file typed into the dialog: the log and the settings hold its Windows name.
check_file_open() {
  local window_pid window before dialog typed
  open_installed_window window_pid window
  [[ -n "$window" ]] || { fail "the window opens for File > Open"; return; }
  typed="Z:${work//\//\\}\\example.mot"
  # Wine's file dialog has no title: it is found by its class.
  before=$(xdotool search --onlyvisible --class . 2>/dev/null || true)
  press "$window" alt+f o
  dialog=$(find_window . "$before" --class)
  if [[ -n "$dialog" ]]; then
    shot open-dialog "$dialog"
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xdotool type --delay 30 "$typed"
    xdotool key --delay 200 Return
    sleep 3
    shot opened "$window"
    check "File > Open stores the file's Windows name" test \
      "$(reg_value 'HKCU\Software\Brackwater\Quorvane' LastDirectory)" = "$typed"
  else
    fail "File > Open shows a dialog"
  fi
  close_window "$window" "$window_pid"
  check "Qt's file dialog writes nothing into the registry" \
    bash -c '! "$0" reg query "HKCU\Software\QtProject" >/dev/null 2>&1' "$wine"
}

# The window at 100 %, 150 % and 200 %: as large as the scale makes it, its screenshots to be
# looked at for clipped or broken text.
check_scales() {
  local dpi window_pid window
  for dpi in 96 144 192; do
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    settle
    open_installed_window window_pid window
    if [[ -z "$window" ]]; then
      fail "the window opens at $dpi dpi"
      kill "$window_pid" 2>/dev/null || true
      continue
    fi
    shot "scale-$dpi" "$window"
    check "at $dpi dpi the window is $((432 * dpi / 96)) pixels wide" \
      bash -c '(($0 >= $1 - 4 && $0 <= $1 + 4))' "$(width_of "$window")" "$((432 * dpi / 96))"
    # The open menu is a window of its own, over the main one: the screen shows both.
    press "$window" alt+f
    sleep 2
    import -window root "$shots/scale-$dpi-file-menu.png"
    press "$window" Escape
    close_window "$window" "$window_pid"
  done
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
  settle
}
