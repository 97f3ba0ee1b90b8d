# shellcheck shell=bash
# How a target's package is configured, for package.sh and for the test command's plain build,
# which is the tree the package for this machine's own target is made from. Source it after
# targets.sh, then:
#
#   package_cmake_args TARGET [COMMAND...]
#       the CMake arguments, one a line, that configure a tree for TARGET's package: the
#       release's naming, and Debian's build type and flags from the dpkg-buildflags that
#       COMMAND runs it with (a build root's; this machine's when there is none)
#   this_target
#       this machine's own target, e.g. bookworm-amd64

this_target() {
  echo "$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)-$(dpkg --print-architecture)"
}

# Debian's hardening and optimisation flags for the architecture, from the release's own
# dpkg-buildflags (trixie's add the 64-bit time flags on armhf), from the source tree so that
# its paths map to "."; the build type adds none. The package ships its programs stripped,
# with no debug package, so the debug information that -g makes (a third of the compile) is
# left out, in the way dpkg-buildflags offers a package's maintainer.
package_cmake_args() {
  local target=$1 release arch suffix source
  local runner=("${@:2}")
  release=$(target_release "$target")
  arch=$(target_arch "$target")
  suffix=$(release_suffix "$release") || return 1
  source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local name value
  declare -A flag=()
  for name in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
    # shellcheck disable=SC2016  # expanded by the inner shell
    value=$("${runner[@]}" env DEB_HOST_ARCH="$arch" DEB_BUILD_MAINT_OPTIONS=hardening=+all \
      DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g \
      sh -c 'cd "$0" && exec dpkg-buildflags --get "$1"' "$source" "$name") || return 1
    flag[$name]=$value
  done
  printf '%s\n' -DCMAKE_BUILD_TYPE=None \
    "-DCMAKE_C_FLAGS=${flag[CFLAGS]} ${flag[CPPFLAGS]}" "-DCMAKE_CXX_FLAGS=${flag[CXXFLAGS]} ${flag[CPPFLAGS]}" \
    "-DCMAKE_EXE_LINKER_FLAGS=${flag[LDFLAGS]}" "-DCMAKE_SHARED_LINKER_FLAGS=${flag[LDFLAGS]}" \
    "-DVV_DEB_RELEASE=$release" "-DVV_DEB_VERSION_SUFFIX=$suffix"
}
