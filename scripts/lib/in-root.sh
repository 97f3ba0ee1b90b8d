# shellcheck shell=bash
# Runs commands inside a root made by scripts/root.sh. Source it, then:
#
#   in_root ROOT [--bind DIR]... -- COMMAND...
#       runs COMMAND chrooted in ROOT, in a mount namespace of its own with /proc, /sys, /dev,
#       this machine's name servers, and each DIR at its own path, so that paths mean the same
#       inside and out. Needs root.
#   beside_root ROOT [--bind DIR]... -- COMMAND...
#       the same mounts, but COMMAND runs on this machine, not chrooted: for this machine's
#       apt working on the root, which runs the root's own dpkg inside it.
#   overlay_root LOWER DIR
#       mounts at DIR/root a writable view of the root LOWER whose changes go to DIR, so that
#       a cached root stays as it was; unmount_root DIR takes it away.

in_root() { root_namespace chroot "$@"; }
beside_root() { root_namespace beside "$@"; }

root_namespace() { # chroot|beside ROOT [--bind DIR]... -- COMMAND...
  local how=$1 root=$2
  shift 2
  local binds=()
  while [ "$1" = --bind ]; do
    binds+=("$2")
    shift 2
  done
  [ "$1" = -- ] && shift
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --mount --propagation private bash -euc '
    how=$1 root=$2 count=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    if [ ! -L "$root/etc/resolv.conf" ]; then
      [ -e "$root/etc/resolv.conf" ] || : >"$root/etc/resolv.conf"
      mount --bind /etc/resolv.conf "$root/etc/resolv.conf"
    fi
    for ((i = 0; i < count; i++)); do
      mkdir -p "$root$1"
      mount --bind "$1" "$root$1"
      shift
    done
    if [ "$how" = chroot ]; then
      exec chroot "$root" "$@"
    fi
    exec "$@"' _ "$how" "$root" "${#binds[@]}" "${binds[@]}" "$@"
}

overlay_root() {
  local lower=$1 dir=$2
  mkdir -p "$dir/upper" "$dir/work" "$dir/root"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
}

unmount_root() {
  # Lazily: a process of the root that outlived its test must not keep the overlay mounted.
  umount -R -l "$1/root" 2>/dev/null || true
}
