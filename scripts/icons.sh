#!/usr/bin/env bash
# Renders the application icon's PNGs from its drawing, assets/icons/kithward.svg. The PNGs
# are committed, so building needs no SVG renderer; run this after changing the drawing.
# Needs rsvg-convert (Debian: librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/.."
svg=assets/icons/kithward.svg
command -v rsvg-convert >/dev/null || { echo "icons: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }

render() {  # size output
  rsvg-convert --width "$1" --height "$1" --format png "$svg" --output "$2"
}

render 32 assets/icons/32x32.png          # window and tray icon, compiled into the program
render 128 assets/icons/128x128.png
render 256 assets/icons/128x128@2x.png
render 512 assets/icons/512x512.png       # application icon, compiled into the program
# The page's icon, served as /app-icon.png, is opaque: the ground fills the whole square.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render 1024 "$work/app-icon.png"
/usr/bin/convert "$work/app-icon.png" -background '#f6f3ec' -flatten -alpha off -strip "PNG24:frontend/public/app-icon.png"
