#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs the tests in the plain build
# and again, all but the browser groups, in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the Debian packages for every release and
# architecture (this machine's from the plain build), checks them, resolves each one's Depends
# with apt against Debian's archive of its release and architecture, smoke-tests the bookworm
# armhf and trixie arm64 packages installed by apt in roots of their own, their programs under
# qemu-user, and runs the trixie amd64 package on labwc, the Pi's compositor, with Xwayland.
#
#   scripts/test.sh            the above
#   scripts/test.sh --full     also smoke-tests every other package in its installed root
#   scripts/test.sh --quick    the plain build's suite only
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/x-server.sh"
source "$root/scripts/lib/targets.sh"
source "$root/scripts/lib/package-flags.sh"
source "$root/tests/packaging/test-roots.sh"
quick=false
full=false
case "${1:-}" in
  --quick) quick=true ;;
  --full) full=true ;;
  "") ;;
  *) echo " usage: test.sh [--quick | --full]" >&2; exit 2 ;;
esac
# The oldest Pi edition still in use and the one a new Pi gets; --full adds the rest.
smoke_targets() {
  if $full; then
    all_targets
  else
    printf '%s\n' bookworm-armhf trixie-arm64
  fi
}

# phase NAME: a heading with the time since the start, so that a slow run shows where.
phase() { printf '=== %s (at %dm%02ds) ===\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

"$root/scripts/install-deps.sh"
background=()
finish() {
  stop_x_server
  local pid
  for pid in "${background[@]}"; do
    kill -- -"$pid" 2>/dev/null || true
  done
}
trap finish EXIT
# start_job NICE LOG COMMAND...: COMMAND (a function too) in the background at priority NICE,
# in a process group of its own so that an early end stops all of it, its output in LOG;
# sets $job.
set -m
start_job() {
  local log=$2
  at_priority "$1" "${@:3}" >"$log" 2>&1 </dev/null &
  job=$!
  background+=("$job")
}
# at_priority NICE COMMAND...: COMMAND (a function too) at priority NICE.
at_priority() { (renice -n "$1" -p "$BASHPID" >/dev/null 2>&1 || true; "${@:2}"); }
# wait_job PID LOG WHAT: the job's status; when it failed, the end of its log.
wait_job() {
  if ! wait "$1"; then
    echo " Error ! $3 failed; the end of $2:" >&2
    tail -n 60 "$2" >&2
    return 1
  fi
}

# The plain build is configured as this machine's package is, which package.sh then makes
# from it: the suite tests the programs that package ships. The sanitizer build needs only
# line tables for its reports and backtraces (full debug information would cost a third of
# the compile); its optimisation level comes from VV_SANITIZE.
configure() { # VARIANT SANITIZE
  local args=()
  if [ "$2" = OFF ]; then
    local package_args
    package_args=$(package_cmake_args "$(this_target)") || return 1
    mapfile -t args <<<"$package_args"
  else
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-g1 -DNDEBUG")
  fi
  cmake -S "$root" -B "$root/build/test-$1" -DVV_SANITIZE="$2" "${args[@]}" >/dev/null
}
build() { configure "$1" "$2" && cmake --build "$root/build/test-$1" -j "$(nproc)"; }
run_suite() { # VARIANT [CTEST_ARGS...]
  phase "$1 tests"
  # One X server for the whole suite, which tests without a server of their own share.
  start_x_server 1280x1024
  (cd "$root/build/test-$1" && ctest --output-on-failure -j "$(nproc)" "${@:2}")
  stop_x_server
}

make_roots() {
  "$root/scripts/package.sh" --roots-only &
  local target
  while read -r target; do
    "$root/scripts/root.sh" clean "$(target_release "$target")" "$(target_arch "$target")" >/dev/null
  done < <({ smoke_targets; echo trixie-amd64; } | sort -u)  # trixie amd64 for labwc
  wait
}

# The packages that the tests below install come first, and the roots that hold their Depends
# (minutes of dpkg under qemu, ahead of the builds since the end waits on them) are made while
# the others build.
build_packages() {
  local target tree
  while read -r target; do
    tree=()
    [ "$target" != "$(this_target)" ] || tree=(--tree "$root/build/test-plain")
    "$root/scripts/package.sh" --target "$target" "${tree[@]}" "$root/out" || return 1
    if [ "$target" = trixie-amd64 ]; then
      at_priority 10 labwc_root "$root/out" >/dev/null &
    fi
    if smoke_targets | grep -qx -- "$target"; then
      at_priority 10 smoke_root "$target" "$root/out" >/dev/null &
    fi
  done < <({ smoke_targets; echo trixie-amd64; all_targets; } | awk '!seen[$0]++')
  # A root that failed is tried again, and its failure told, by the test that needs it.
  wait
}

mkdir -p "$root/build"
if ! $quick; then
  "$root/scripts/install-deps.sh" --with-packaging >/dev/null
  # The roots wait mostly on the archive and on qemu, and the packages wait on them: they are
  # made while the suites build and run, below the tests' priority and beside the sanitizer
  # build's. The smoke tests' roots add the package's Depends to a clean root, whose
  # essential set (under qemu, the slow part) is made here already.
  start_job 10 "$root/build/roots.log" make_roots
fi

phase "plain build"
build plain OFF
if ! $quick; then
  # The sanitizer build, then the packages, use what the tests leave of the processors, at
  # lower priorities than the tests so that these see no more load than on a busy desktop.
  phase "sanitizer build and packages in the background (logs: build/sanitize-build.log, build/packages.log)"
  start_job 10 "$root/build/sanitize-build.log" build sanitize ON
  sanitize_build=$job
  start_job 19 "$root/build/packages.log" build_packages
  packages=$job
fi
run_suite plain
if $quick; then
  exit 0
fi
wait_job "$sanitize_build" "$root/build/sanitize-build.log" "the sanitizer build"
# Not the browser groups: tests/web/CMakeLists.txt says why.
run_suite sanitize -LE browser

phase "packages"
wait_job "$packages" "$root/build/packages.log" "scripts/package.sh"
grep '^=== .*\.deb in ' "$root/build/packages.log" || true
phase "the packages' checks"
"$root/tests/packaging/check-packages.sh" "$root/out"
phase "apt resolves each package's Depends from its release's archive"
"$root/tests/packaging/resolve.sh" "$root/out"
phase "smoke tests in roots installed by apt"
while read -r target; do
  "$root/tests/packaging/smoke.sh" "$target" "$root/out"
done < <(smoke_targets)
phase "the Pi's desktop: labwc with Xwayland"
"$root/tests/labwc/labwc-session.sh" "$root/out"
# The cross toolchain and the armhf sysroot are there only now: the emulated bus's 32-bit ARM
# check, which the suite skips without them, runs here.
(cd "$root/build/test-plain" &&
  VV_ARMHF_SYSROOT=$("$root/scripts/root.sh" sysroot bookworm armhf) ctest --output-on-failure -R '^i2c_bus_emulator_armhf$')
phase "done"
