#!/usr/bin/env bash
# Copies the page's screenshots, as the browser test took them from the real page on the
# emulated camera, into docs/screenshots/ for the README.
#   scripts/screenshots-to-docs.sh [BUILD-DIR]   (default: build/test-plain)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test-plain}
from=$build/tests/web/screenshots
shots=(web-desktop.png web-phone.png)
for shot in "${shots[@]}"; do
  if [ ! -s "$from/$shot" ]; then
    echo "screenshots-to-docs: no $from/$shot; run the browser test first (ctest -R web_ThePicture)" >&2
    exit 1
  fi
done
mkdir -p "$root/docs/screenshots"
for shot in "${shots[@]}"; do
  cp "$from/$shot" "$root/docs/screenshots/$shot"
  echo "docs/screenshots/$shot"
done
