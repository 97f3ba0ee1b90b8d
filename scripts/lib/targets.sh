# shellcheck shell=bash
# The Debian releases and architectures the packages are built for. Source it, then:
#
#   all_targets                  every target as RELEASE-ARCH, one a line, in build order
#   pi_targets                   the Raspberry Pi ones (armhf and arm64)
#   target_release TARGET        bookworm, trixie
#   target_arch TARGET           amd64, armhf, arm64
#   release_suffix RELEASE       the package version's suffix: +deb12, +deb13
#   release_gcc RELEASE          the major version of the release's default GCC
#   arch_triplet ARCH            the GNU triplet of the architecture
#   arch_qemu ARCH               the qemu-user name of a foreign architecture
#   project_version              the project's version, 1.0.0
#   package_version TARGET       the version of TARGET's package, 1.0.0+deb13
#   package_file OUT TARGET      the path of the package built for TARGET in OUT
#   package_depends DEB          the package names in DEB's Depends

# RELEASE  SUFFIX  GCC
release_table='bookworm +deb12 12
trixie +deb13 14'

# ARCH  TRIPLET  QEMU
arch_table='amd64 x86_64-linux-gnu -
armhf arm-linux-gnueabihf arm
arm64 aarch64-linux-gnu aarch64'

all_targets() {
  local release arch
  while read -r release _; do
    while read -r arch _; do
      echo "$release-$arch"
    done <<<"$arch_table"
  done <<<"$release_table"
}

pi_targets() { all_targets | grep -v -- '-amd64$'; }

target_release() { echo "${1%-*}"; }
target_arch() { echo "${1##*-}"; }

# table_column TABLE KEY COLUMN: the column of the row whose first column is KEY.
table_column() {
  local value
  value=$(awk -v key="$2" -v column="$3" '$1 == key { print $column }' <<<"$1")
  [ -n "$value" ] || { echo " targets: unknown release or architecture '$2'" >&2; return 1; }
  echo "$value"
}

release_suffix() { table_column "$release_table" "$1" 2; }
release_gcc() { table_column "$release_table" "$1" 3; }
arch_triplet() { table_column "$arch_table" "$1" 2; }
arch_qemu() { table_column "$arch_table" "$1" 3; }

# project_version: the version the top CMakeLists.txt gives the project.
project_version() {
  sed -n 's/^project(vezevizevovar VERSION \([0-9.]*\).*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt"
}

# package_version TARGET: the version of TARGET's package, e.g. 1.0.0+deb13.
package_version() { echo "$(project_version)$(release_suffix "$(target_release "$1")")"; }

# package_file OUT TARGET: the path of TARGET's package in OUT.
package_file() { echo "$1/vezevizevovar_$(package_version "$2")_$(target_arch "$2").deb"; }

# package_depends DEB: the names of the packages DEB depends on, one a line (the first of
# each set of alternatives).
package_depends() {
  dpkg-deb --field "$1" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | sed '/^$/d'
}
