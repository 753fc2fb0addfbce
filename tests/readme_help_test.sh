#!/usr/bin/env bash
# The documentation shows the real --help of nq480-flash's commands (docs/command-line.md) and
# of nq480-sim (docs/development.md); this fails when one of them changes and the page does not.
#   readme_help_test.sh NQ480-FLASH NQ480-SIM SOURCE_DIR
set -euo pipefail
flash="$1"
sim="$2"
docs="$3/docs"
failed=0
check() {
    local page="$1"
    shift
    local text
    text="$("$@" --help)"
    if [[ "$(cat "$docs/$page")" != *"$text"* ]]; then
        echo "docs/$page does not show the current output of: ${1##*/} ${*:2} --help" >&2
        echo "$text" >&2
        failed=1
    fi
}
check command-line.md "$flash"
for command in info ports check program verify; do
    check command-line.md "$flash" "$command"
done
check development.md "$sim"
exit "$failed"
