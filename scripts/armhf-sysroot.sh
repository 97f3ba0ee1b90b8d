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

# Debian mirrors this machine's apt is configured with, as one-line sources for the suite.
debian_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v suite="$suite" '
      function flush() {
        if (uris != "" && suites != "" && types ~ /(^| )deb( |$)/) {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
            if (u[i] ~ /\/debian(-security)?\/?$/ && s[j] ~ "^" suite)
              print "deb " u[i] " " s[j] " main"
        }
        uris = suites = types = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -e 's/\[[^]]*\]//' "$f" | awk -v suite="$suite" \
      '$1 == "deb" && $2 ~ /\/debian(-security)?\/?$/ && $3 ~ "^" suite { print "deb " $2 " " $3 " main" }'
  done
}

sources=$(debian_sources | sort -u)
if [ -z "$sources" ]; then
  sources="deb http://deb.debian.org/debian $suite main
deb http://deb.debian.org/debian-security $suite-security main"
fi

# The cache is reused only while this script and the mirror list are unchanged.
stamp_text=$(printf '%s\n%s\n' "$(sha256sum "$0" | cut -d' ' -f1)" "$sources")
if [ -f "$dir/.vv-sysroot-stamp" ] && [ "$(cat "$dir/.vv-sysroot-stamp")" = "$stamp_text" ]; then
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
if [ -f "$dir/.vv-sysroot-stamp" ] && [ "$(cat "$dir/.vv-sysroot-stamp")" = "$stamp_text" ]; then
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
QEMU_LD_PREFIX="$work" qemu-arm "$work/$pixbuf_dir/gdk-pixbuf-query-loaders" \
  $(cd "$work" && find "$pixbuf_dir/2.10.0/loaders" -name '*.so' -printf '/%p\n') \
  >"$work/$pixbuf_dir/2.10.0/loaders.cache"

printf '%s' "$stamp_text" >"$work/.vv-sysroot-stamp"
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
log "sysroot ready: $(du -sh "$dir" | cut -f1)"
echo "$dir"
