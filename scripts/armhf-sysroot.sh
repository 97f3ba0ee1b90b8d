#!/usr/bin/env bash
# Builds the armhf (Raspberry Pi OS 32-bit, bookworm) sysroot that the cross build links
# against and the armhf smoke test runs on, or reuses the cached one, and prints its path.
#
#   scripts/armhf-sysroot.sh [DIR]      default: /var/cache/vezevizevovar-sysroot/bookworm-armhf
#
# A separate tree, because the armhf -dev packages cannot be co-installed with the amd64
# ones. The packages are only extracted (no maintainer scripts under qemu), so the steps
# those scripts would take and that the build or the programs rely on are done here:
# a dpkg database for dpkg-shlibdeps, relative symlinks, the BLAS/LAPACK alternatives and
# the GLib/GDK caches. Needs root (mmdebstrap --mode=root).
set -euo pipefail

suite=bookworm
triplet=arm-linux-gnueabihf
# The -dev packages the build needs; librsvg2-common for the SVG icons GTK draws under qemu.
packages=(libc6-dev libstdc++-12-dev libgtkmm-3.0-dev libopencv-dev libx11-dev librsvg2-common)
dir=${1:-/var/cache/vezevizevovar-sysroot/$suite-armhf}

log() { echo " armhf-sysroot: [${SECONDS}s] $*" >&2; }

# The Debian mirrors this machine's apt uses for the suite, as apt itself reads its sources
# (either format), one line each; other archives on the machine are left out.
debian_sources() {
  # shellcheck disable=SC2016  # $(REPO_URI) and $(RELEASE) are apt's fields, not the shell's
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
    awk -v suite="$suite" '$1 ~ /\/debian(-security)?\/$/ && $2 ~ "^" suite { print "deb " $1 " " $2 " main" }' |
    sort -u
}

# Debian's own mirrors where apt has none for the suite (a machine of another distribution).
default_sources() {
  printf 'deb http://deb.debian.org/debian %s main\n' "$suite" "$suite-updates"
  printf 'deb http://deb.debian.org/debian-security %s main\n' "$suite-security"
}

sources=$(debian_sources)
if [ -z "$sources" ]; then
  sources=$(default_sources)
fi

# The cache is reused only while this script and the mirror list are unchanged.
stamp_text=$(printf '%s\n%s\n' "$(sha256sum "$0" | cut -d' ' -f1)" "$sources")
cache_is_current() {
  [ -f "$dir/.vv-sysroot-stamp" ] && [ "$(cat "$dir/.vv-sysroot-stamp")" = "$stamp_text" ]
}
if cache_is_current; then
  echo "$dir"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { log "building the sysroot needs root (mmdebstrap --mode=root)"; exit 1; }
for tool in mmdebstrap qemu-arm dpkg-deb glib-compile-schemas; do
  command -v "$tool" >/dev/null || { log "$tool is missing: run scripts/install-deps.sh --with-packaging"; exit 1; }
done

mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock -w 1800 9 || { log "another build of $dir holds the lock"; exit 1; }
# Someone else may have finished it while we waited.
if cache_is_current; then
  echo "$dir"
  exit 0
fi

work="$dir.new"
rm -rf "$work" "$work.status"
trap 'rm -rf "$work" "$work.status"' EXIT

log "extracting ${packages[*]} and their dependencies into $work"
include=$(IFS=,; echo "${packages[*]}")
printf '%s\n' "$sources" | mmdebstrap --quiet --mode=root --arch=armhf --variant=extract \
  --include="$include" --skip=cleanup/apt/cache "$suite" "$work" - >&2

archives="$work/var/cache/apt/archives"
admin="$work/var/lib/dpkg"

# dpkg-shlibdeps asks dpkg-query which package owns each library and reads that package's
# symbols file, so the sysroot gets a database that describes what was extracted. The file
# lists hold each package's regular files (from its md5sums, so no archive is unpacked a
# second time): dpkg-shlibdeps falls back from a library's symlink to the file it names.
log "writing the dpkg database"
mkdir -p "$admin/info" "$admin/updates" "$work.status"
echo 1 >"$admin/info/format"
: >"$admin/available"
# db_entries ADMIN STATUS_DIR DEB...: one status stanza per package into STATUS_DIR, and
# its info files.
db_entries() {
  local admin=$1 stanzas=$2 deb ctrl name f
  shift 2
  ctrl=$(mktemp -d)
  for deb in "$@"; do
    rm -rf "${ctrl:?}"/*
    dpkg-deb --control "$deb" "$ctrl"
    name=$(awk -v stanzas="$stanzas" '
      /^Package:/ { pkg = $2 } /^Architecture:/ { arch = $2 } /^Multi-Arch:/ { ma = $2 }
      { lines[++n] = $0 }
      END {
        name = ma == "same" ? pkg ":" arch : pkg
        file = stanzas "/" name
        for (i = 1; i <= n; i++) {
          print lines[i] > file
          if (lines[i] ~ /^Package:/) print "Status: install ok installed" > file
        }
        print "" > file
        print name
      }' "$ctrl/control")
    for f in shlibs symbols md5sums triggers; do
      if [ -f "$ctrl/$f" ]; then cp "$ctrl/$f" "$admin/info/$name.$f"; fi
    done
    if [ -f "$ctrl/md5sums" ]; then
      sed 's|^[0-9a-f]*  */*|/|' "$ctrl/md5sums" >"$admin/info/$name.list"
    else
      : >"$admin/info/$name.list"
    fi
  done
  rm -rf "$ctrl"
}
export -f db_entries
printf '%s\0' "$archives"/*.deb |
  xargs -0 -n 16 -P "$(nproc)" bash -c 'set -euo pipefail; db_entries "$@"' _ "$admin" "$work.status"
cat "$work.status"/* >"$admin/status"
rm -rf "$work.status" "$archives"/*.deb

# Absolute links would point into the build machine's own root; the linker and qemu -L
# follow them relative to the sysroot only if they are relative.
log "making absolute symlinks relative"
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -sm --relative-to="$(dirname "$link")" "$work$target")" "$link"
done < <(find "$work" -lname '/*' -print0)

# update-alternatives never ran: give the BLAS and LAPACK sonames their default providers.
libdir="$work/usr/lib/$triplet"
for provider in "$libdir"/blas/lib*.so* "$libdir"/lapack/lib*.so*; do
  [ -e "$provider" ] || continue
  name=$(basename "$provider")
  [ -e "$libdir/$name" ] || ln -s "$(basename "$(dirname "$provider")")/$name" "$libdir/$name"
done

# Caches the trigger scripts build; GTK under qemu-arm needs them to load its icons.
log "building the GLib schema and GDK pixbuf loader caches"
glib-compile-schemas "$work/usr/share/glib-2.0/schemas"
pixbuf_dir="usr/lib/$triplet/gdk-pixbuf-2.0"
# The loaders by the paths they have on the Pi, which is what the cache records.
mapfile -t loaders < <(cd "$work" && find "$pixbuf_dir/2.10.0/loaders" -name '*.so' -printf '/%p\n')
QEMU_LD_PREFIX="$work" qemu-arm "$work/$pixbuf_dir/gdk-pixbuf-query-loaders" "${loaders[@]}" \
  >"$work/$pixbuf_dir/2.10.0/loaders.cache"

printf '%s' "$stamp_text" >"$work/.vv-sysroot-stamp"
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
log "sysroot ready: $(du -sh "$dir" | cut -f1)"
echo "$dir"
