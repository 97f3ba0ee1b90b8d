#!/usr/bin/env bash
# Resolves each package's Depends as apt on a freshly set up system of its release and
# architecture does: this machine's apt, told that it runs that architecture, with nothing
# installed and the package lists of Debian's archive of that release fetched now, simulates
# `apt-get install ./the.deb`. A dependency that does not resolve fails with apt's own
# message. No root of the target is needed, so every target is resolved in seconds; the lists
# are kept in $VV_ROOTS_CACHE/apt-RELEASE-ARCH, which later runs update.
#
#   tests/packaging/resolve.sh OUT [RELEASE-ARCH]...      default: every target
set -euo pipefail

[ $# -ge 1 ] || { echo " usage: resolve.sh OUT [RELEASE-ARCH]..." >&2; exit 2; }
out=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/targets.sh"
source "$root/scripts/lib/archive.sh"
source "$root/tests/support/checks.sh"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(all_targets)
cache=${VV_ROOTS_CACHE:-/var/cache/vezevizevovar-roots}

# apt_state RELEASE ARCH: writes $cache/apt-RELEASE-ARCH/apt.conf, an apt configuration whose
# system is an empty RELEASE ARCH machine, and updates its package lists; on failure prints
# one line.
apt_state() {
  local state=$cache/apt-$1-$2 why reason lock
  mkdir -p "$state/etc/apt/apt.conf.d" "$state/etc/apt/preferences.d" "$state/etc/apt/sources.list.d" \
    "$state/lists/partial" "$state/cache/archives/partial" "$state/log"
  release_sources "$1" | sed 's|^deb |deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] |' \
    >"$state/etc/apt/sources.list"
  : >"$state/status"
  cat >"$state/apt.conf" <<CONF
Dir::Etc "$state/etc/apt";
Dir::State "$state";
Dir::State::Lists "$state/lists";
Dir::State::status "$state/status";
Dir::Cache "$state/cache";
Dir::Log "$state/log";
APT::Architecture "$2";
APT::Architectures { "$2"; };
APT::Get::List-Cleanup "true";
Acquire::Languages "none";
CONF
  exec {lock}>"$state.lock"
  flock "$lock"
  if ! why=$(APT_CONFIG=$state/apt.conf apt-get update -q --error-on=any 2>&1); then
    if reason=$(unreachable_source "$1"); then
      echo "Debian's $1 archive: $reason"
    else
      echo "apt cannot read Debian's $1 archive for $2: $(grep -m1 '^[EW]: ' <<<"$why")"
    fi
    return 1
  fi
}

# simulate_install DEB: apt's simulated installation of DEB, its output on failure.
simulate_install() {
  APT_CONFIG=$apt_config apt-get install --simulate -q --no-install-recommends "$1"
}

declare -A configs=()
for target in "${targets[@]}"; do
  release=$(target_release "$target")
  arch=$(target_arch "$target")
  deb=$(package_file "$out" "$target")
  echo "--- $(basename "$deb") on an empty $release $arch system"
  [ -f "$deb" ] || { check_failed "the $target package exists in $out"; continue; }
  if ! why=$(apt_state "$release" "$arch"); then
    check_failed "apt reads Debian's $release archive for $arch" "$why"
    continue
  fi
  apt_config=$cache/apt-$release-$arch/apt.conf
  configs[$target]=$apt_config
  check "apt resolves every Depends of $(basename "$deb") from Debian's $release archive" simulate_install "$deb"
done

# The check above fails where it should: a package built against another release's libraries
# does not resolve.
bookworm_deb=$(package_file "$out" bookworm-armhf)
if [ -n "${configs[trixie-armhf]:-}" ] && [ -f "$bookworm_deb" ]; then
  wrong_release() {
    local output
    apt_config=${configs[trixie-armhf]}
    if output=$(simulate_install "$bookworm_deb" 2>&1); then
      echo "apt would install it:"
      echo "$output"
      return 1
    fi
    grep -qi 'unmet dependencies' <<<"$output" || { echo "$output"; return 1; }
  }
  check "apt refuses the bookworm armhf package on trixie for its unmet dependencies" wrong_release
fi

checks_summary
