#!/usr/bin/env bash
# The documentation shows the real --help of nq480-flash's commands (docs/command-line.md) and
# of nq480-sim (docs/development.md); this fails when one of them changes and the page does not.
#   readme_help_test.sh NQ480-FLASH NQ480-SIM SOURCE_DIR
set -euo pipefail
flash="$1"
sim="$2"
docs="$3/docs"
# shellcheck source=scripts/lib/common.sh
source "$3/scripts/lib/common.sh"
# The page holds the command's --help word for word.
shows_help() { # page, command...
    local page="$1"
    shift
    local text
    text="$("$@" --help)"
    if [[ "$(cat "$docs/$page")" == *"$text"* ]]; then
        pass
    else
        fail "docs/$page does not show the current output of: ${1##*/} ${*:2} --help" "$text"
    fi
}
shows_help command-line.md "$flash"
for command in info ports check program verify; do
    shows_help command-line.md "$flash" "$command"
done
shows_help development.md "$sim"
checks_summary
