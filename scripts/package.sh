#!/usr/bin/env bash
# Builds the Debian packages: amd64 natively, and armhf (Raspberry Pi OS 32-bit) with
# Debian's cross toolchain against the armhf sysroot of scripts/armhf-sysroot.sh.
#
#   scripts/package.sh [OUT]      OUT defaults to out/ in the tree
#
# Leaves OUT/vezevizevovar_<version>_amd64.deb and OUT/vezevizevovar_<version>_armhf.deb.
# Build trees: $VV_PKG_BUILD_DIR/{amd64,armhf} (default build/pkg in the tree). Needs root for the
# missing packages and the first build of the sysroot.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/stage.sh"
mkdir -p "${1:-$root/out}"
out=$(cd "${1:-$root/out}" && pwd)
builds=${VV_PKG_BUILD_DIR:-$root/build/pkg}
jobs=${VV_PKG_JOBS:-$(nproc)}
mkdir -p "$builds"

"$root/scripts/install-deps.sh" --with-packaging

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# debian_flags ARCH NAME: Debian's hardening and optimisation flags of that name for that
# architecture, as a Debian build would use them; the build type adds nothing on top.
debian_flags() {
  (cd "$root" && DEB_HOST_ARCH=$1 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$2")
}

# build_package ARCH [CMAKE ARGS...]: configures, builds and packages one architecture.
build_package() {
  local arch=$1 build=$builds/$1 start=$SECONDS
  shift
  local cflags cxxflags ldflags
  cflags="$(debian_flags "$arch" CFLAGS) $(debian_flags "$arch" CPPFLAGS)"
  cxxflags="$(debian_flags "$arch" CXXFLAGS) $(debian_flags "$arch" CPPFLAGS)"
  ldflags=$(debian_flags "$arch" LDFLAGS)

  echo "=== $arch: configure and build in $build ==="
  run_logged "$build.configure.log" \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DVV_BUILD_TESTS=OFF -DVV_SANITIZE=OFF \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" "$@"
  cmake --build "$build" -j "$jobs"

  echo "=== $arch: package ==="
  rm -f "$build"/vezevizevovar_*.deb
  (cd "$build" && cpack -G DEB)
  local debs=("$build"/vezevizevovar_*_"$arch".deb)
  [ -f "${debs[0]}" ] || { echo " package.sh: cpack made no $arch package in $build" >&2; return 1; }
  # dpkg-shlibdeps can fail without failing cpack; a package without Depends would install
  # on a system that lacks the libraries.
  if [ -z "$(dpkg-deb --field "${debs[0]}" Depends)" ]; then
    echo " package.sh: ${debs[0]} has no Depends: dpkg-shlibdeps found no packages for its libraries" >&2
    return 1
  fi
  rm -f "$out"/vezevizevovar_*_"$arch".deb
  cp "${debs[0]}" "$out/"
  echo "=== $arch: $(basename "${debs[0]}") in $(elapsed $((SECONDS - start))) ==="
}

# The sysroot waits on the mirror and the disk, the native build on the processors: they
# run side by side.
sysroot_start=$SECONDS
"$root/scripts/armhf-sysroot.sh" >"$builds/sysroot.path" 2>"$builds/sysroot.log" &
sysroot_pid=$!
# A failed native build still lets the sysroot finish: it is cached for the next run.
trap 'wait "$sysroot_pid" 2>/dev/null || true' EXIT

build_package amd64

echo "=== armhf: waiting for the sysroot ==="
if ! wait "$sysroot_pid"; then
  cat "$builds/sysroot.log" >&2
  echo " package.sh: the armhf sysroot could not be built" >&2
  exit 1
fi
trap - EXIT
sysroot=$(cat "$builds/sysroot.path")
echo "=== armhf: sysroot $sysroot ready after $(elapsed $((SECONDS - sysroot_start))) ==="

build_package armhf -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" -DVV_ARMHF_SYSROOT="$sysroot"

echo "=== packages in $out ==="
ls -l "$out"/vezevizevovar_*.deb
