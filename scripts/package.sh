#!/usr/bin/env bash
# Builds the Debian packages for every target: Debian 12 (bookworm) and 13 (trixie), each for
# amd64 and for Raspberry Pi OS 32-bit (armhf) and 64-bit (arm64).
#
#   scripts/package.sh [--target RELEASE-ARCH] [OUT]     OUT defaults to out/ in the tree
#   scripts/package.sh --roots-only                      only makes the roots the builds need,
#                                                        at the caller's priority
#   scripts/package.sh --target THIS-TARGET --tree DIR [OUT]
#       packages this machine's own target from DIR, a tree already configured with the
#       package's arguments (scripts/lib/package-flags.sh), as the test command's plain build
#       is, so that its suite tests the very programs the package ships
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
source "$root/scripts/lib/package-flags.sh"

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
tree=
if [ "${1:-}" = --tree ]; then
  if [ $# -lt 2 ] || [ ${#targets[@]} -ne 1 ] || [ "${targets[0]}" != "$(this_target)" ]; then
    echo " package.sh: --tree DIR follows --target $(this_target), this machine's own target" >&2
    exit 2
  fi
  tree=$(cd "$2" && pwd)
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
this_release=$(target_release "$(this_target)")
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

# tree_has_args DIR -DNAME=VALUE...: whether DIR's cache holds each value; if not, says which.
tree_has_args() {
  local tree=$1 arg name
  for arg in "${@:2}"; do
    arg=${arg#-D}
    name=${arg%%=*}
    if [ "$(sed -n "s/^$name:[A-Z]*=//p" "$tree/CMakeCache.txt" 2>/dev/null)" != "${arg#*=}" ]; then
      echo " package.sh: $tree was not configured with $name=${arg#*=}" >&2
      return 1
    fi
  done
}

# build_target TARGET: configures, builds and packages one target into OUT.
build_target() {
  local target=$1 release arch build=$builds/$1 logs=$builds/$1 start=$SECONDS
  release=$(target_release "$target")
  arch=$(target_arch "$target")
  local in_build_root=() cmake_args=()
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

  local package_args
  package_args=$(package_cmake_args "$target" "${in_build_root[@]}") || return 1
  mapfile -t -O "${#cmake_args[@]}" cmake_args <<<"$package_args"
  if [ -n "$tree" ]; then
    build=$tree
    echo "=== $target: from the tree in $build ==="
    tree_has_args "$build" -DVV_SANITIZE=OFF "${cmake_args[@]}" || return 1
  else
    echo "=== $target: configure and build in $build ==="
    run_logged "$logs.configure.log" "${in_build_root[@]}" \
      cmake -S "$root" -B "$build" -DVV_BUILD_TESTS=OFF -DVV_SANITIZE=OFF "${cmake_args[@]}"
  fi
  run_logged "$logs.build.log" "${in_build_root[@]}" cmake --build "$build" -j "$jobs"

  echo "=== $target: package ==="
  rm -f "$build"/vezevizevovar_*.deb
  run_logged "$logs.package.log" "${in_build_root[@]}" cmake --build "$build" --target package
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
