#!/usr/bin/env bash
# Prints what an X display holds, for a failed wait to say what it did see: each top-level
# window, bottom to top, with its map state, geometry, name and class, then the window that
# has the keyboard focus. A window that goes while it is read is left out.
#
#   describe-display.sh [DISPLAY]     (the environment's DISPLAY unless given)
set -uo pipefail
export DISPLAY=${1:-${DISPLAY:-}}
unset LD_PRELOAD

tree=$(xwininfo -root -children 2>&1) || { echo "display $DISPLAY cannot be read: $tree"; exit 0; }
echo "windows on display $DISPLAY, bottom to top:"
found=0
while read -r id rest; do
  state=$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Map State: *//p')
  [ -n "$state" ] || continue
  found=1
  # rest: "name": ("instance" "class")  WxH+X+Y  +X+Y
  geometry=$(awk '{print $(NF-1)}' <<<"$rest")
  printf '  %-10s %-12s %-14s %s\n' "$id" "$state" "$geometry" "${rest%  *  *}"
done < <(sed -n 's/^ *\(0x[0-9a-f]*\) \(.*\)$/\1 \2/p' <<<"$tree")
[ "$found" -eq 1 ] || echo "  (none)"
focus=$(xdotool getwindowfocus -f 2>/dev/null || echo unknown)
case $focus in
  0) focus="none" ;;
  1) focus="whichever window is under the pointer" ;;
  *) focus=$(printf '0x%x' "$focus" 2>/dev/null || echo "$focus") ;;
esac
echo "keyboard focus: $focus"
