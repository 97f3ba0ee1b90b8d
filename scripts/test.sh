#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test twice, in the
# plain build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer; then
# builds the Debian packages, checks them, and smoke-tests the Pi's (armhf) build under qemu.
#
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the plain build's suite only
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=false
[ "${1:-}" = "--quick" ] && quick=true

"$root/scripts/install-deps.sh"

variants=(plain)
$quick || variants+=(sanitize)

for variant in "${variants[@]}"; do
  build=$root/build/test-$variant
  sanitize=OFF
  [ "$variant" = sanitize ] && sanitize=ON
  echo "=== $variant build ==="
  cmake -S "$root" -B "$build" -DVV_SANITIZE=$sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)"
  echo "=== $variant tests ==="
  # One X server for the whole run; parallel xvfb-run instances would fight over display numbers.
  # -noreset: the server otherwise resets whenever its last client leaves, and a test that
  # connects just then is refused.
  (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
     ctest --output-on-failure -j "$(nproc)")
done

$quick && exit 0

echo "=== packages ==="
"$root/scripts/package.sh" "$root/out"
"$root/tests/packaging/check-packages.sh" "$root/out"
"$root/tests/packaging/smoke-armhf.sh" "$root/out"
