# shellcheck shell=bash
# Runs commands inside a root made by scripts/root.sh. Source it, then:
#
#   in_root ROOT [--bind DIR]... -- COMMAND...
#       runs COMMAND chrooted in ROOT, in a mount namespace of its own with /proc, /sys, /dev,
#       this machine's name servers, and each DIR at its own path, so that paths mean the same
#       inside and out. Needs root.
#   overlay_root LOWER DIR
#       mounts at DIR/root a writable view of the root LOWER whose changes go to DIR, so that
#       a cached root stays as it was; unmount_root DIR takes it away.

in_root() {
  local root=$1
  shift
  local binds=()
  while [ "$1" = --bind ]; do
    binds+=("$2")
    shift 2
  done
  [ "$1" = -- ] && shift
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --mount --propagation private bash -euc '
    root=$1 count=$2
    shift 2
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
    exec chroot "$root" "$@"' _ "$root" "${#binds[@]}" "${binds[@]}" "$@"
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
