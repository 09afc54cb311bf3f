#!/usr/bin/env bash
# Takes screenshots/main-window.png: the main window under Xvfb, reading the
# simulator. Needs xvfb, xdotool, x11-utils and ImageMagick.
# Usage: packaging/make-screenshot.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)

if [ -z "${KOLVANE_SCREENSHOT_INNER:-}" ]; then
    exec env KOLVANE_SCREENSHOT_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work=$(mktemp -d)
cleanup() {
    kill "${program:-}" "${sim:-}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/kolvane-sim" --link "$work/controller" --speedup 20 --quiet >/dev/null &
sim=$!
for _ in $(seq 50); do [ -e "$work/controller" ] && break; sleep 0.1; done
mkdir -p "$work/config"
printf '%s' "$work/controller" >"$work/config/config_rs232.ini"
printf '5' >"$work/config/config_parametres.ini"

(cd "$work" && exec "$build/bin/kolvane") &
program=$!
window=
for _ in $(seq 50); do
    window=$(xdotool search --sync --onlyvisible --pid "$program" 2>/dev/null | tail -1) && break
    sleep 0.1
done
sleep 1
# "Démarrage" sits across the first tab, a fifth of the way down.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT * 219 / 792)) click 1
sleep 12
xdotool mousemove 1279 1023
import -window "$window" "$work/shot.png"
convert "$work/shot.png" -strip "PNG24:$here/screenshots/main-window.png"
echo "wrote $here/screenshots/main-window.png (${WIDTH}x${HEIGHT})"
