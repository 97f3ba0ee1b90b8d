#!/usr/bin/env bash
# Photographs the control panel's window under Xvfb, once on a 1280 x 720 screen and once
# on the Pi's 800 x 480 touch display, into docs/ for the README.
#
#   scripts/screenshot.sh BUILD_DIR
#
# BUILD_DIR is a built tree whose install was staged into BUILD_DIR/stage
# (DESTDIR=BUILD_DIR/stage cmake --install BUILD_DIR --prefix /usr). The panel runs from the
# stage on the emulated camera bus and video device. A build without the panel yet falls
# back to the Glade preview, which shows the same window from the Glade file alone.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 1 ] || { echo " usage: $0 BUILD_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
stage="$build/stage"
title="Halvern Vision Engineering: Lens control"

panel=()
if [ -e "$stage/usr/share/vezevizevovar/lenscontrol" ]; then
  preload="$build/tools/i2c_bus_emulator/libi2c_bus_emulator.so:$build/tools/video_device_emulator/libvideo_device_emulator.so"
  for lib in ${preload//:/ }; do
    [ -f "$lib" ] || { echo " missing $lib: build the emulators first" >&2; exit 1; }
  done
  panel=("$root/tools/run-installed.sh" --layer "$stage" --
         env LD_PRELOAD="$preload" /usr/share/vezevizevovar/lenscontrol)
  echo " photographing the staged lenscontrol"
else
  preview="$build/tests/glade/glade_preview"
  [ -x "$preview" ] || preview="$(find "$build" -name glade_preview -type f -perm -u+x -print -quit)"
  [ -n "$preview" ] || { echo " neither a staged lenscontrol nor glade_preview in $build" >&2; exit 1; }
  panel=("$preview" "$root/panel/gladeGui/window_main.glade")
  echo " no staged lenscontrol yet: photographing the Glade preview"
fi

xvfb_pid=""
panel_pid=""
workdir="$(mktemp -d)"
cleanup() {
  # The panel runs in a process group of its own, so this also ends the viewer it started.
  if [ -n "$panel_pid" ]; then kill -- "-$panel_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

free_display() {
  for n in $(seq 80 99); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return; }
  done
  echo " no free X display between :80 and :99" >&2
  return 1
}

# wait_for TRIES COMMAND...: retries COMMAND every 0.2 s.
wait_for() {
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

# shoot WIDTH HEIGHT OUT window|screen
shoot() {
  local width=$1 height=$2 out=$3 what=$4 display
  display=":$(free_display)"
  # -noreset: otherwise the server resets, pointer included, whenever its last client leaves.
  Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp -noreset >"$workdir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for 50 xdpyinfo -display "$display" || { echo " Xvfb $display did not start" >&2; exit 1; }
  # Keep the pointer in a corner, off the window, so no tooltip opens over the picture.
  DISPLAY="$display" xdotool mousemove "$((width - 1))" "$((height - 1))"

  # Without job control a background job leads no process group, so setsid needs no fork
  # and the panel's pid names its new group.
  (cd "$workdir" && DISPLAY="$display" NO_AT_BRIDGE=1 exec setsid "${panel[@]}") >"$workdir/panel.log" 2>&1 &
  panel_pid=$!
  local id=""
  find_window() { id="$(DISPLAY="$display" xdotool search --onlyvisible --name "^$title\$" | head -1)"; [ -n "$id" ]; }
  wait_for 100 find_window || { echo " the panel window did not appear on $display:" >&2; cat "$workdir/panel.log" >&2; exit 1; }
  find_window

  # No window manager here: do what one would on a small screen, and put the panel on top
  # of the viewer's window, which the real panel opens alongside and which maps a moment later.
  sleep 2
  local geometry win_w win_h
  geometry="$(DISPLAY="$display" xdotool getwindowgeometry --shell "$id")"
  win_w="$(sed -n 's/^WIDTH=//p' <<<"$geometry")"
  win_h="$(sed -n 's/^HEIGHT=//p' <<<"$geometry")"
  if [ "$win_w" -gt "$width" ] || [ "$win_h" -gt "$height" ]; then
    DISPLAY="$display" xdotool windowsize "$id" "$((win_w < width ? win_w : width))" "$((win_h < height ? win_h : height))"
    DISPLAY="$display" xdotool windowmove "$id" 0 0
  fi
  DISPLAY="$display" xdotool windowraise "$id"
  sleep 1
  if [ "$what" = screen ]; then
    # The panel alone on the display: the viewer's window would only clutter the picture.
    for other in $(DISPLAY="$display" xdotool search --onlyvisible --name "Image viewer"); do
      DISPLAY="$display" xdotool windowunmap "$other"
    done
    DISPLAY="$display" import -window root "$out"
  else
    DISPLAY="$display" import -window "$id" "$out"
  fi
  echo " $out: $(DISPLAY="$display" xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p') on a ${width}x${height} screen"

  kill -- "-$panel_pid" 2>/dev/null || true
  wait "$panel_pid" 2>/dev/null || true
  panel_pid=""
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

mkdir -p "$root/docs"
# The window alone for the README; the whole small display to show how it fits there.
shoot 1280 720 "$root/docs/lenscontrol.png" window
shoot 800 480 "$root/docs/lenscontrol-800x480.png" screen
