#!/usr/bin/env bash
# Runs a command with a staged install tree seen at the product's fixed paths, without
# writing to the real /usr: in a private mount namespace, read-only overlays put each
# layer's usr/share and usr/lib on top of the system's.
#
#   tools/run-installed.sh [--layer DIR]... -- COMMAND [ARG]...
#
# Each DIR is a DESTDIR-style tree (DIR/usr/share/vezevizevovar/...). Later layers win.
# Root uses a plain mount namespace; other users get one inside a user namespace.
set -euo pipefail

layers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --layer) layers=("$2" "${layers[@]}"); shift 2 ;;
    --) shift; break ;;
    *) echo " run-installed: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] && [ ${#layers[@]} -gt 0 ] || { echo " usage: run-installed.sh --layer DIR [--layer DIR]... -- COMMAND..." >&2; exit 2; }

if [ -z "${VV_IN_NAMESPACE:-}" ]; then
  unshare_opts=(-m)
  [ "$(id -u)" -eq 0 ] || unshare_opts=(-r -m)
  args=()
  for l in "${layers[@]}"; do args=(--layer "$(cd "$l" && pwd)" "${args[@]}"); done
  exec env VV_IN_NAMESPACE=1 unshare "${unshare_opts[@]}" --propagation private "$0" "${args[@]}" -- "$@"
fi
unset VV_IN_NAMESPACE

for sub in share lib bin; do
  lower=""
  for l in "${layers[@]}"; do
    [ -d "$l/usr/$sub" ] && lower="${lower}$l/usr/$sub:"
  done
  [ -n "$lower" ] || continue
  mount -t overlay overlay -o "lowerdir=${lower}/usr/$sub" "/usr/$sub"
done
exec "$@"
