#!/usr/bin/env bash
# Takes the pictures of the first contact with an instrument under Xvfb:
# the main tab after a failed start, "Connexion RS232" with its port list and
# link test, and the "Courbes" tab at the window's default size.
# Usage: tests/tools/make-ux-pictures.sh [out dir] [build dir]   (default: /tmp, build)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-/tmp}" && cd "${1:-/tmp}" && pwd)
build=$(cd "${2:-$top/build}" && pwd)
if [ -z "${KOLVANE_PICTURE_INNER:-}" ]; then
    exec env KOLVANE_PICTURE_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$out" "$build"
fi
for shot in failed-start rs232 trend; do
    work=$(mktemp -d)
    (cd "$work" && exec "$build/bin/kolvane-ux-pictures" "$shot") &
    program=$!
    # The trend wants a few readings; the others a second to settle.
    if [ "$shot" = trend ]; then sleep 40; else sleep 4; fi
    import -window root -crop 900x830+0+0 "$out/kolvane-$shot.png"
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    rm -rf "$work"
    echo "$out/kolvane-$shot.png"
done
