#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh left in OUT, one for each release and
# architecture: what they contain and where, that their version names the release, that
# their Depends were computed against that release's libraries, and that lintian finds no
# error in them.
#
#   tests/packaging/check-packages.sh OUT [RELEASE-ARCH]...     default: every target
set -euo pipefail

[ $# -ge 1 ] || { echo " usage: check-packages.sh OUT [RELEASE-ARCH]..." >&2; exit 2; }
out=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/../.." && pwd)

source "$root/scripts/lib/targets.sh"
source "$root/tests/support/checks.sh"
version=$(project_version)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(all_targets)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The words `file` uses for each architecture's ELF machine.
declare -A machine=([amd64]="x86-64" [armhf]="ARM, EABI5" [arm64]="ARM aarch64")

is_elf_for() { # FILE ARCH
  local description
  description=$(file -b "$1")
  case "$description" in
    ELF*"${machine[$2]}"*) ;;
    *) echo "$1 is not an ELF file for $2: $description"; return 1 ;;
  esac
}

programs_are_binaries_of_the_architecture() { # TREE ARCH
  local f
  for f in "$1"/usr/lib/vezevizevovar/lenscontrol "$1"/usr/lib/vezevizevovar/Orvix; do
    if [ ! -f "$f" ] || [ ! -x "$f" ]; then
      echo "${f#"$1"} is missing or not executable"
      return 1
    fi
    is_elf_for "$f" "$2" || return 1
  done
}

fixed_paths_link_to_the_programs() { # TREE
  local link expected
  while read -r link expected; do
    [ -L "$1$link" ] || { echo "$link is not a symlink"; return 1; }
    [ "$(readlink "$1$link")" = "$expected" ] ||
      { echo "$link points to $(readlink "$1$link"), not to $expected"; return 1; }
    [ -f "$1$link" ] || { echo "$link does not resolve inside the package"; return 1; }
  done <<'EOF'
/usr/share/vezevizevovar/lenscontrol ../../lib/vezevizevovar/lenscontrol
/usr/share/vezevizevovar/viewer/Orvix ../../../lib/vezevizevovar/Orvix
/usr/bin/lenscontrol ../share/vezevizevovar/lenscontrol
/usr/bin/Orvix ../share/vezevizevovar/viewer/Orvix
EOF
}

# lensctl is for Pis without a desktop: it must not pull in the toolkit or OpenCV.
lensctl_is_a_plain_binary_of_the_architecture() { # TREE ARCH
  local f=$1/usr/bin/lensctl needed
  if [ ! -f "$f" ] || [ -L "$f" ] || [ ! -x "$f" ]; then
    echo "/usr/bin/lensctl is missing or not an executable file"
    return 1
  fi
  is_elf_for "$f" "$2" || return 1
  needed=$(LC_ALL=C readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  case "$needed" in
    *gtk* | *opencv* | *glib*) echo "lensctl links more than the C and C++ libraries: ${needed//$'\n'/ }"; return 1 ;;
  esac
}

lensctl_completion_is_bash() { # TREE
  local f=$1/usr/share/bash-completion/completions/lensctl
  [ -f "$f" ] || { echo "no completion file at /usr/share/bash-completion/completions/lensctl"; return 1; }
  bash -n "$f" && grep -q 'complete -F _lensctl lensctl' "$f"
}

# The names the toolkit's and OpenCV's libraries have in each release: a package built
# against another release's libraries names packages its system does not have.
# The camera service adds Boost's option parser, TurboJPEG and libcrypt.
declare -A release_libraries=(
  [bookworm]="libc6 libgtkmm-3.0-1v5 libopencv-core406 libopencv-highgui406 libopencv-videoio406
              libboost-program-options1.74.0 libturbojpeg0 libcrypt1"
  [trixie]="libc6 libgtkmm-3.0-1t64 libopencv-core410 libopencv-highgui410 libopencv-videoio410
            libboost-program-options1.83.0 libturbojpeg0 libcrypt1"
)
depends_names_the_release_libraries() { # DEB RELEASE
  local depends lib
  depends=$(package_depends "$1")
  [ -n "$depends" ] || { echo "Depends is empty: dpkg-shlibdeps did not run or found nothing"; return 1; }
  for lib in ${release_libraries[$2]}; do
    grep -qx -- "$lib" <<<"$depends" || { echo "Depends lacks $lib: ${depends//$'\n'/, }"; return 1; }
  done
}

# The camera service: its program, its manual page, its units where the release's systemd
# looks for them (trixie's under /usr), and its config and users files as conffiles, the
# users file readable by root alone.
declare -A unit_dir=([bookworm]=/lib/systemd/system [trixie]=/usr/lib/systemd/system)
lensd_is_packaged_for_the_release() { # DEB TREE ARCH RELEASE
  local tree=$2 unit conffiles mode messages
  [ -f "$tree/usr/bin/lensd" ] && [ -x "$tree/usr/bin/lensd" ] || { echo "/usr/bin/lensd is missing or not executable"; return 1; }
  is_elf_for "$tree/usr/bin/lensd" "$3" || return 1
  [ -f "$tree/usr/share/man/man8/lensd.8.gz" ] || { echo "no manual page lensd.8.gz"; return 1; }
  messages=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tree/usr/share/man/man8/lensd.8.gz" 2>&1 >/dev/null)
  [ -z "$messages" ] || { echo "lensd(8): $messages"; return 1; }
  for unit in lensd.service lensd@.service; do
    [ -f "$tree${unit_dir[$4]}/$unit" ] || { echo "no $unit in ${unit_dir[$4]}: $(cd "$tree" && find . -name "$unit")"; return 1; }
  done
  conffiles=$(dpkg-deb --ctrl-tarfile "$1" | tar -xO ./conffiles 2>/dev/null || true)
  [ "$(sort <<<"$conffiles")" = $'/etc/lensd/lensd.conf\n/etc/lensd/users' ] ||
    { echo "conffiles are '${conffiles//$'\n'/ }', not /etc/lensd/lensd.conf and /etc/lensd/users"; return 1; }
  mode=$(dpkg-deb -c "$1" | awk '$6 == "./etc/lensd/users" { print $1, $2 }')
  [ "$mode" = "-rw------- root/root" ] || { echo "/etc/lensd/users is '$mode', not -rw------- root/root"; return 1; }
}

control_fields_match() { # DEB ARCH VERSION
  local field expected actual
  while read -r field expected; do
    actual=$(dpkg-deb --field "$1" "$field")
    [ "$actual" = "$expected" ] || { echo "$field is '$actual', expected '$expected'"; return 1; }
  done <<EOF
Package vezevizevovar
Version $3
Architecture $2
EOF
}

desktop_entry_starts_the_panel_with_its_icon() { # TREE
  local entry=$1/usr/share/applications/vezevizevovar.desktop
  [ -f "$entry" ] || { echo "no desktop entry at /usr/share/applications/vezevizevovar.desktop"; return 1; }
  grep -qx 'Type=Application' "$entry" || { echo "the entry is not of Type=Application"; return 1; }
  grep -qx 'Exec=/usr/share/vezevizevovar/lenscontrol' "$entry" ||
    { echo "the entry does not start /usr/share/vezevizevovar/lenscontrol"; return 1; }
  local icon
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -n "$icon" ] || { echo "the entry names no icon"; return 1; }
  [ -f "$1/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    { echo "icon '$icon' is not in the package under /usr/share/icons/hicolor/scalable/apps"; return 1; }
}

manual_pages_render_without_warnings() { # TREE
  local page messages
  for page in lenscontrol Orvix lensctl; do
    [ -f "$1/usr/share/man/man1/$page.1.gz" ] || { echo "no manual page $page.1.gz"; return 1; }
    messages=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$messages" ] || { echo "$page(1): $messages"; return 1; }
  done
}

changelog_and_copyright_are_debian_files() { # TREE VERSION
  local doc=$1/usr/share/doc/vezevizevovar
  [ -f "$doc/copyright" ] || { echo "no copyright file"; return 1; }
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
    { echo "the copyright file is not in the machine-readable format"; return 1; }
  [ -f "$doc/changelog.gz" ] || { echo "no changelog.gz"; return 1; }
  local logged
  logged=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)
  [ "$logged" = "$2" ] || { echo "the changelog's latest version is $logged, not $2"; return 1; }
}

emulators_are_libraries_of_the_architecture() { # TREE ARCH
  local lib
  for lib in libi2c_bus_emulator.so libvideo_device_emulator.so; do
    [ -f "$1/usr/lib/vezevizevovar/emulator/$lib" ] || { echo "no $lib under /usr/lib/vezevizevovar/emulator"; return 1; }
    is_elf_for "$1/usr/lib/vezevizevovar/emulator/$lib" "$2" || return 1
  done
}

lintian_finds_no_error() { # DEB
  lintian --fail-on error --display-level '>=warning' "$1"
}

for target in "${targets[@]}"; do
  release=$(target_release "$target")
  arch=$(target_arch "$target")
  deb=$(package_file "$out" "$target")
  package_version=$(package_version "$target")
  echo "--- $(basename "$deb")"
  if [ ! -f "$deb" ]; then
    check_failed "the $target package exists in $out"
    continue
  fi
  tree=$work/$target
  dpkg-deb -x "$deb" "$tree"
  check "the $target package is vezevizevovar $package_version for $arch" control_fields_match "$deb" "$arch" "$package_version"
  check "the $target package depends on $release's GTK and OpenCV libraries" depends_names_the_release_libraries "$deb" "$release"
  check "the $target package has both programs as $arch binaries in /usr/lib/vezevizevovar" programs_are_binaries_of_the_architecture "$tree" "$arch"
  check "the $target package puts the programs at their fixed paths and in /usr/bin as relative links" fixed_paths_link_to_the_programs "$tree"
  check "the $target package has lensctl in /usr/bin, linked only to the C and C++ libraries" lensctl_is_a_plain_binary_of_the_architecture "$tree" "$arch"
  check "the $target package has lensctl's bash completion" lensctl_completion_is_bash "$tree"
  check "the $target package has the window file" test -f "$tree/usr/share/vezevizevovar/gladeGui/window_main.glade"
  check "the $target package has a desktop entry that starts the panel, with its icon" desktop_entry_starts_the_panel_with_its_icon "$tree"
  check "the $target package has manual pages for the three programs that render cleanly" manual_pages_render_without_warnings "$tree"
  check "the $target package has a Debian copyright file and a changelog that opens with $package_version" changelog_and_copyright_are_debian_files "$tree" "$package_version"
  check "the $target package carries the emulated bus and camera built for $arch" emulators_are_libraries_of_the_architecture "$tree" "$arch"
  check "the $target package has lensd, its manual page, its units in ${unit_dir[$release]} and its conffiles" \
    lensd_is_packaged_for_the_release "$deb" "$tree" "$arch" "$release"
  check "lintian finds no error in the $target package" lintian_finds_no_error "$deb"
done

# The trixie build must sort above the bookworm build, so that a Pi upgraded to trixie
# takes it.
newer_release_sorts_higher() {
  local bookworm trixie
  bookworm=$(package_version bookworm-armhf)
  trixie=$(package_version trixie-armhf)
  dpkg --compare-versions "$trixie" gt "$bookworm" || { echo "$trixie does not sort above $bookworm"; return 1; }
  dpkg --compare-versions "$bookworm" gt "$version" || { echo "$bookworm does not sort above the plain $version"; return 1; }
}
check "the trixie build's version sorts above the bookworm build's" newer_release_sorts_higher

checks_summary
