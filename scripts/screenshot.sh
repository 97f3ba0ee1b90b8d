#!/usr/bin/env bash
# Photographs the product under Xvfb into docs/ for the README: the control panel's window on a
# 1280 x 720 screen, the Pi's 800 x 480 touch display with the panel on it, and the panel beside
# the viewer after the operator has zoomed in and switched Mirror on.
#
#   scripts/screenshot.sh BUILD_DIR
#
# BUILD_DIR is a built tree with the tests (for the operator module) whose install was staged
# into BUILD_DIR/stage (DESTDIR=BUILD_DIR/stage cmake --install BUILD_DIR --prefix /usr). The
# programs run from the stage on the emulated bus, camera module and video device.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 1 ] || { echo " usage: $0 BUILD_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
stage="$build/stage"
readonly panel_title="Halvern Vision Engineering: Lens control"
readonly viewer_title="Halvern Vision Engineering: Image viewer"

emulators=("$build/tools/i2c_bus_emulator/libi2c_bus_emulator.so"
           "$build/tools/video_device_emulator/libvideo_device_emulator.so")
operator_module="$build/tests/panel/libpanel_operator_module.so"
for file in "${emulators[@]}" "$operator_module" "$stage/usr/share/vezevizevovar/lenscontrol"; do
  [ -e "$file" ] || { echo " missing $file: build BUILD_DIR with its tests and stage it first" >&2; exit 1; }
done

source "$root/scripts/lib/x-server.sh"
source "$root/tests/support/checks.sh"
workdir="$(mktemp -d)"
panel_pid=""
stop_panel() {
  # The panel runs in a process group of its own, so this also ends the viewer it started.
  if [ -n "$panel_pid" ]; then
    kill -- "-$panel_pid" 2>/dev/null || true
    wait "$panel_pid" 2>/dev/null || true
    panel_pid=""
  fi
}
trap 'stop_panel; stop_x_server; rm -rf "$workdir"' EXIT

window_id() { xdotool search --onlyvisible --name "^$1\$" | head -1; }
has_window() { [ -n "$(window_id "$1")" ]; }

# start_panel STEPS: the staged panel (which starts the viewer), the operator playing STEPS.
start_panel() {
  (cd "$workdir" && NO_AT_BRIDGE=1 exec setsid "$root/tools/run-installed.sh" --layer "$stage" -- \
     env LD_PRELOAD="$(IFS=:; echo "${emulators[*]}")" CAMERA_MODULE_STATE="$workdir/camera-module" \
     GTK_MODULES="$operator_module" VV_OPERATOR_STEPS="$1" \
     /usr/share/vezevizevovar/lenscontrol) >"$workdir/panel.log" 2>&1 &
  panel_pid=$!
  wait_for 20 has_window "$panel_title" ||
    { echo " the panel window did not appear:" >&2; cat "$workdir/panel.log" >&2; exit 1; }
}

# A screen with the panel alone: the viewer's window, which opens too, only clutters it.
# panel_alone WIDTH HEIGHT OUT window|screen
panel_alone() {
  local width=$1 height=$2 out=$3 what=$4 id geometry win_w win_h
  start_x_server "${width}x${height}"
  # Keep the pointer in a corner, off the window, so no tooltip opens over the picture.
  xdotool mousemove "$((width - 1))" "$((height - 1))"
  : > "$workdir/no-steps"
  start_panel "$workdir/no-steps"
  id="$(window_id "$panel_title")"
  # No window manager here: do what one would on a small screen and fit the panel to it.
  geometry="$(xdotool getwindowgeometry --shell "$id")"
  win_w="$(sed -n 's/^WIDTH=//p' <<<"$geometry")"
  win_h="$(sed -n 's/^HEIGHT=//p' <<<"$geometry")"
  if [ "$win_w" -gt "$width" ] || [ "$win_h" -gt "$height" ]; then
    xdotool windowsize "$id" "$((win_w < width ? win_w : width))" "$((win_h < height ? win_h : height))"
    xdotool windowmove "$id" 0 0
  fi
  wait_for 10 has_window "$viewer_title" || true
  for other in $(xdotool search --onlyvisible --name "^$viewer_title\$"); do
    xdotool windowunmap "$other"
  done
  sleep 1
  if [ "$what" = screen ]; then import -window root "$out"; else import -window "$id" "$out"; fi
  echo " $out: $(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p') on a ${width}x${height} screen"
  stop_panel
  stop_x_server
}

# The panel at the left, the viewer beside it, after the operator has driven the zoom to a
# position (about 1.4x) and switched Mirror on. panel_and_viewer OUT
panel_and_viewer() {
  local out=$1 panel viewer
  start_x_server 2400x780
  xdotool mousemove 2399 779
  cat > "$workdir/steps" <<'STEPS'
choose comboboxtxt_zoom_mode 2
slide scrb_zoom_pos 1500
click btn_go_to_pos
tick chbtn_mirror_mode 1
STEPS
  start_panel "$workdir/steps"
  wait_for 20 has_window "$viewer_title" ||
    { echo " the viewer window did not appear:" >&2; cat "$workdir/panel.log" >&2; exit 1; }
  panel="$(window_id "$panel_title")"
  viewer="$(window_id "$viewer_title")"
  xdotool windowmove "$panel" 0 0 windowmove "$viewer" 820 0
  # Go-to-position travels at top speed: the whole range in about 4 s.
  sleep 6
  import -window root "$out"
  echo " $out: the panel and the viewer, zoomed in and mirrored"
  stop_panel
  stop_x_server
}

mkdir -p "$root/docs"
panel_alone 1280 720 "$root/docs/lenscontrol.png" window
panel_alone 800 480 "$root/docs/lenscontrol-800x480.png" screen
panel_and_viewer "$root/docs/panel-and-viewer.png"
