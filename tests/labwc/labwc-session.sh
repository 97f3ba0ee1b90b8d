#!/usr/bin/env bash
# Both programs of the trixie amd64 package on the Raspberry Pi's desktop: labwc, the wlroots
# compositor of Raspberry Pi OS, run headless (wlroots' headless backend and software
# renderer) with Xwayland, as the Pi's session runs it, in a trixie root where apt installed
# the package. The panel is a Wayland client, played from inside by the operator module
# (tests/panel/operator_module.c); the viewer it starts runs through Xwayland on the emulated
# camera. The compositor's behaviour does not depend on the processor, so amd64 stands in for
# the Pi's architectures.
#
#   tests/labwc/labwc-session.sh OUT
#
# - the panel comes up as a Wayland client of labwc, shows on its output, its zoom-in click
#   reaches the emulated bus, and it closes with status 0;
# - the viewer it started shows its window through Xwayland; Shift+S writes a snapshot with
#   a readable frame code; Esc ends it.
# Screenshots of the session (grim) are left in OUT/labwc/. Needs root.
set -euo pipefail

[ $# -eq 1 ] || { echo " usage: labwc-session.sh OUT" >&2; exit 2; }
out=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/stage.sh"
source "$root/scripts/lib/targets.sh"
source "$root/scripts/lib/in-root.sh"
source "$root/tests/support/checks.sh"
source "$root/tests/packaging/test-roots.sh"
target=trixie-amd64
deb=$(package_file "$out" "$target")
[ -f "$deb" ] || { echo " labwc-session: no $deb; build it with scripts/package.sh" >&2; exit 2; }

viewer_title="Halvern Vision Engineering: Image viewer"
emulators=/usr/lib/vezevizevovar/emulator
work=$(mktemp -d)
run=$work/run
shots=$out/labwc
rm -rf "$shots"
mkdir -p "$shots" "$run"
mkdir -m 700 "$run/runtime"

session_pid=""
cleanup() {
  [ -z "$session_pid" ] || kill "$session_pid" 2>/dev/null || true
  [ -z "${viewer_pid:-}" ] || kill "$viewer_pid" 2>/dev/null || true
  [ -z "$session_pid" ] || wait "$session_pid" 2>/dev/null || true
  unmount_root "$work/overlay"
  rm -rf "$work"
}
trap cleanup EXIT

# The operator module is built against trixie's GTK, in the trixie build root; the frame
# code reader runs here.
build_root=$("$root/scripts/root.sh" build trixie)
# shellcheck disable=SC2016  # expanded by the root's shell
run_logged "$work/module.log" in_root "$build_root" --bind "$root" --bind "$run" -- sh -c \
  'gcc -shared -fPIC -O2 -Wall -o "$1" "$2" $(pkg-config --cflags --libs gtk+-3.0)' _ \
  "$run/operator_module.so" "$root/tests/panel/operator_module.c"
host_tools=${VV_PKG_BUILD_DIR:-$root/build/pkg}/host-tools
run_logged "$work/tools.log" cmake -S "$root/tests/packaging/frame_code_reader" -B "$host_tools/frame-code"
run_logged "$work/tools.log" cmake --build "$host_tools/frame-code"
read_frame_code=$host_tools/frame-code/read_frame_code

echo "--- $(basename "$deb") on labwc with Xwayland, in a trixie amd64 root"
session_root=$(labwc_root "$out")
overlay_root "$session_root" "$work/overlay"
system=$work/overlay/root
cp "$deb" "$system/tmp/"
run_logged "$work/apt.log" in_root "$system" -- env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" ||
  fail "apt did not install $(basename "$deb") in the trixie root"

# in_session COMMAND...: runs COMMAND in the root, as a client of the session.
in_session() {
  # shellcheck disable=SC2016  # expanded by the root's shell
  in_root "$system" --bind "$run" -- /bin/sh -c 'cd "$0" && exec env "$@"' "$run" \
    HOME="$run" XDG_RUNTIME_DIR="$run/runtime" WAYLAND_DISPLAY="${wayland:-}" DISPLAY="${x:-}" "$@"
}

# 1. The session: labwc reports the sockets it gives its clients through its start-up command.
# shellcheck disable=SC2016  # expanded by the start-up command's shell
in_session WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  labwc -s 'sh -c "echo \$WAYLAND_DISPLAY \$DISPLAY >\$HOME/session"' >"$run/labwc.log" 2>&1 &
session_pid=$!
if ! wait_for --while "$session_pid" 60 test -s "$run/session"; then
  fail "labwc did not come up; its output:" "$(cat "$run/labwc.log")"
fi
read -r wayland x <"$run/session"
check_passed "labwc runs headless, with Wayland display $wayland and Xwayland display $x"

# 2. The panel as a Wayland client, played by the operator: once it has started the viewer,
# a click that must reach the camera module, then the window closed.
bus_log=$run/bus.log
: >"$bus_log"
: >"$run/events"
printf 'await viewer-started 1\nclick btn_zoom_in\nclose\n' >"$run/steps"
in_session GDK_BACKEND=wayland XDG_SESSION_TYPE=wayland GTK_MODULES="$run/operator_module.so" \
  VV_OPERATOR_STEPS="$run/steps" VV_EVENTS="$run/events" I2C_EMU_LOG="$bus_log" \
  LD_PRELOAD="$emulators/libi2c_bus_emulator.so:$emulators/libvideo_device_emulator.so" \
  OPENCV_VIDEOIO_PRIORITY_LIST=V4L2 /usr/share/vezevizevovar/lenscontrol >"$run/console.log" 2>&1 &
panel_pid=$!

viewer_window() { in_session xdotool search --onlyvisible --name "^$viewer_title\$" 2>/dev/null | head -n 1; }
has_viewer_window() { [ -n "$(viewer_window)" ]; }
if wait_for --while "$panel_pid" --every 0.5 90 has_viewer_window; then
  check_passed "the panel starts the viewer, whose window shows on Xwayland"
else
  check_failed "the panel starts the viewer, whose window shows on Xwayland" "$(cat "$run/console.log")"
fi
# labwc shows a window only once its first frame is committed; the panel's is there when its
# background, GTK's window colour, covers part of the output. The viewer may come up first.
panel_share() { convert "$run/panel-and-viewer.png" -fill black +opaque '#f6f5f4' -fill white -opaque '#f6f5f4' -format '%[fx:mean]' info:; }
panel_on_output() {
  in_session grim "$run/panel-and-viewer.png" && awk -v share="$(panel_share)" 'BEGIN { exit !(share > 0.03) }'
}
if wait_for --while "$panel_pid" --every 0.5 30 panel_on_output; then
  check_passed "the panel's window shows on labwc's output"
else
  check_failed "the panel's window shows on labwc's output" \
    "share of the output in the panel's background colour: $(panel_share 2>&1) (screenshot: $shots/panel-and-viewer.png)"
fi
echo viewer-started >>"$run/events"

panel_status=0
if wait_for --every 0.5 90 process_ended "$panel_pid"; then
  wait "$panel_pid" || panel_status=$?
else
  panel_status="still running"
fi
if [ "$panel_status" = 0 ]; then
  check_passed "the panel, a Wayland client, takes the operator's click and closes with status 0"
else
  check_failed "the panel, a Wayland client, takes the operator's click and closes with status 0" \
    "status: $panel_status" "$(cat "$run/console.log")"
fi
if grep -qP '^\d+\t0x1e\twrite\tf2 00 31\tok\t' "$bus_log"; then
  check_passed "the click on zoom-in sends f2 00 31 to address 0x1e on the emulated bus"
else
  check_failed "the click on zoom-in sends f2 00 31 to address 0x1e on the emulated bus" "$(cat "$bus_log")"
fi

# 3. The viewer: Shift+S, then Esc. Shift is held in the X server's keyboard state, which
# the viewer asks for the case of an 's'; the keys go to its window. A key reaches it only at
# its own poll of the frame, so each is sent until it acts.
window=$(viewer_window)
if [ -n "$window" ]; then
  viewer_pid=$(in_session xdotool getwindowpid "$window")
  snapshot=$run/snapshotTest3_120821.jpg
  snapshot_taken() {
    in_session xdotool key --window "$window" s
    sleep 0.5
    "$read_frame_code" "$snapshot"
  }
  in_session xdotool keydown shift
  if wait_for --while "$viewer_pid" 60 snapshot_taken; then
    check_passed "Shift+S in the viewer writes a snapshot with a readable frame code ($("$read_frame_code" "$snapshot"))"
  else
    check_failed "Shift+S in the viewer writes a snapshot with a readable frame code" "$(cat "$run/console.log")"
  fi
  in_session xdotool keyup shift
  in_session grim "$run/viewer.png" || true
  escaped() {
    in_session xdotool key --window "$window" Escape
    sleep 0.5
    process_ended "$viewer_pid"
  }
  if wait_for 60 escaped; then
    check_passed "Esc ends the viewer"
  else
    check_failed "Esc ends the viewer" "$(cat "$run/console.log")"
  fi
fi
cp "$run"/*.png "$shots/" 2>/dev/null || true
no_error_reported() { ! grep ' Error !' "$run/console.log"; }
check "neither program reports an error" no_error_reported

checks_summary
