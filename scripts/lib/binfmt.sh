# shellcheck shell=bash
# Lets this machine run another architecture's programs, as a foreign root's maintainer
# scripts and the smoke tests need. Source it, then:
#
#   register_qemu ARCH     registers qemu-user-static for the Debian architecture ARCH with
#                          binfmt_misc (mounting it first), unless it is registered already.
#                          The registration opens the interpreter at once (flag F), so it
#                          works inside a chroot too. Needs root.

register_qemu() {
  local qemu
  qemu=$(arch_qemu "$1") || return 1
  local misc=/proc/sys/fs/binfmt_misc conf=/usr/lib/binfmt.d/qemu-$qemu.conf
  [ -e "$misc/qemu-$qemu" ] && return 0
  [ -f "$conf" ] || { echo " binfmt: no $conf: install qemu-user-static" >&2; return 1; }
  [ -e "$misc/register" ] || mount -t binfmt_misc binfmt_misc "$misc" || return 1
  cat "$conf" >"$misc/register"
}
