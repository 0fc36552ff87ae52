#!/usr/bin/env bash
# Regenerates app.png, app.ico and logo.jpg in this folder from artwork.svg and the fixed logo seed.
# Needs a configured build folder (VANTOREL_BUILD_DIR, default build) and ImageMagick's convert.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="${VANTOREL_BUILD_DIR:-$root/build}"
cmake --build "$build" --target vantorel-make-assets >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/vantorel-make-assets" "$here/artwork.svg" "$work"
cp "$work/app.png" "$work/logo.jpg" "$here/"
convert "$work"/icon-16.png "$work"/icon-24.png "$work"/icon-32.png "$work"/icon-48.png \
    "$work"/icon-64.png "$work"/icon-128.png "$work"/icon-256.png "$here/app.ico"
echo "assets written to $here"
