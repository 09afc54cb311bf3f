#!/usr/bin/env bash
# Takes docs/program.png: a setpoint program run on the "Courbes" tab,
# as a screen under Xvfb shows it. Needs xvfb and ImageMagick.
# Usage: tests/tools/make-program-picture.sh [build dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
if [ -z "${KOLVANE_PICTURE_INNER:-}" ]; then
    exec env KOLVANE_PICTURE_INNER=1 xvfb-run -a -s "-screen 0 1100x820x24" "$0" "$build"
fi
work=$(mktemp -d)
trap 'kill ${program:-} 2>/dev/null || true; rm -rf "$work"' EXIT
(cd "$work" && exec "$build/bin/kolvane-program-picture") &
program=$!
sleep 6
mkdir -p "$top/docs"
import -window root "$top/docs/program.png"
echo "$top/docs/program.png"
