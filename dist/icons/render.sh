#!/usr/bin/env bash
# Renders the icon's PNG sizes from nq480-programmer.svg; run it after changing the SVG and
# commit the PNGs. Kept in the repository so a build needs no SVG renderer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v rsvg-convert >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -qq --no-install-recommends librsvg2-bin >/dev/null
fi
for size in 16 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$here/nq480-programmer.svg" \
        --output "$here/nq480-programmer-$size.png"
done
