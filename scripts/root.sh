#!/usr/bin/env bash
# Makes a root of one Debian release and architecture from Debian's archive, or reuses the
# cached one, and prints its path.
#
#   scripts/root.sh sysroot RELEASE ARCH      the -dev packages a cross build links against,
#                                             only extracted (no maintainer scripts)
#   scripts/root.sh build RELEASE             an amd64 build root: compiler, CMake, the
#                                             release's cross toolchains and amd64 -dev packages
#   scripts/root.sh clean RELEASE ARCH        a minimal installed system with apt, as a
#                                             freshly set up machine has it
#   scripts/root.sh installed RELEASE ARCH PACKAGE...
#                                             the minimal system with PACKAGEs installed
#
# Roots live in $VV_ROOTS_CACHE (default /var/cache/vezevizevovar-roots), in
# RELEASE-ARCH-KIND-KEY, where KEY sums everything that goes into them (the mirrors,
# mmdebstrap's options with the package list, the sysroot's fix-ups): a root is reused while
# that is unchanged, and a tree whose lists differ makes its own beside it instead of
# replacing one that another build may be using.
# A foreign architecture's maintainer scripts run under qemu-user through binfmt_misc.
# Needs root (mmdebstrap --mode=root).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scripts=$root/scripts
source "$root/scripts/lib/targets.sh"
source "$root/scripts/lib/binfmt.sh"
source "$root/scripts/lib/in-root.sh"
source "$root/scripts/lib/archive.sh"

usage() { echo " usage: root.sh sysroot|clean RELEASE ARCH | build RELEASE | installed RELEASE ARCH PACKAGE..." >&2; exit 2; }
[ $# -ge 2 ] || usage
kind=$1 release=$2
case "$kind" in
  build) [ $# -eq 2 ] || usage; arch=amd64 ;;
  sysroot | clean) [ $# -eq 3 ] || usage; arch=$3 ;;
  installed) [ $# -ge 4 ] || usage; arch=$3 ;;
  *) usage ;;
esac
shift $(($# < 3 ? $# : 3))
triplet=$(arch_triplet "$arch")
name="$release $arch $kind root"
cache=${VV_ROOTS_CACHE:-/var/cache/vezevizevovar-roots}

log() { echo " root.sh: [${SECONDS}s] $*" >&2; }
# A failure is one line: which root, and why.
die() { echo " root.sh: cannot make the $name: $*" >&2; exit 1; }

# What the programs link against: the toolkit, OpenCV and X for the panel and the viewer;
# Boost, nlohmann-json, TurboJPEG, libcrypt, OpenSSL and mosquitto for the camera service;
# libcurl for lensctl's presets.
dev_packages=(libgtkmm-3.0-dev libopencv-dev libx11-dev
              libboost-dev libboost-program-options-dev nlohmann-json3-dev libturbojpeg0-dev
              libcrypt-dev libssl-dev libmosquitto-dev libcurl4-openssl-dev)
case "$kind" in
  sysroot)
    packages=(libc6-dev "libstdc++-$(release_gcc "$release")-dev" "${dev_packages[@]}")
    variant=extract ;;
  build)
    packages=(cmake pkg-config dpkg-dev file crossbuild-essential-armhf crossbuild-essential-arm64
              "${dev_packages[@]}")
    variant=buildd ;;
  clean) packages=(); variant=apt ;;
  # The clean root with the packages: its essential set, the slow part under qemu, is made
  # once for both.
  installed) packages=("$@"); variant=apt
    name="$release $arch root with ${packages[*]}" ;;
esac

sources=$(release_sources "$release")

# What makes a foreign root slow is work under qemu: unpacking files nobody reads (manual
# pages, documentation, translations), syncing each file to disk, the caches that triggers
# rebuild, and Perl starting for every systemd unit a package enables. The files are left out,
# the syncs turned off (dpkg's, and shared-mime-info's through PKGSYSTEM_ENABLE_FSYNC),
# debconf's preconfiguration (which extracts every package's templates under qemu, to ask
# nobody) left out, and deb-systemd-helper, which only records units for a systemd that never
# runs in these roots, diverted to a stand-in that does nothing.
# shellcheck disable=SC2016  # $1 is the hook's root
no_unit_helper='printf "%s\n" /usr/bin/deb-systemd-helper /usr/bin/deb-systemd-helper.real : >>"$1/var/lib/dpkg/diversions"
  mkdir -p "$1/usr/bin" && printf "#!/bin/sh\nexit 0\n" >"$1/usr/bin/deb-systemd-helper" && chmod 755 "$1/usr/bin/deb-systemd-helper"'
speedups=(
  --dpkgopt=force-unsafe-io
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright'
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/info/*'
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-include=/usr/share/locale/locale.alias'
  --aptopt='#clear DPkg::Pre-Install-Pkgs;'
  --extract-hook="$no_unit_helper"
)
options=(--quiet --mode=root --arch="$arch" --variant="$variant")
if [ "$variant" = extract ]; then
  options+=(--skip=cleanup/apt/cache)
else
  options+=("${speedups[@]}")
fi
if [ ${#packages[@]} -gt 0 ]; then
  options+=(--include="$(IFS=,; echo "${packages[*]}")")
fi

# The cache is reused only while what goes into it is unchanged: the mirrors, mmdebstrap's
# options with the package list, and what is done to a sysroot afterwards.
if [ "$kind" = installed ]; then
  clean=$("$0" clean "$release" "$arch") || exit 1
  stamp_text=$(cat "$clean/.vv-root-stamp"; printf '%s\n' "${packages[@]}")
else
  stamp_text=$(printf '%s\n' "$sources" "${options[@]}"
               if [ "$kind" = sysroot ]; then sha256sum <"$root/scripts/lib/sysroot-fixups.sh"; fi)
fi
dir=$cache/$release-$arch-$kind-$(printf '%s' "$stamp_text" | sha256sum | cut -c1-12)
cache_is_current() { [ -f "$dir/.vv-root-stamp" ] && [ "$(cat "$dir/.vv-root-stamp")" = "$stamp_text" ]; }
if cache_is_current; then
  echo "$dir"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || die "making a root needs root (mmdebstrap --mode=root)"
for tool in mmdebstrap arch-test; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-deps.sh --with-packaging"
done
if [ "$arch" != amd64 ] && [ "$variant" != extract ]; then
  register_qemu "$arch" || die "qemu-user cannot be registered with binfmt_misc"
fi

# One line naming the mirror that does not answer, before mmdebstrap's pages of output.
if why=$(unreachable_source "$release"); then
  die "the archive $why"
fi

mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock -w 3600 9 || die "another build of $dir holds the lock"
# Someone else may have finished it while we waited.
if cache_is_current; then
  echo "$dir"
  exit 0
fi

work="$dir.new"
rm -rf "$work" "$work.status" "$work.apt.conf"
trap 'rm -rf "$work" "$work.status" "$work.apt.conf"' EXIT

log "making the $name in $work: ${packages[*]:-(no extra packages)}"
start=$SECONDS
if [ "$kind" = installed ]; then
  cp -a --reflink=auto "$clean" "$work"
  # This machine's apt, reading the root's sources, keys and settings, fetches and resolves;
  # only dpkg and the maintainer scripts run in the root, as mmdebstrap does it. The root's
  # own apt would run under qemu too, and reading the release's package lists there takes
  # minutes. dpkg gets neither variable that points into this machine's view of the root.
  printf 'Apt::Architecture "%s";\nApt::Architectures "%s";\nDir "%s";\n' "$arch" "$arch" "$work" \
    >"$work.apt.conf"
  # shellcheck disable=SC2016  # expanded by the inner shell
  if ! beside_root "$work" -- env APT_CONFIG="$work.apt.conf" TMPDIR="$work/tmp" \
         DEBIAN_FRONTEND=noninteractive PKGSYSTEM_ENABLE_FSYNC=0 sh -c \
         'apt-get update -q && apt-get install -y -q --no-install-recommends \
            -o DPkg::Chroot-Directory="$0" -o Dir::Bin::dpkg=env -o DPkg::Options::=--unset=TMPDIR \
            -o DPkg::Options::=--unset=APT_CONFIG -o DPkg::Options::=dpkg "$@" &&
          apt-get clean && rm -rf "$0"/var/lib/apt/lists/*' "$work" "${packages[@]}" >"$work.log" 2>&1; then
    die "apt-get failed: $(grep -m1 '^E:' "$work.log" || tail -n 1 "$work.log") (log: $work.log)"
  fi
  rm -f "$work.apt.conf"
elif ! printf '%s\n' "$sources" | PKGSYSTEM_ENABLE_FSYNC=0 mmdebstrap "${options[@]}" "$release" "$work" - \
         >"$work.log" 2>&1; then
  die "mmdebstrap failed: $(grep -m1 -E '^(E:|W: .*fail)' "$work.log" || tail -n 1 "$work.log") (log: $work.log)"
fi
rm -f "$work.log"

if [ "$kind" = sysroot ]; then
  "$scripts/lib/sysroot-fixups.sh" "$work" "$triplet"
fi

printf '%s' "$stamp_text" >"$work/.vv-root-stamp"
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
log "$name ready in $((SECONDS - start))s: $(du -sh "$dir" | cut -f1) at $dir"
echo "$dir"
