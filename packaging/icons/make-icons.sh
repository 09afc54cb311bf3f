#!/usr/bin/env bash
# Renders kolvane.svg to the hicolor PNG sizes committed beside it.
# Needs ImageMagick (convert). Run again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    convert -background none -density 384 kolvane.svg -resize "${size}x${size}" \
        -strip "PNG32:kolvane-${size}.png"
done
