#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test twice, in the
# plain build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer; then
# builds the Debian packages for every release and architecture, checks them, resolves each
# Pi package's dependencies with apt in a clean root of its release and architecture,
# smoke-tests packages installed in roots of their own, and runs the trixie package on the
# Pi's desktop compositor (labwc).
#
#   scripts/test.sh            everything; the smoke runs for trixie arm64 and bookworm armhf
#   scripts/test.sh --full     everything, with the smoke runs for every target
#   scripts/test.sh --quick    the plain build's suite only
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/x-server.sh"
source "$root/scripts/lib/targets.sh"
quick=false
smoke_targets=(trixie-arm64 bookworm-armhf)
case "${1:-}" in
  --quick) quick=true ;;
  --full) mapfile -t smoke_targets < <(all_targets) ;;
  "") ;;
  *) echo " usage: test.sh [--quick | --full]" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"
trap stop_x_server EXIT

if ! $quick; then
  # The roots wait mostly on the archive and on qemu: they are made at the lowest priority
  # while the suites run, and the packaging steps below take them from the cache.
  "$root/scripts/install-deps.sh" --with-packaging >/dev/null
  mkdir -p "$root/build"
  (
    nice -n 19 "$root/scripts/package.sh" --roots-only &
    while read -r target; do
      nice -n 19 "$root/scripts/root.sh" clean "$(target_release "$target")" "$(target_arch "$target")"
    done < <(pi_targets)
    wait
  ) >"$root/build/roots.log" 2>&1 &
fi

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
echo "=== apt in a clean root of each Pi target ==="
"$root/tests/packaging/resolve.sh" "$root/out"
echo "=== smoke tests in installed roots: ${smoke_targets[*]} ==="
for target in "${smoke_targets[@]}"; do
  "$root/tests/packaging/smoke.sh" "$target" "$root/out"
done
echo "=== the Pi's desktop: labwc with Xwayland ==="
"$root/tests/labwc/labwc-session.sh" "$root/out"
# The cross toolchain and the armhf sysroot are there only now: the emulated bus's 32-bit ARM
# check, which the suite skips without them, runs here.
(cd "$root/build/test-plain" &&
  VV_ARMHF_SYSROOT=$("$root/scripts/root.sh" sysroot bookworm armhf) ctest --output-on-failure -R '^i2c_bus_emulator_armhf$')
