#!/usr/bin/env bash
# Finishes a sysroot whose packages mmdebstrap only extracted (no maintainer scripts ran),
# doing what those scripts would have done and the cross build relies on: a dpkg database
# for dpkg-shlibdeps, relative symlinks, and the BLAS/LAPACK alternatives.
#
#   scripts/lib/sysroot-fixups.sh DIR TRIPLET      (called by scripts/root.sh)
set -euo pipefail

work=$1 triplet=$2
archives="$work/var/cache/apt/archives"
admin="$work/var/lib/dpkg"

# dpkg-shlibdeps asks dpkg-query which package owns each library and reads that package's
# symbols file, so the sysroot gets a database that describes what was extracted. The file
# lists hold each package's regular files (from its md5sums, so no archive is unpacked a
# second time): dpkg-shlibdeps falls back from a library's symlink to the file it names.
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

# Absolute links would point into the build machine's own root; the linker follows them
# relative to the sysroot only if they are relative.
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
