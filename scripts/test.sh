#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test twice, in the
# plain build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer; then
# builds the Debian packages for every release and architecture, checks them, resolves each
# one's Depends with apt against Debian's archive of its release and architecture, and
# smoke-tests the bookworm armhf package installed by apt in a root of its own, its programs
# under qemu-user.
#
#   scripts/test.sh            the above
#   scripts/test.sh --full     also smoke-tests every other package in its installed root (the
#                              trixie arm64 one among them), and runs the trixie amd64 package
#                              on labwc with Xwayland
#   scripts/test.sh --quick    the plain build's suite only
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/x-server.sh"
source "$root/scripts/lib/targets.sh"
quick=false
full=false
case "${1:-}" in
  --quick) quick=true ;;
  --full) full=true ;;
  "") ;;
  *) echo " usage: test.sh [--quick | --full]" >&2; exit 2 ;;
esac
# The oldest Pi edition still in use; --full adds the rest.
smoke_targets() {
  if $full; then
    all_targets
  else
    printf '%s\n' bookworm-armhf
  fi
}

"$root/scripts/install-deps.sh"
trap stop_x_server EXIT

if ! $quick; then
  # The roots wait mostly on the archive and on qemu: they are made at the lowest priority
  # while the suites run, and the packaging steps below take them from the cache.
  "$root/scripts/install-deps.sh" --with-packaging >/dev/null
  mkdir -p "$root/build"
  # The smoke tests' roots add the package's Depends to a clean root, whose essential set
  # (under qemu, the slow part) is made here already.
  (
    nice -n 19 "$root/scripts/package.sh" --roots-only &
    while read -r target; do
      nice -n 19 "$root/scripts/root.sh" clean "$(target_release "$target")" "$(target_arch "$target")" >/dev/null
    done < <(smoke_targets)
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
echo "=== apt resolves each package's Depends from its release's archive ==="
"$root/tests/packaging/resolve.sh" "$root/out"
echo "=== smoke tests in roots installed by apt ==="
while read -r target; do
  "$root/tests/packaging/smoke.sh" "$target" "$root/out"
done < <(smoke_targets)
if $full; then
  echo "=== the Pi's desktop: labwc with Xwayland ==="
  "$root/tests/labwc/labwc-session.sh" "$root/out"
fi
# The cross toolchain and the armhf sysroot are there only now: the emulated bus's 32-bit ARM
# check, which the suite skips without them, runs here.
(cd "$root/build/test-plain" &&
  VV_ARMHF_SYSROOT=$("$root/scripts/root.sh" sysroot bookworm armhf) ctest --output-on-failure -R '^i2c_bus_emulator_armhf$')
