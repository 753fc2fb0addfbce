#!/usr/bin/env bash
# Where the programs take their options, their versions, and what a near miss is told.
# Usage: command_line_test.sh SOURCE_DIR NQ480_FLASH NQ480_SIM [NQ480_PROGRAMMER]
set -u
example="$1/examples/example.mot"
flash="$2"
sim="$3"
programmer="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
missing="$work/missing.mot"
# shellcheck source=scripts/lib/common.sh
source "$1/scripts/lib/common.sh"
# check NAME EXPECTED_EXIT STDOUT_REGEX STDERR_REGEX -- COMMAND...
check() { check_output "$work/stderr" "$@"; }

# A command's flags before its name, as after it: the file is then refused (1), not the line (2).
for flags in "-v" "--verbose" "--json" "-v --json" "-q -v"; do
    # shellcheck disable=SC2086
    check "$flags before program" 1 '(Unable to open file|"event":"result")' '' -- "$flash" $flags program "$missing"
    # shellcheck disable=SC2086
    check "$flags after program" 1 '(Unable to open file|"event":"result")' '' -- "$flash" program "$missing" $flags
done
check "--json before info" 0 '^\{"event":"line".*\n\{"event":"result".*"outcome":"succeeded"' '' -- "$flash" --json info "$example"
check "-q before and after" 1 '^Unable to open file$' "$missing" -- "$flash" -q program -q "$missing"
# A flag the command does not take stays an error wherever it is.
check "-v before info" 2 '^$' '^unknown option -v for info\nRun with --help' -- "$flash" -v info "$example"
check "-v after info" 2 '^$' '^unknown option -v for info\nRun with --help' -- "$flash" info "$example" -v

# A near miss is told what it may have meant; a word near nothing is not.
check "misspelt command" 2 '^$' "^nq480-flash: unknown command 'prgram' \\(did you mean 'program'\\?\\); the commands are: " -- "$flash" prgram "$example"
check "swapped letters" 2 '^$' "\\(did you mean 'verify'\\?\\)" -- "$flash" verfiy "$example"
check "command near nothing" 2 '^$' "^nq480-flash: unknown command 'frobnicate'; the commands are: " -- "$flash" frobnicate
check "misspelt option" 2 '^$' '^unknown option --prot for check \(did you mean --port\?\)\nRun with --help' -- "$flash" check --prot
check "misspelt option with a value" 2 '^$' '\(did you mean --allow-empty\?\)' -- "$flash" program "$example" --alow-empty
check "misspelt program-wide option" 2 '^$' '\(did you mean --quiet\?\)' -- "$flash" check --quite
check "option near nothing" 2 '^$' '^unknown option --frobnicate for check\nRun with --help' -- "$flash" check --frobnicate
# The option's value takes the file's place; the file is not what is wrong.
check "misspelt option before its value" 2 '^$' '^unknown option --portt for program \(did you mean --port\?\)\nRun with --help' -- "$flash" program --portt 1 "$example"
check "misspelt option in the result" 2 '"reason":"[^"]*did you mean --port\?' '' -- "$flash" check --json --prot 1
# What is missing is named with the command it belongs to.
check "missing file" 2 '^$' '^FILE is required by program\nRun with --help' -- "$flash" program
check "missing file in the result" 2 '"reason":"FILE is required by export"' '' -- "$flash" export --json

# Every program tells its version, by either name.
for option in -V --version; do
    for program in "$flash" "$sim" $programmer; do
        name="$(basename "$program")"
        check "$name $option" 0 "^$name [0-9]+\\.[0-9]+" '' -- "$program" "$option"
    done
done

# The window without a display to show it on: a clear message and exit 1, not Qt's abort. The
# timeout turns a window that did open into a failure, not a hang.
if [ -n "$programmer" ]; then
    no_display='^nq480-programmer: .*\nnq480-programmer: no display to show the window on'
    check "no display named" 1 '^$' "$no_display" -- \
        timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$programmer"
    check "a display that is not there" 1 '^$' "$no_display" -- \
        timeout 20 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97 "$programmer"
    check "a platform that is not there" 1 '^$' "$no_display" -- \
        timeout 20 env QT_QPA_PLATFORM=no-such-platform "$programmer"
fi

checks_summary
