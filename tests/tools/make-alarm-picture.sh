#!/usr/bin/env bash
# Takes docs/alarm-banner.png: the window with the alarm banner, as a screen
# under Xvfb shows it. Needs xvfb and ImageMagick.
# Usage: tests/tools/make-alarm-picture.sh [build dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
if [ -z "${KOLVANE_PICTURE_INNER:-}" ]; then
    exec env KOLVANE_PICTURE_INNER=1 xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$build"
fi
work=$(mktemp -d)
trap 'kill ${program:-} 2>/dev/null || true; rm -rf "$work"' EXIT
(cd "$work" && exec "$build/bin/kolvane-alarm-picture") &
program=$!
sleep 3
mkdir -p "$top/docs"
# The window alone: a black border makes the screen around it the colour
# that -trim cuts.
import -window root png:- | convert - -bordercolor black -border 1 -trim +repage \
    "$top/docs/alarm-banner.png"
echo "$top/docs/alarm-banner.png"
