#!/usr/bin/env bash
# nq480-flash info and export on good and bad files: exit codes, status lines, nothing half-written.
# Usage: cli_files_test.sh NQ480_FLASH SOURCE_DIR
set -u
flash="$1"
example="$2/examples/example.mot"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/lib/common.sh
source "$2/scripts/lib/common.sh"
# check NAME EXPECTED_EXIT EXPECTED_STDOUT_REGEX -- COMMAND...: its stderr in $work/stderr.
check() { check_output "$work/stderr" "$@"; }

printf '' >"$work/empty.mot"
printf '\r\r\n' | tr -d '\n' >"$work/cr.mot"
# A real binary, the same every run: random bytes could begin with a Ctrl-Z, which ends the
# text before any of it, and be refused for that instead.
head -c 4096 "$flash" >"$work/garbage.mot"
# Sparse: refused from its size, it is never read.
truncate -s 300M "$work/huge.mot"
mkdir "$work/folder.mot"
mkfifo "$work/pipe.mot"
head -n 3 "$example" >"$work/cut.mot"

check "info accepts the example" 0 \
    '^Opening .*example\.mot\nFile is OK\nReady to upload to module$' \
    -- "$flash" info "$example"
# The count and the ranges follow on stderr: stdout carries the status lines alone.
[ "$(cat "$work/stderr")" = "nq480-flash: 65 non-blank blocks of 32 bytes
nq480-flash:   0x000000-0x0007FF  64 blocks
nq480-flash:   0x017FE0-0x017FFF  1 block" ] && pass ||
    fail "info's ranges: $(cat "$work/stderr")"
# A file named from where the user stands is logged in full, as the window's dialog names it.
check "info names the file in full" 0 "^Opening $work/cut\\.mot\\n" -- \
    bash -c 'cd "$1" && "$2" info ./cut.mot' - "$work" "$flash"
check "info of a missing file" 1 '^Unable to open file$' -- "$flash" info "$work/missing.mot"
grep -qx "nq480-flash: $work/missing.mot: No such file or directory" "$work/stderr" && pass ||
    fail "no reason for a missing file: $(cat "$work/stderr")"
check "info of a folder" 1 '^Unable to open file$' -- "$flash" info "$work/folder.mot"
# A named pipe would hold the program until something wrote to it; timeout turns a hang into 124.
check "info of a named pipe" 1 '^Unable to open file$' -- timeout 20 "$flash" info "$work/pipe.mot"
check "export of a named pipe" 1 '^Unable to open file$' -- timeout 20 "$flash" export "$work/pipe.mot" "$work/pipe.mid"
check "info of an empty file" 1 '^Opening .*\nFile read error$' -- "$flash" info "$work/empty.mot"
check "info of carriage returns" 1 '^Opening .*\nFile read error$' -- "$flash" info "$work/cr.mot"
check "info of binary garbage" 1 '^Opening .*\nFile is corrupted$' -- "$flash" info "$work/garbage.mot"
grep -q "garbage.mot: this looks like a binary file" "$work/stderr" && pass ||
    fail "binary not named as such: $(cat "$work/stderr")"
check "info of 300 MiB" 1 '^Opening .*\nFile read error$' -- "$flash" info "$work/huge.mot"
grep -q "huge.mot: the file is 314572800 bytes, more than the 67108864 (64 MB)" "$work/stderr" &&
    pass || fail "size not named: $(cat "$work/stderr")"
# --json: every line an object, the status lines as line events, the result last with the ranges.
if "$flash" info "$example" --json | python3 -c '
import json, sys
events = [json.loads(line) for line in sys.stdin]
assert [e["text"] for e in events if e["event"] == "line"][1:] == ["File is OK", "Ready to upload to module"]
result = events[-1]
assert result["event"] == "result" and result["outcome"] == "succeeded" and result["exit_code"] == 0
assert result["blocks"] == 65
assert result["ranges"] == [{"first": 0, "last": 2047, "blocks": 64}, {"first": 98272, "last": 98303, "blocks": 1}]
'; then pass; else fail "info --json"; fi
check "info without a file" 2 '^$' -- "$flash" info
# Asked for JSON, a command line that cannot be parsed still ends in a result with its reason.
if "$flash" info --json 2>"$work/stderr" | python3 -c '
import json, sys
lines = sys.stdin.read().splitlines()
assert len(lines) == 1, lines
result = json.loads(lines[0])
assert result["event"] == "result" and result["command"] == "info", result
assert result["outcome"] == "usage_error" and result["exit_code"] == 2, result
assert result["reason"] in open(sys.argv[1]).read(), result
' "$work/stderr"; then pass; else fail "info --json without a file"; fi
check "no command" 2 '^$' -- "$flash"
# What users of other tools type first.
commands="info, export, ports, check, program, verify, help"
check "unknown command" 2 '^\{"event":"result","command":"","outcome":"usage_error","exit_code":2,' -- "$flash" frobnicate --json
grep -qx "nq480-flash: unknown command 'frobnicate'; the commands are: $commands" "$work/stderr" &&
    pass || fail "unknown command: $(cat "$work/stderr")"
check "help of an unknown command" 2 '^$' -- "$flash" help frobnicate
check "--help" 0 'info.*\n.*export' -- "$flash" --help
check "-h" 0 'info.*\n.*export' -- "$flash" -h
check "--version" 0 '^nq480-flash [0-9]' -- "$flash" --version
check "-V" 0 '^nq480-flash [0-9.]+$' -- "$flash" -V
for command in "" program verify; do
    # shellcheck disable=SC2086 # no command: the program's own help
    [[ "$("$flash" help $command)" == "$("$flash" $command --help)" ]] && pass ||
        fail "help $command differs from $command --help"
done

# Accepted, and a warning says what the user would not expect.
printf '\0\1\2' >"$work/nul.mot"
check "info of a binary that starts with a NUL byte" 0 'File is OK\nReady to upload to module$' \
    -- "$flash" info "$work/nul.mot"
grep -q "warning: .*nul.mot: the file holds no data" "$work/stderr" && pass ||
    fail "no warning for an image without data: $(cat "$work/stderr")"
{ cat "$example"; cat "$example"; } >"$work/twice.mot"
lines=$(wc -l <"$example")
check "info of a file with records after its end record" 0 'File is OK' -- "$flash" info -q "$work/twice.mot"
grep -q "warning: .*twice.mot: $lines records after the end record on line $lines were not read" "$work/stderr" &&
    pass || fail "records after the end: $(cat "$work/stderr")"

check "export of a file without an end record" 0 'Ready to upload to module\nUH\\?\\?\\?$' -- \
    "$flash" export "$work/cut.mot" "$work/cut.mid"
grep -q "warning: .*no end record" "$work/stderr" && pass ||
    fail "no warning for a file without an end record"
check "export as MIDI file" 0 'Ready to upload to module\nUH\\?\\?\\?$' -- "$flash" export "$example" "$work/out.mid"
[ "$(wc -c <"$work/out.mid")" -eq $((104 + 79 * 65)) ] && pass ||
    fail "exported MIDI file size"
check "export as SysEx" 0 'Ready to upload to module\nUH\\?\\?\\?$' -- "$flash" export "$example" "$work/out.syx"
[ "$(wc -c <"$work/out.syx")" -eq $((19 + 11 + 19 + 76 * 65 + 11)) ] && pass ||
    fail "exported SysEx size"
# Update files in place of a flash file, told by their content: the same lines and blocks as the
# flash file they came from, and a conversion that gives what the flash file's export gave.
for kind in mid syx; do
    cp "$work/out.$kind" "$work/update-$kind.mot"
    check "info of a .$kind update file under any name" 0 \
        '^Opening .*update-'$kind'\.mot\nFile is OK\nReady to upload to module$' \
        -- "$flash" info "$work/update-$kind.mot"
    grep -q '65 non-blank blocks of 32 bytes' "$work/stderr" &&
        grep -q '0x000000-0x0007FF  64 blocks' "$work/stderr" &&
        grep -q '0x017FE0-0x017FFF  1 block' "$work/stderr" && pass ||
        fail "blocks of a .$kind update file"
done
check "export converts a MIDI file into SysEx" 0 'Ready to upload to module\nUH\\?\\?\\?$' -- \
    "$flash" export "$work/out.mid" "$work/converted.syx"
cmp -s "$work/out.syx" "$work/converted.syx" && pass ||
    fail "the converted SysEx differs from the flash file's export"
head -c 100 "$work/out.syx" >"$work/cut.syx"
check "info of a cut SysEx file" 1 '^Opening .*cut\.syx\nFile is corrupted$' -- "$flash" info "$work/cut.syx"
grep -qx "nq480-flash: $work/cut.syx: event 4 at byte 49: the file ends inside this packet, before its F7" "$work/stderr" &&
    pass || fail "no reason for a cut SysEx file: $(cat "$work/stderr")"
check "export to another extension" 2 '^$' -- "$flash" export "$example" "$work/out.txt"
check "export of a refused file" 1 'File is corrupted$' -- "$flash" export "$work/garbage.mot" "$work/refused.mid"
[ ! -e "$work/refused.mid" ] && pass || fail "refused file exported"
check "export into a missing folder" 1 'Ready to upload to module\nUH\\?\\?\\?$' -- "$flash" export "$example" "$work/no/such.mid"
grep -q 'Unable to open file' "$work/stderr" && pass ||
    fail "no error message for an unwritable output"

# Why OUT could not be opened goes to stderr beside the status line.
mkdir "$work/folder.mid"
check "export to a folder" 1 'Ready to upload to module\nUH\\?\\?\\?$' -- "$flash" export "$example" "$work/folder.mid"
grep -qx "nq480-flash: Unable to open file: $work/folder.mid: it is a folder" "$work/stderr" &&
    pass || fail "no reason for a folder as OUT: $(cat "$work/stderr")"
grep -q "no/such.mid: No such file or directory" <("$flash" export "$example" "$work/no/such.mid" 2>&1) &&
    pass || fail "no reason for a missing folder"

# verify of an image without a non-blank block would pass having compared nothing: refused
# before any port is opened, as program refuses it.
printf 'S00500004E515B\nS9030000FC\n' >"$work/no-blocks.mot"
check "verify of an image without blocks" 1 'Ready to upload to module$' -- \
    "$flash" verify "$work/no-blocks.mot" --in 0 --out 0
grep -q "no non-blank block to verify" "$work/stderr" && pass ||
    fail "verify of an empty image not refused: $(cat "$work/stderr")"

# A file size limit makes the write fail; it must not end the program by its signal, nor leave
# a temporary file behind.
mkdir "$work/limited"
check "export past the file size limit" 1 'Ready to upload to module\nUH\\?\\?\\?$' -- \
    bash -c 'ulimit -f 2 && exec "$@"' limit "$flash" export "$example" "$work/limited/out.mid"
grep -q 'Unable to write file' "$work/stderr" && pass ||
    fail "no error message for a write past the file size limit"
[ -z "$(ls -A "$work/limited")" ] && pass ||
    fail "left behind: $(ls -A "$work/limited")"

# Names beyond ASCII reach the file system as typed, for loading and for export.
mkdir "$work/José"
cp "$example" "$work/José/Überweisung Ω日.mot"
check "info of a non-ASCII name" 0 '^Opening .*/José/Überweisung Ω日\.mot\nFile is OK' \
    -- "$flash" info "$work/José/Überweisung Ω日.mot"
check "export to a non-ASCII name" 0 'Ready to upload to module\nUH\\?\\?\\?$' \
    -- "$flash" export "$work/José/Überweisung Ω日.mot" "$work/José/Ausgabe Ω日.mid"
cmp -s "$work/out.mid" "$work/José/Ausgabe Ω日.mid" && pass ||
    fail "export to a non-ASCII name differs from out.mid"

checks_summary
