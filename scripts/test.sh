#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test twice, in the
# plain build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer; then
# builds the Debian packages, checks them, and smoke-tests the Pi's (armhf) build under qemu.
#
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the plain build's suite only
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/x-server.sh"
quick=false
if [ "${1:-}" = "--quick" ]; then
  quick=true
fi

"$root/scripts/install-deps.sh"
trap stop_x_server EXIT

variants=(plain)
$quick || variants+=(sanitize)

for variant in "${variants[@]}"; do
  build=$root/build/test-$variant
  sanitize=OFF
  if [ "$variant" = sanitize ]; then
    sanitize=ON
  fi
  echo "=== $variant build ==="
  cmake -S "$root" -B "$build" -DVV_SANITIZE=$sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)"
  echo "=== $variant tests ==="
  # One X server for the whole suite, which tests without a server of their own share.
  start_x_server 1280x1024
  (cd "$build" && ctest --output-on-failure -j "$(nproc)")
  stop_x_server
done

if $quick; then
  exit 0
fi

echo "=== packages ==="
"$root/scripts/package.sh" "$root/out"
"$root/tests/packaging/check-packages.sh" "$root/out"
"$root/tests/packaging/smoke-armhf.sh" "$root/out"
# The cross toolchain and the armhf sysroot are there only now: the emulated bus's 32-bit ARM
# check, which the suite skips without them, runs here.
(cd "$root/build/test-plain" && ctest --output-on-failure -R '^i2c_bus_emulator_armhf$')
