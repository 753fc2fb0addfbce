#!/usr/bin/env bash
# Writes the Windows icon (.ico) from the icon's PNG sizes beside this script: one file that
# holds every size, so Explorer, the Start menu and the title bar each pick the one they draw.
# Usage: ico.sh OUT.ico
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sizes=()
for size in 16 24 32 48 64 128 256; do sizes+=("$here/nq480-programmer-$size.png"); done
convert "${sizes[@]}" "$1"
