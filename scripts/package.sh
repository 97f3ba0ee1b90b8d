#!/usr/bin/env bash
# Builds the Debian packages for every target: Debian 12 (bookworm) and 13 (trixie), each for
# amd64 and for Raspberry Pi OS 32-bit (armhf) and 64-bit (arm64).
#
#   scripts/package.sh [--target RELEASE-ARCH] [OUT]     OUT defaults to out/ in the tree
#   scripts/package.sh --roots-only                      only makes the roots the builds need,
#                                                        at the caller's priority
#
# Leaves OUT/vezevizevovar_<version>+deb12_<arch>.deb and ..._<version>+deb13_<arch>.deb.
# Each target is built with its own release's compiler and dpkg-buildflags against its own
# release's libraries: bookworm on this machine, trixie in a trixie build root; the Pi's
# architectures with the release's cross toolchain against a sysroot of that release and
# architecture (scripts/root.sh). Build trees: $VV_PKG_BUILD_DIR/RELEASE-ARCH (default
# build/pkg in the tree). Needs root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/stage.sh"
source "$root/scripts/lib/targets.sh"
source "$root/scripts/lib/in-root.sh"

mapfile -t targets < <(all_targets)
roots_only=false
if [ "${1:-}" = --roots-only ]; then
  roots_only=true
  shift
elif [ "${1:-}" = --target ]; then
  if [ $# -lt 2 ] || ! printf '%s\n' "${targets[@]}" | grep -x -- "$2" >/dev/null; then
    echo " package.sh: --target takes one of: ${targets[*]}" >&2
    exit 2
  fi
  targets=("$2")
  shift 2
fi
mkdir -p "${1:-$root/out}"
out=$(cd "${1:-$root/out}" && pwd)
builds=${VV_PKG_BUILD_DIR:-$root/build/pkg}
jobs=${VV_PKG_JOBS:-$(nproc)}
mkdir -p "$builds/roots"
builds=$(cd "$builds" && pwd)

"$root/scripts/install-deps.sh" --with-packaging

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# The roots a target builds in (RELEASE's build root, unless it is this machine's release)
# and against (a sysroot for a foreign architecture), as root.sh's arguments.
this_release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
roots_of() { # TARGET
  local release arch
  release=$(target_release "$1")
  arch=$(target_arch "$1")
  [ "$release" = "$this_release" ] || echo "build $release"
  [ "$arch" = amd64 ] || echo "sysroot $release $arch"
}

# The roots wait on the mirror, the disk and qemu, the builds on the processors: the roots
# are made in the background, all at once, while the first targets build, below the builds'
# priority. With --roots-only there is no build to yield to, and the caller chose the priority.
declare -A root_pids=()
root_file() { echo "$builds/roots/${1// /-}"; }
roots_nice=10
if $roots_only; then
  roots_nice=0
fi
start_root() { # ROOT.SH ARGS
  [ -z "${root_pids[$1]:-}" ] || return 0
  # shellcheck disable=SC2086  # the arguments are words
  nice -n "$roots_nice" "$root/scripts/root.sh" $1 >"$(root_file "$1").path" 2>"$(root_file "$1").log" &
  root_pids[$1]=$!
}
# A failed build still lets the roots finish: they are cached for the next run.
trap 'wait 2>/dev/null || true' EXIT
roots_start=$SECONDS
for target in "${targets[@]}"; do
  while read -r wanted; do
    [ -z "$wanted" ] || start_root "$wanted"
  done < <(roots_of "$target")
done

if $roots_only; then
  failed=0
  for wanted in "${!root_pids[@]}"; do
    wait "${root_pids[$wanted]}" || { cat "$(root_file "$wanted").log" >&2; failed=1; }
  done
  exit "$failed"
fi

# wait_root ROOT.SH ARGS: sets $root_path once the root is ready.
declare -A root_ready=()
wait_root() {
  if [ -z "${root_ready[$1]:-}" ]; then
    if ! wait "${root_pids[$1]}"; then
      cat "$(root_file "$1").log" >&2
      echo " package.sh: the $1 root could not be made" >&2
      return 1
    fi
    root_ready[$1]=$(cat "$(root_file "$1").path")
  fi
  root_path=${root_ready[$1]}
}

# build_target TARGET: configures, builds and packages one target into OUT.
build_target() {
  local target=$1 release arch build=$builds/$1 start=$SECONDS
  release=$(target_release "$target")
  arch=$(target_arch "$target")
  local in_build_root=() cmake_args=(-DVV_DEB_RELEASE="$release" -DVV_DEB_VERSION_SUFFIX="$(release_suffix "$release")")
  local wanted
  while read -r wanted; do
    [ -n "$wanted" ] || continue
    echo "=== $target: waiting for the $wanted root ==="
    wait_root "$wanted" || return 1
    case "$wanted" in
      build*) in_build_root=(in_root "$root_path" --bind "$root" --bind "$builds" --bind "$(dirname "$root_path")" --) ;;
      sysroot*) cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DVV_SYSROOT="$root_path") ;;
    esac
  done < <(roots_of "$target")
  echo "=== $target: roots ready after $(elapsed $((SECONDS - roots_start))) ==="

  # Debian's hardening and optimisation flags for the architecture, from the release's own
  # dpkg-buildflags (trixie's add the 64-bit time flags on armhf), from the source tree so
  # that its paths map to "."; the build type adds none. The package ships its programs
  # stripped, with no debug package, so the debug information that -g makes (a third of the
  # compile) is left out, in the way dpkg-buildflags offers a package's maintainer.
  debian_flags() {
    # shellcheck disable=SC2016  # expanded by the inner shell
    "${in_build_root[@]}" env DEB_HOST_ARCH="$arch" DEB_BUILD_MAINT_OPTIONS=hardening=+all \
      DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g \
      sh -c 'cd "$0" && exec dpkg-buildflags --get "$1"' "$root" "$1"
  }
  local cflags cxxflags ldflags
  cflags="$(debian_flags CFLAGS) $(debian_flags CPPFLAGS)"
  cxxflags="$(debian_flags CXXFLAGS) $(debian_flags CPPFLAGS)"
  ldflags=$(debian_flags LDFLAGS)

  echo "=== $target: configure and build in $build ==="
  run_logged "$build.configure.log" "${in_build_root[@]}" \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DVV_BUILD_TESTS=OFF -DVV_SANITIZE=OFF \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" "${cmake_args[@]}"
  run_logged "$build.build.log" "${in_build_root[@]}" cmake --build "$build" -j "$jobs"

  echo "=== $target: package ==="
  rm -f "$build"/vezevizevovar_*.deb
  run_logged "$build.package.log" "${in_build_root[@]}" cmake --build "$build" --target package
  local debs=("$build"/vezevizevovar_*_"$arch".deb)
  [ -f "${debs[0]}" ] || { echo " package.sh: cpack made no $target package in $build" >&2; return 1; }
  # dpkg-shlibdeps can fail without failing cpack; a package without Depends would install
  # on a system that lacks the libraries.
  if [ -z "$(dpkg-deb --field "${debs[0]}" Depends)" ]; then
    echo " package.sh: ${debs[0]} has no Depends: dpkg-shlibdeps found no packages for its libraries" >&2
    return 1
  fi
  rm -f "$out"/vezevizevovar_*"$(release_suffix "$release")_$arch.deb"
  cp "${debs[0]}" "$out/"
  echo "=== $target: $(basename "${debs[0]}") in $(elapsed $((SECONDS - start))) ==="
}

for target in "${targets[@]}"; do
  build_target "$target"
done

echo "=== packages in $out ==="
ls -l "$out"/vezevizevovar_*.deb
