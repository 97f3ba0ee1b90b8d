# shellcheck shell=bash
# The roots that the package tests install a package into: a clean root of the package's
# release and architecture with the package's Depends already in it, made once by
# scripts/root.sh and cached, so that apt in the test adds only the package. Source it after
# scripts/lib/targets.sh, then:
#
#   smoke_root TARGET OUT     prints the smoke test's root for TARGET's package in OUT
#   labwc_root OUT            prints the labwc session's: the trixie amd64 package's Depends
#                             with the compositor, Xwayland and the tools that drive it

test_roots_tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

smoke_root() { # TARGET OUT
  local depends
  mapfile -t depends < <(package_depends "$(package_file "$2" "$1")")
  "$test_roots_tree/scripts/root.sh" installed "$(target_release "$1")" "$(target_arch "$1")" "${depends[@]}"
}

labwc_root() { # OUT
  local depends
  mapfile -t depends < <(package_depends "$(package_file "$1" trixie-amd64)")
  "$test_roots_tree/scripts/root.sh" installed trixie amd64 "${depends[@]}" labwc xwayland grim xdotool
}
