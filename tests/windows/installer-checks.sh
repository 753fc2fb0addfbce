# shellcheck shell=bash disable=SC2154 # the settings are scripts/check-windows'
# The installer, the uninstaller and the finish of the Windows product, as a user meets them.
# Sourced by scripts/check-windows after tests/windows/window-checks.sh, whose settings ($wine,
# $wineserver, $build, $top, $installer, $zip, $version, $install_dir, $bin) and helpers these
# checks use:
#   - an older version installed with PATH for all users and a desktop shortcut, then upgraded
#     with the window open: a silent upgrade and a silent uninstall fail with exit code 2 and
#     change nothing; the wizard asks to close the window before anything is removed, upgrades
#     in place once it is closed, keeps the choices and runs the window from its last page;
#   - what the installation holds: documents as .txt, the notices of the libraries, the Apps
#     entry, one Start-menu shortcut, the flash files' types, manifests, the programs' dates
#     and the installer's version resource;
#   - the uninstaller with the window open: it asks, and Cancel keeps everything; then a
#     silent uninstall leaves nothing behind, PATH as it was;
#   - signed packages from scripts/package-windows --sign, and packages made twice alike.

readonly installation='C:\Program Files\NQ480 flash programmer'
readonly uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NQ480 flash programmer'
readonly all_users_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# One value from the registry, without its name and type; nothing when it is not there.
reg_value() { # key, value name ("(Default)" for the key's own)
  local which=(/v "$2")
  [[ "$2" == "(Default)" ]] && which=(/ve)
  { "$wine" reg query "$1" "${which[@]}" 2>/dev/null || true; } | tr -d '\r' |
    sed -n "s/^ *${2//[()]/.} \+REG_[A-Z_]\+ *//p"
}
reg_has_key() { "$wine" reg query "$1" >/dev/null 2>&1; }

# A command line run as cmd runs it from a batch file, with its exit code. wine64 quotes an
# argument that holds a space, and the uninstaller takes its folder (_?=) only unquoted.
run_batch() { # command line
  printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$1" >"$WINEPREFIX/drive_c/nq480-check.bat"
  "$wine" cmd /c 'C:\nq480-check.bat'
}
silent_uninstall() {
  run_batch "\"$installation\\Uninstall.exe\" /S _?=$installation"
}

readonly installed_files=(bin/nq480-programmer.exe bin/nq480-flash.exe bin/Qt6Core.dll bin/Qt6Gui.dll
  bin/Qt6Widgets.dll bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll
  bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll README.txt LICENSE.txt
  THIRD-PARTY-NOTICES.txt docs/command-line.md Uninstall.exe)
all_installed() {
  local file
  for file in "${installed_files[@]}"; do [[ -f "$install_dir/$file" ]] || return 1; done
}
# The installation of the given version whole, its Apps entry with it.
installed_whole() { # version
  [[ "$(reg_value "$uninstall_key" DisplayVersion)" == "$1" ]] && all_installed
}
path_has_bin() { # PATH's value
  tr ';' '\n' <<<"$1" | grep -qixF "$installation\\bin"
}

# An installer of the same files that calls itself an older version: its path.
make_older_installer() {
  (cd "$(dirname "$installer")" && cpack -G NSIS -D CPACK_PACKAGE_VERSION=0.0.1 \
    -D CPACK_PACKAGE_FILE_NAME=older-win64 >"$build/cpack-older.log" 2>&1) ||
    { cat "$build/cpack-older.log" >&2; return 1; }
  echo "$(dirname "$installer")/older-win64.exe"
}

check_upgrade_with_the_window_open() {
  local older_installer status window_pid window_id
  older_installer=$(make_older_installer)
  "$wine" "$older_installer" /S /PATH=all /DESKTOP || true
  settle
  check "the older version installs silently with PATH for all users and a desktop shortcut" \
    test "$(reg_value "$uninstall_key" DisplayVersion):$(reg_value "$uninstall_key" AddToPathAllUsers)" = "0.0.1:1"

  open_installed_window window_pid window_id
  [[ -n "$window_id" ]] || { fail "the older version's window opens"; return; }
  "$wine" "$installer" /S && status=0 || status=$?
  check "a silent upgrade with the window open exits with code 2" test "$status" = 2
  check "... and changes nothing" installed_whole 0.0.1
  silent_uninstall && status=0 || status=$?
  check "a silent uninstall with the window open exits with code 2" test "$status" = 2
  check "... and removes nothing" installed_whole 0.0.1

  # The wizard, page by page, with the window still open.
  local before setup box
  before=$(xdotool search --onlyvisible --name . 2>/dev/null || true)
  "$wine" "$installer" >/dev/null 2>&1 &
  local setup_pid=$!
  setup=$(find_window "^NQ480 flash programmer $version Setup\$" "$before")
  if [[ -z "$setup" ]]; then
    fail "the installer's wizard opens"
    kill "$setup_pid" 2>/dev/null || true
    close_window "$window_id" "$window_pid"
    return
  fi
  shot installer-welcome "$setup"
  press "$setup" Return
  shot installer-licence "$setup"
  press "$setup" Return
  shot installer-options "$setup"
  before=$(xdotool search --onlyvisible --name . 2>/dev/null || true)
  press "$setup" Return
  box=$(find_window "^NQ480 flash programmer $version Setup\$" "$before")
  if [[ -n "$box" ]]; then
    shot installer-window-open "$box"
    pass "the wizard asks to close the running window"
    check "... before anything is removed" installed_whole 0.0.1
    close_window "$window_id" "$window_pid"
    before=$(xdotool search --onlyvisible --name "$window_title" 2>/dev/null || true)
    press "$box" Return # Retry
  else
    fail "the wizard asks to close the running window"
    close_window "$window_id" "$window_pid"
  fi
  for _ in $(seq 120); do
    [[ "$(reg_value "$uninstall_key" DisplayVersion)" == "$version" ]] && break
    sleep 0.5
  done
  sleep 2
  shot installer-finish "$setup"
  press "$setup" Return # Finish, with "Run NQ480 flash programmer" ticked
  wait "$setup_pid" && status=0 || status=$?
  check "the wizard ends with exit code 0" test "$status" = 0
  window_id=$(find_window "$window_title" "${before:-}")
  if [[ -n "$window_id" ]]; then
    pass "the finish page's \"Run NQ480 flash programmer\" starts the window"
    press "$window_id" alt+f e
    sleep 2
  else
    fail "the finish page's \"Run NQ480 flash programmer\" starts the window"
  fi
  settle

  check "the upgrade installs version $version in place" bash -c \
    "[[ \$1 == \$2 && \$3 == '$installation' ]]" _ "$(reg_value "$uninstall_key" DisplayVersion)" \
    "$version" "$(reg_value "$uninstall_key" InstallLocation)"
  check "the upgrade keeps bin on every user's PATH" \
    path_has_bin "$(reg_value "$all_users_environment" Path)"
  check "the upgrade keeps the desktop shortcut" \
    test -f "$WINEPREFIX/drive_c/users/Public/Desktop/NQ480 flash programmer.lnk"
}

check_the_installation() {
  local file
  for file in "${installed_files[@]}"; do
    check "installed: $file" test -f "$install_dir/$file"
  done
  check "the notices name Qt's, GCC's, winpthreads' licences with their full texts" bash -c \
    'for text in "Qt 6" LGPL-3.0 "GCC Runtime Library Exception" winpthreads \
       "GNU LESSER GENERAL PUBLIC LICENSE" "GCC RUNTIME LIBRARY EXCEPTION" "apt-get source"; do
       grep -qF "$text" "$0" || exit 1; done' "$install_dir/THIRD-PARTY-NOTICES.txt"
  local start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  check "one Start-menu shortcut, no Uninstall.lnk" bash -c \
    '[[ -f "$0/NQ480 flash programmer.lnk" ]] && ! find "$0" -iname "uninstall*.lnk" | grep -q .' \
    "$start_menu"
  check "the shortcut carries a description" bash -c \
    'strings -a -el "$0" | grep -q "firmware updater"' "$start_menu/NQ480 flash programmer.lnk"
  local name
  for name in EstimatedSize InstallLocation HelpLink DisplayIcon Publisher DisplayVersion; do
    check "the Apps entry has $name" test -n "$(reg_value "$uninstall_key" "$name")"
  done
  check "the Apps entry has no placeholder address" bash -c \
    '! grep -qi "example\.org" <<<"$0"' "$("$wine" reg query "$uninstall_key" 2>/dev/null)"
  local extension
  for extension in .mot .srec .s19 .s28 .s37; do
    check "$extension files open in the window" test \
      "$(reg_value "HKCU\\Software\\Classes\\$extension" '(Default)')" = NQ480.FlashFile
  done
  check "the flash files' type starts the installed window" bash -c \
    '[[ $0 == *"nq480-programmer.exe\" \"%1\""* ]]' \
    "$(reg_value 'HKCU\Software\Classes\NQ480.FlashFile\shell\open\command' '(Default)')"
  local program
  for program in nq480-programmer nq480-flash; do
    check "$program.exe has a manifest: per-monitor DPI awareness, long paths, UTF-8" bash -c \
      'for text in PerMonitorV2 "<longPathAware" "<activeCodePage" supportedOS; do
         grep -qaF "$text" "$0" || exit 1; done' "$bin/$program.exe"
    # Stripping stamps an executable with SOURCE_DATE_EPOCH, which check-windows pins.
    check "$program.exe carries the sources' date, not the build's" bash -c \
      '[[ "$(TZ=UTC x86_64-w64-mingw32-objdump -p "$0" | sed -n "s/^Time\/Date\t*//p")" == \
         "$(date -u -d "@$1" "+%a %b %e %H:%M:%S %Y")" ]]' \
      "$bin/$program.exe" "$SOURCE_DATE_EPOCH"
  done
  check "the installer declares DPI awareness" grep -qaE '<dpiAware[^>]*>true</dpiAware>' "$installer"
  check "the installer carries its version" bash -c \
    'strings -a -el "$0" | grep -qx "NQ480 flash programmer $1 Setup"' "$installer" "$version"
}

check_uninstall_with_the_window_open() { # the user's PATH before the first installation
  local path_before=$1 window_pid window_id status before wizard box
  open_installed_window window_pid window_id
  [[ -n "$window_id" ]] || { fail "the window opens before the uninstall"; return; }
  before=$(xdotool search --onlyvisible --name . 2>/dev/null || true)
  # As Apps & features starts it: the uninstaller copies itself away and runs from there.
  "$wine" "$install_dir/Uninstall.exe" >/dev/null 2>&1 &
  # The uninstaller's pages end its title with a blank.
  wizard=$(find_window "^NQ480 flash programmer $version Uninstall *\$" "$before")
  if [[ -n "$wizard" ]]; then
    shot uninstaller-confirm "$wizard"
    before=$(xdotool search --onlyvisible --name . 2>/dev/null || true)
    press "$wizard" Return # Uninstall
    box=$(find_window "^NQ480 flash programmer $version Uninstall *\$" "$before")
    if [[ -n "$box" ]]; then
      shot uninstaller-window-open "$box"
      pass "the uninstaller asks to close the running window"
      press "$box" Escape # Cancel
      sleep 3
      check "... and Cancel removes nothing" installed_whole "$version"
    else
      fail "the uninstaller asks to close the running window"
    fi
  else
    fail "the uninstaller's wizard opens"
  fi
  # Whatever is left of it waits for a person, and the checks after it need wine's processes
  # gone: Cancel, on each of its windows.
  local left
  for left in $(xdotool search --onlyvisible --name "^NQ480 flash programmer $version Uninstall" \
    2>/dev/null); do
    press "$left" Escape
  done
  close_window "$window_id" "$window_pid"
  settle

  silent_uninstall && status=0 || status=$?
  settle
  check "the silent uninstall, the window closed, exits with code 0" test "$status" = 0
  # Run in place (_?=), the uninstaller cannot remove itself nor so its folder; whoever starts it
  # so removes them. Nothing else may be left.
  rm -f "$install_dir/Uninstall.exe"
  check "the uninstaller removes the installation" rmdir "$install_dir"
  local start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  check "the uninstaller removes the shortcuts" bash -c \
    '[[ ! -e "$0/NQ480 flash programmer.lnk" && ! -e "$1/NQ480 flash programmer.lnk" ]]' \
    "$start_menu" "$WINEPREFIX/drive_c/users/Public/Desktop"
  check "the uninstaller removes the Apps entry" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' \
    "$wine" "$uninstall_key"
  check "the uninstaller takes bin off every user's PATH" bash -c \
    '! tr ";" "\n" <<<"$0" | grep -qixF "$1\\bin"' \
    "$(reg_value "$all_users_environment" Path)" "$installation"
  check "the user's PATH is as it was" test "$(reg_value 'HKCU\Environment' Path)" = "$path_before"
  check "no key of the publisher's is left" bash -c '! "$0" reg query "$1" >/dev/null 2>&1' \
    "$wine" 'HKLM\Software\The NQ480 flash programmer developers'
  check "the flash files' types are gone" bash -c \
    '! "$0" reg query "HKCU\Software\Classes\NQ480.FlashFile" >/dev/null 2>&1 &&
     ! "$0" reg query "HKCU\Software\Classes\.mot" >/dev/null 2>&1' "$wine"
}

# An executable's signature verifies against the certificate in the folder.
verifies() { # certificate folder, executable
  osslsigncode verify -CAfile "$1/cert.pem" -in "$2" 2>&1 | grep -q '^Succeeded'
}
# scripts/package-windows --sign with a throw-away certificate: every executable it makes or
# installs verifies. Packing again gives the same bytes, and the sums file says so.
check_signed_and_reproducible_packages() {
  local folder sums program
  folder=$(dirname "$installer")
  sums="${installer%.exe}.sha256"
  check "the packages' SHA-256 sums are published beside them" \
    bash -c 'cd "$(dirname "$0")" && sha256sum --quiet -c "$0"' "$sums"
  cp "$installer" "$build/installer-first.exe"
  cp "$zip" "$build/zip-first.zip"
  # As if built again later: every file the packages take gets a new date.
  find "$folder" \( -name '*.dll' -o -name 'nq480-*.exe' \) -not -name 'nq480-flash-programmer-*' \
    -exec touch {} +
  "$top/scripts/package-windows" >/dev/null
  check "the installer made again is the same bytes" cmp "$installer" "$build/installer-first.exe"
  check "the zip made again is the same bytes" cmp "$zip" "$build/zip-first.zip"

  local certificate="$build/signing"
  rm -rf "$certificate"
  mkdir -p "$certificate"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=NQ480 check" \
    -keyout "$certificate/key.pem" -out "$certificate/cert.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$certificate/key.pem" -in "$certificate/cert.pem" \
    -out "$certificate/cert.pfx" -passout pass:throw-away
  NQ480_SIGN_PASSWORD=throw-away "$top/scripts/package-windows" --sign "$certificate/cert.pfx" >/dev/null
  check "the signed installer verifies" verifies "$certificate" "$installer"
  rm -rf "$certificate/zip"
  unzip -q "$zip" -d "$certificate/zip"
  for program in nq480-programmer nq480-flash; do
    check "the signed zip's $program.exe verifies" verifies "$certificate" \
      "$(find "$certificate/zip" -name "$program.exe")"
  done
  "$wine" "$installer" /S
  settle
  for program in bin/nq480-programmer.exe bin/nq480-flash.exe Uninstall.exe; do
    check "the signed installer's $program verifies" verifies "$certificate" "$install_dir/$program"
  done
  check "unsigned stays the default" bash -c \
    '"$0/scripts/package-windows" >/dev/null && ! osslsigncode verify -in "$1" >/dev/null 2>&1' \
    "$top" "$installer"
}
