#!/usr/bin/env bash
# Writes a help2man include with a COMMANDS section: each subcommand that PROGRAM --help lists,
# with the description, usage and options of its own --help, so the man page follows the
# program as subcommands come and go.
#   commands.h2m.sh HELP2MAN PROGRAM OUT
set -euo pipefail
help2man="$1"
program="$2"
out="$3"
name="$(basename "$program")"
mapfile -t commands < <("$program" --help | awk '/^[^ ].*:$/ { listing = ($0 == "Subcommands:"); next }
                                               listing && /^  [^ ]/ { print $1 }')
if [[ ${#commands[@]} -eq 0 ]]; then
    echo "commands.h2m.sh: $name --help lists no subcommands" >&2
    exit 1
fi
{
    echo "[COMMANDS]"
    for command in "${commands[@]}"; do
        # help2man renders the subcommand's --help as a page of its own; its synopsis, description
        # and option lists become one subsection here.
        "$help2man" --no-info --version-string=0 --help-option="$command --help" "$program" |
            awk -v command="$command" '
                /^\.SH SYNOPSIS/ { printf ".SS %s\n", command; body = 1; next }
                !body { next }
                /^\.SH DESCRIPTION/ { print ".PP"; next }
                /^\.SH / || /^\.SS / {
                    heading = $0
                    sub(/^\.S[HS] "?/, "", heading)
                    sub(/"$/, "", heading)
                    heading = toupper(substr(heading, 1, 1)) tolower(substr(heading, 2))
                    if (heading !~ /:$/) heading = heading ":"
                    printf ".PP\n%s\n", heading
                    next
                }
                { print }'
    done
} >"$out"
