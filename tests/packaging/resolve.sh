#!/usr/bin/env bash
# Resolves each Pi package's Depends as apt on a freshly set up system of its release and
# architecture does: in a clean minimal root of that release and architecture (nothing of
# our build in it), with package lists fetched from Debian's archive now,
# `apt-get install --simulate ./the.deb`. A dependency that does not resolve fails with
# apt's own message. The root stays clean: apt works in an overlay of it.
#
#   tests/packaging/resolve.sh OUT [RELEASE-ARCH]...      default: every Pi target
set -euo pipefail

[ $# -ge 1 ] || { echo " usage: resolve.sh OUT [RELEASE-ARCH]..." >&2; exit 2; }
out=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/stage.sh"
source "$root/scripts/lib/targets.sh"
source "$root/scripts/lib/in-root.sh"
source "$root/tests/support/checks.sh"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(pi_targets)

work=$(mktemp -d)
mounted=()
cleanup() {
  local dir
  for dir in "${mounted[@]}"; do
    unmount_root "$dir"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# fresh_system RELEASE ARCH: sets $system to an overlay of the clean root with today's
# package lists.
fresh_system() {
  local clean dir=$work/$1-$2
  clean=$("$root/scripts/root.sh" clean "$1" "$2")
  overlay_root "$clean" "$dir"
  mounted+=("$dir")
  system=$dir/root
  run_logged "$dir/update.log" in_root "$system" -- apt-get update -q
}

# simulate_install SYSTEM DEB: apt's simulated installation of DEB, its output on failure.
simulate_install() {
  cp "$2" "$1/tmp/"
  in_root "$1" -- apt-get install --simulate -q --no-install-recommends "/tmp/$(basename "$2")"
}

for target in "${targets[@]}"; do
  release=$(target_release "$target")
  arch=$(target_arch "$target")
  deb=$(package_file "$out" "$target")
  echo "--- $(basename "$deb") in a clean $release $arch root"
  [ -f "$deb" ] || { check_failed "the $target package exists in $out"; continue; }
  fresh_system "$release" "$arch" || { check_failed "a clean $release $arch root with today's package lists"; continue; }
  check "apt resolves every Depends of $(basename "$deb") from Debian's $release archive" \
    simulate_install "$system" "$deb"
done

# The check above fails where it should: a package built against another release's libraries
# does not resolve.
bookworm_deb=$(package_file "$out" bookworm-armhf)
if printf '%s\n' "${targets[@]}" | grep -qx trixie-armhf && [ -f "$bookworm_deb" ]; then
  wrong_release() {
    local output
    if output=$(simulate_install "$work/trixie-armhf/root" "$bookworm_deb" 2>&1); then
      echo "apt would install it:"
      echo "$output"
      return 1
    fi
    grep -q 'Unmet dependencies' <<<"$output" || { echo "$output"; return 1; }
  }
  check "apt refuses the bookworm armhf package on trixie for its unmet dependencies" wrong_release
fi

checks_summary
