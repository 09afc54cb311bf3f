#!/usr/bin/env bash
# Takes one of the README's pictures, as a screen under Xvfb shows it:
#   trend          docs/trend.png, the "Courbes" tab during a simulated program run
#   program        docs/program.png, the "Programme" tab during that run
#   alarm-banner   docs/alarm-banner.png, the window with the alarm banner (trimmed)
# Needs xvfb and ImageMagick.
# Usage: tests/tools/make-picture.sh trend|program|alarm-banner [build dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
name=${1:?usage: $0 trend|program|alarm-banner [build dir]}
build=$(cd "${2:-$top/build}" && pwd)
# tool, screen, seconds to settle, trimmed to the window
case "$name" in
    trend) set -- kolvane-program-picture 849x792 15 no ;;
    program) set -- kolvane-program-picture 849x792 15 no --programme ;;
    alarm-banner) set -- kolvane-alarm-picture 1600x1200 3 yes ;;
    *) echo "unknown picture: $name" >&2; exit 2 ;;
esac
tool=$1 screen=$2 settle=$3 trim=$4
shift 4
if [ -z "${KOLVANE_PICTURE_INNER:-}" ]; then
    exec env KOLVANE_PICTURE_INNER=1 xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$name" "$build"
fi
work=$(mktemp -d)
trap 'kill ${program:-} 2>/dev/null || true; rm -rf "$work"' EXIT
(cd "$work" && exec "$build/bin/$tool" "$@") &
program=$!
sleep "$settle"
mkdir -p "$top/docs"
out=$top/docs/$name.png
if [ "$trim" = yes ]; then
    # The window alone: a black border makes the screen around it the colour
    # that -trim cuts.
    import -window root png:- | convert - -bordercolor black -border 1 -trim +repage "$out"
else
    import -window root "$out"
fi
echo "$out"
