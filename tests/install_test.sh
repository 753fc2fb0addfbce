#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets: exactly the files
# that belong there, a desktop entry and metainfo that validate and point at what is
# installed, icons of the sizes their folders claim, man pages that render without a warning
# and cover every subcommand, and executables that tell the project's version.
#   install_test.sh CMAKE BUILD_DIR VERSION EXECUTABLE...
set -u
cmake="$1"
build="$2"
version="$3"
shift 3
executables=("$@")
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
# shellcheck source=scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"

if ! out="$("$cmake" --install "$build" --prefix "$prefix" 2>&1)"; then
    fail "cmake --install" "$out"
    checks_summary
    exit 1
fi

desktop=share/applications/nq480-programmer.desktop
metainfo=share/metainfo/org.example.nq480.programmer.metainfo.xml
doc=share/doc/nq480-flash-programmer
expected=("$doc/README.md" "$doc/LICENSE")
for page in "$(dirname "${BASH_SOURCE[0]}")"/../docs/*.md; do expected+=("$doc/docs/${page##*/}"); done
# What a Debian package carries beside the program.
[[ "$(uname -s)" == Linux ]] && expected+=("$doc/copyright" "$doc/changelog.gz")
for executable in "${executables[@]}"; do
    expected+=("bin/$executable" "share/man/man1/$executable.1.gz")
done
gui=0
if [[ " ${executables[*]} " == *" nq480-programmer "* ]]; then
    gui=1
    expected+=("$desktop" "$metainfo" share/mime/packages/nq480-programmer.xml
               share/icons/hicolor/scalable/apps/nq480-programmer.svg
               share/icons/hicolor/{16x16,32x32,48x48}/apps/nq480-programmer.png)
fi

# Nothing missing, nothing else (a library, a test, a header) slipped into the installation.
installed="$(cd "$prefix" && find . -type f -printf '%P\n' | sort)"
missing="$(comm -13 <(echo "$installed") <(printf '%s\n' "${expected[@]}" | sort))"
[[ -z "$missing" ]] && pass || fail "not installed" "$missing"
extra="$(comm -23 <(echo "$installed") <(printf '%s\n' "${expected[@]}" | sort) |
         grep -v '^share/icons/hicolor/[0-9]*x[0-9]*/apps/nq480-programmer\.png$')"
[[ -z "$extra" ]] && pass || fail "installed but not expected" "$extra"

for executable in "${executables[@]}"; do
    out="$("$prefix/bin/$executable" --version 2>&1)"
    [[ "$out" == "$executable $version" ]] && pass ||
        fail "$executable --version" "wanted \"$executable $version\", got \"$out\""
done

# Each page renders on its own (man -l) without a warning; "w" turns on every kind groff has.
for executable in "${executables[@]}"; do
    page="$prefix/share/man/man1/$executable.1.gz"
    [[ -f "$page" ]] || continue
    text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>"$prefix/man.err")"
    status=$?
    if [[ $status -eq 0 && ! -s "$prefix/man.err" ]] && grep -Eq "^ +$executable +- " <<<"$text"; then
        pass
    else
        fail "man -l $executable.1.gz (exit $status)" "$(cat "$prefix/man.err")"
    fi
    # A subcommand the program lists but the page leaves out is documented nowhere else.
    while read -r command; do
        grep -qx "   $command" <<<"$text" && pass ||
            fail "$executable.1.gz has no subsection for the subcommand $command"
    done < <("$prefix/bin/$executable" --help |
             awk '/^[^ ].*:$/ { listing = ($0 == "Subcommands:"); next } listing && /^  [^ ]/ { print $1 }')
done

if [[ $gui -eq 1 ]]; then
    out="$(desktop-file-validate "$prefix/$desktop" 2>&1)" && [[ -z "$out" ]] && pass ||
        fail "desktop-file-validate" "$out"
    out="$(appstreamcli validate --no-net --strict "$prefix/$metainfo" 2>&1)" && pass ||
        fail "appstreamcli validate" "$out"
    # What the entry and the metainfo name must be what is installed.
    exec="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$prefix/$desktop")"
    [[ -x "$prefix/bin/$exec" ]] && pass || fail "the desktop entry runs \"$exec\", not installed"
    # A double-click on a flash file opens it: the entry takes a file, and its types are known
    # to the system's MIME database or declared by the installation.
    grep -q '^Exec=.* %f$' "$prefix/$desktop" && pass || fail "the desktop entry's Exec takes no file"
    for type in $(sed -n 's/^MimeType=//p' "$prefix/$desktop" | tr ';' ' '); do
        grep -qs "<mime-type type=\"$type\"" "$prefix"/share/mime/packages/*.xml /usr/share/mime/packages/*.xml &&
            pass || fail "the desktop entry's MIME type $type is declared nowhere"
    done
    out="$(python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
               "$prefix"/share/mime/packages/nq480-programmer.xml 2>&1)" && pass ||
        fail "the MIME package is not well-formed XML" "$out"
    # What a double-click on a flash file runs: the entry's Exec with the file for %f. The window
    # opens it as File > Open does, which stores its folder.
    opened="$prefix/opened"
    mkdir -p "$opened"
    printf 'S107000001020304EE\nS9030000FC\n' >"$opened/firmware.mot"
    exec_line="$(sed -n 's/^Exec=//p' "$prefix/$desktop")"
    # shellcheck disable=SC2086 # the Exec line's words
    XDG_CONFIG_HOME="$opened" JACK_NO_START_SERVER=1 QT_QPA_PLATFORM=offscreen \
        "$prefix/bin/"${exec_line/\%f/"$opened/firmware.mot"} >"$opened/log" 2>&1 &
    window=$!
    for _ in $(seq 100); do
        grep -qs "^LastDirectory=$opened/firmware.mot$" "$opened/Brackwater/Quorvane.conf" && break
        sleep 0.1
    done
    kill "$window" 2>/dev/null
    wait "$window" 2>/dev/null
    grep -qs "^LastDirectory=$opened/firmware.mot$" "$opened/Brackwater/Quorvane.conf" && pass ||
        fail "the desktop entry's Exec did not open the file it was given" "$(cat "$opened/log")"
    rm -rf "$opened"
    icon="$(sed -n 's/^Icon=//p' "$prefix/$desktop")"
    [[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ]] && pass ||
        fail "the desktop entry's icon \"$icon\" is not installed"
    launchable="$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$prefix/$metainfo")"
    [[ -f "$prefix/share/applications/$launchable" ]] && pass ||
        fail "the metainfo launches \"$launchable\", not installed"
    # Each PNG is drawn at the size its folder claims; a desktop picks the folder, not the file.
    for png in "$prefix"/share/icons/hicolor/*x*/apps/nq480-programmer.png; do
        size="$(basename "$(dirname "$(dirname "$png")")")"
        file "$png" | grep -q "PNG image data, ${size/x/ x }," && pass ||
            fail "$size icon" "$(file "$png")"
    done
fi

checks_summary
