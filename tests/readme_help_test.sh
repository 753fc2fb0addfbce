#!/usr/bin/env bash
# The README shows the real --help of nq480-flash's module commands and of nq480-sim; this
# fails when one of them changes and the README does not.
#   readme_help_test.sh NQ480-FLASH NQ480-SIM README
set -euo pipefail
flash="$1"
sim="$2"
readme="$(cat "$3")"
failed=0
for command in "$flash" "$flash info" "$flash ports" "$flash check" "$flash program" "$flash verify" "$sim"; do
    text="$($command --help)"
    if [[ "$readme" != *"$text"* ]]; then
        echo "README.md does not show the current output of: ${command##*/} --help" >&2
        echo "$text" >&2
        failed=1
    fi
done
exit "$failed"
