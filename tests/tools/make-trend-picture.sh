#!/usr/bin/env bash
# Takes docs/trend.png: the "Courbes" tab after two hours of a simulated run,
# as a screen under Xvfb shows it. Needs xvfb and ImageMagick.
# Usage: tests/tools/make-trend-picture.sh [build dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
if [ -z "${KOLVANE_PICTURE_INNER:-}" ]; then
    exec env KOLVANE_PICTURE_INNER=1 xvfb-run -a -s "-screen 0 1100x820x24" "$0" "$build"
fi
work=$(mktemp -d)
trap 'kill ${program:-} 2>/dev/null || true; rm -rf "$work"' EXIT
(cd "$work" && exec "$build/bin/kolvane-trend-picture") &
program=$!
sleep 3
mkdir -p "$top/docs"
import -window root "$top/docs/trend.png"
echo "$top/docs/trend.png"
