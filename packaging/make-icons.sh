#!/bin/sh
# Regenerates the hicolor icons from the page's logo: the planet mark cropped out of ui/logo.png,
# centred on a transparent square, scaled to each size. Needs ImageMagick.
set -eu
cd "$(dirname "$0")/.."
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert ui/logo.png -crop 770x590+145+105 +repage -background none -gravity center \
  -extent 770x770 "$master"
for size in 16 32 48 64 128 256; do
  dir=packaging/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  convert "$master" -resize "${size}x${size}" -strip "PNG32:$dir/media.zelvan.Extractor.png"
done
