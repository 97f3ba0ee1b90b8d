# shellcheck shell=bash
# Debian's archive as this machine reaches it. Source it, then:
#
#   release_sources RELEASE     the one-line apt sources of RELEASE (main, updates, security)
#                               on the Debian mirrors this machine's apt uses, whatever release
#                               the machine runs; deb.debian.org where it has none
#   unreachable_source RELEASE  prints "URI (SUITE) cannot be reached: why" for the first of
#                               those sources whose InRelease cannot be fetched, and succeeds;
#                               fails when all answer

# The mirrors as apt itself reads its sources, in either format.
debian_mirrors() {
  # shellcheck disable=SC2016  # $(REPO_URI) is apt's field, not the shell's
  apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
    grep -E '/debian(-security)?/$' | sort -u
}

release_sources() {
  local uris uri
  uris=$(debian_mirrors)
  [ -n "$uris" ] || uris=$'http://deb.debian.org/debian/\nhttp://deb.debian.org/debian-security/'
  while read -r uri; do
    case "$uri" in
      */debian-security/) echo "deb $uri $1-security main" ;;
      *) echo "deb $uri $1 main"; echo "deb $uri $1-updates main" ;;
    esac
  done <<<"$uris"
}

unreachable_source() {
  local probe uri suite why
  probe=$(mktemp -d)
  while read -r _ uri suite _; do
    if ! why=$(/usr/lib/apt/apt-helper download-file "${uri%/}/dists/$suite/InRelease" "$probe/InRelease" 2>&1); then
      rm -rf "$probe"
      echo "$uri ($suite) cannot be reached: $(grep -m1 '^E:' <<<"$why" | sed 's/^E: //; s/ *\[IP:.*//')"
      return 0
    fi
  done < <(release_sources "$1")
  rm -rf "$probe"
  return 1
}
