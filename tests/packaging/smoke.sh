#!/usr/bin/env bash
# Smoke test of one target's package as a user gets it: installed by apt into a root of the
# target's release and architecture that holds its dependencies (a cached root, seen through
# an overlay so that it stays clean), its programs run there (under qemu-user for the Pi's
# architectures) on the package's own emulated bus and camera, on a virtual X display of
# this machine.
#
#   tests/packaging/smoke.sh RELEASE-ARCH OUT
#
# - apt installs the package;
# - the control panel opens its window, a button sends its frame to the emulated bus, the
#   panel starts the viewer, and closing its window ends it with status 0;
# - the viewer shows the emulated picture, saves a snapshot with a readable frame code on
#   Shift+S and ends on Esc with status 0;
# - lensctl sends a zoom-to-position's frames, and a module that does not answer gives its
#   remedy and status 2;
# - lensd answers --help, and started with the package's config on the emulated camera it
#   serves /snapshot.jpg, a picture with a readable frame code.
# Screenshots are left in OUT/smoke-RELEASE-ARCH/. Needs root.
set -euo pipefail

[ $# -eq 2 ] || { echo " usage: smoke.sh RELEASE-ARCH OUT" >&2; exit 2; }
target=$1
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/stage.sh"
source "$root/scripts/lib/targets.sh"
source "$root/scripts/lib/in-root.sh"
source "$root/scripts/lib/x-server.sh"
source "$root/tests/support/checks.sh"
source "$root/tests/packaging/test-roots.sh"
release=$(target_release "$target")
arch=$(target_arch "$target")
deb=$(package_file "$out" "$target")
[ -f "$deb" ] || { echo " smoke: no $deb; build it with scripts/package.sh" >&2; exit 2; }

panel_title="Halvern Vision Engineering: Lens control"
viewer_title="Halvern Vision Engineering: Image viewer"
emulators=/usr/lib/vezevizevovar/emulator
preload="$emulators/libi2c_bus_emulator.so:$emulators/libvideo_device_emulator.so"

work=$(mktemp -d)
run=$work/run
shots=$out/smoke-$target
rm -rf "$shots"
mkdir -p "$shots" "$run"

started=()
# stop_program PID: SIGTERM to the program that in_system started as PID, which runs at the
# end of a chain of children (the background shell, unshare, the chroot).
stop_program() {
  local pid=$1 child
  while child=$(pgrep -P "$pid" | head -n 1) && [ -n "$child" ]; do
    pid=$child
  done
  kill "$pid" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    stop_program "$pid"
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  stop_x_server
  unmount_root "$work/overlay"
  rm -rf "$work"
}
trap cleanup EXIT

# The tools that run here: wm_close closes the panel as a window manager would, and
# read_frame_code reads which frame a snapshot shows. Built for this machine.
builds=${VV_PKG_BUILD_DIR:-$root/build/pkg}
host_tools=$builds/host-tools
run_logged "$work/tools.log" cmake -S "$root" -B "$host_tools" -DVV_BUILD_TESTS=OFF
run_logged "$work/tools.log" cmake --build "$host_tools" --target wm_close
run_logged "$work/tools.log" cmake -S "$root/tests/packaging/frame_code_reader" -B "$host_tools/frame-code"
run_logged "$work/tools.log" cmake --build "$host_tools/frame-code"
wm_close=$host_tools/tools/x11/wm_close
read_frame_code=$host_tools/frame-code/read_frame_code

echo "--- smoke test of $(basename "$deb") in a $release $arch root"
installed=$(smoke_root "$target" "$out")
overlay_root "$installed" "$work/overlay"
system=$work/overlay/root
cp "$deb" "$system/tmp/"
if in_root "$system" -- env DEBIAN_FRONTEND=noninteractive \
     apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1; then
  check_passed "apt installs $(basename "$deb") into a $release $arch system"
else
  check_failed "apt installs $(basename "$deb") into a $release $arch system" "$(cat "$work/apt.log")"
  checks_summary
  exit 1
fi

start_x_server 1920x1080
x_sockets=/tmp/.X11-unix

# in_system DIR LOG [VAR=VALUE]... PROGRAM [ARG]...: starts a program of the installed system
# in the background, in working directory DIR (a folder under $run); sets $program_pid.
in_system() {
  local dir=$1 log=$2
  shift 2
  # shellcheck disable=SC2016  # expanded by the system's shell
  in_root "$system" --bind "$x_sockets" --bind "$run" -- \
    /bin/sh -c 'cd "$0" && exec env "$@"' "$dir" DISPLAY="$DISPLAY" HOME="$run" \
    XDG_RUNTIME_DIR="$run/runtime" NO_AT_BRIDGE=1 "$@" >"$log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
}

# wait_exit PID SECONDS: sets $exit_status to the process's exit status, or to "still
# running" if it has not ended after SECONDS.
wait_exit() {
  exit_status=0
  if ! wait_for --every 0.5 "$2" process_ended "$1"; then
    exit_status="still running"
    return
  fi
  wait "$1" || exit_status=$?
}

window_of() { xdotool search --onlyvisible --name "^$1\$" | head -n 1; }
has_window() { [ -n "$(window_of "$1")" ]; }

# The picture is not blank when the middle of the window shows several colours.
not_blank() { # PNG
  local colours
  colours=$(convert "$1" -gravity center -crop 50%x50%+0+0 +repage -format '%k' info:)
  [ "$colours" -ge 3 ]
}

mkdir -m 700 "$run/runtime"

# --- The control panel, and the viewer it starts ------------------------------------------
bus_log=$run/bus.log
: >"$bus_log"
mkdir "$run/panel-cwd"
in_system "$run/panel-cwd" "$run/panel.log" LD_PRELOAD="$preload" I2C_EMU_LOG="$bus_log" \
  OPENCV_VIDEOIO_PRIORITY_LIST=V4L2 /usr/share/vezevizevovar/lenscontrol
panel_pid=$program_pid

zoom_in_sent() { grep -qP '^\d+\t0x1e\twrite\tf2 00 31\tok\t' "$bus_log"; }

if wait_for --while "$panel_pid" --every 0.5 180 has_window "$panel_title"; then
  check_passed "the control panel opens its window"
  panel_window=$(window_of "$panel_title")
  # With no window manager the viewer, started at the same time, may lie over the panel, and
  # a window just mapped is still unpainted (black): the panel is shown once its light
  # background fills most of the shot.
  panel_shown() {
    xdotool windowraise "$panel_window" &&
      import -window "$panel_window" "$shots/panel.png" &&
      [ "$(convert "$shots/panel.png" -colorspace Gray -format '%[fx:mean > 0.6]' info:)" = 1 ]
  }
  xdotool mousemove 0 0
  wait_for --while "$panel_pid" --every 0.5 60 panel_shown || true
  xdotool windowfocus "$panel_window"
  # Walk the window's focus chain, pressing each control, until the zoom-in button has sent
  # its frame (speed 3 at start-up). Escape closes a list that a press opened.
  for _ in $(seq 1 40); do
    xdotool windowfocus "$panel_window" key Tab key space
    wait_for --while "$panel_pid" --every 0.5 4 zoom_in_sent && break
    xdotool key Escape
  done
  if zoom_in_sent; then
    check_passed "the zoom-in button sends f2 00 31 to address 0x1e on the emulated bus"
  else
    check_failed "the zoom-in button sends f2 00 31 to address 0x1e on the emulated bus" \
      "bus log after pressing the controls in focus order:" "$(cat "$bus_log")"
  fi
  if wait_for --while "$panel_pid" --every 0.5 180 has_window "$viewer_title"; then
    check_passed "the panel starts the viewer, which opens its window"
  else
    check_failed "the panel starts the viewer, which opens its window" "$(cat "$run/panel.log")"
  fi
  "$wm_close" "$panel_title" || true
  wait_exit "$panel_pid" 60
  if [ "$exit_status" = 0 ]; then
    check_passed "closing the panel's window ends it with status 0"
  else
    check_failed "closing the panel's window ends it with status 0" "status: $exit_status" "$(cat "$run/panel.log")"
  fi
else
  check_failed "the control panel opens its window" "$(cat "$run/panel.log")"
fi

if grep -qx ' Hi Raspberry Pi!! Loading camera settings' "$run/panel.log" &&
   grep -qx ' Connecting to camera was succesfull' "$run/panel.log"; then
  check_passed "the panel prints its greeting and its start-up line"
else
  check_failed "the panel prints its greeting and its start-up line" "$(cat "$run/panel.log")"
fi

# --- The viewer, which outlives the panel --------------------------------------------------
viewer_window=$(window_of "$viewer_title")
if [ -n "$viewer_window" ]; then
  viewer_pid=$(xdotool getwindowpid "$viewer_window")
  started+=("$viewer_pid")
  shows_picture() { import -window "$viewer_window" "$shots/viewer.png" && not_blank "$shots/viewer.png"; }
  if wait_for --while "$viewer_pid" --every 0.5 60 shows_picture; then
    check_passed "the viewer shows the emulated camera's picture"
  else
    check_failed "the viewer shows the emulated camera's picture" "screenshot: $shots/viewer.png" "$(cat "$run/panel.log")"
  fi
  # A key reaches the viewer only at its own poll of the frame, so it is pressed until it acts.
  snapshot=$run/panel-cwd/snapshotTest3_120821.jpg
  press_until() { # KEY COMMAND...
    local key=$1
    shift
    xdotool windowfocus "$viewer_window" key "$key"
    "$@"
  }
  # Shift is held down over the presses, as a hand holds it: Qt's highgui (trixie's) reports
  # a lower-case 's', and the viewer then asks the X server whether Shift is down, which
  # under qemu is well after the press.
  xdotool keydown shift
  if wait_for --while "$viewer_pid" --every 0.5 60 press_until s "$read_frame_code" "$snapshot"; then
    check_passed "Shift+S in the viewer writes a snapshot with a readable frame code ($("$read_frame_code" "$snapshot"))"
  else
    check_failed "Shift+S in the viewer writes a snapshot with a readable frame code" \
      "snapshot: $(ls -l "$snapshot" 2>&1; "$read_frame_code" "$snapshot" 2>&1)" \
      "viewer: $(process_ended "$viewer_pid" && echo ended || echo running)" "$(cat "$run/panel.log")"
  fi
  xdotool keyup shift
  if wait_for --every 0.5 60 press_until Escape process_ended "$viewer_pid"; then
    check_passed "Esc ends the viewer"
  else
    check_failed "Esc ends the viewer" "$(cat "$run/panel.log")"
  fi
fi

# --- lensctl, from /usr/bin ----------------------------------------------------------------
lensctl_bus=$run/lensctl-bus.log
: >"$lensctl_bus"
in_system "$run" "$run/lensctl.log" LD_PRELOAD="$emulators/libi2c_bus_emulator.so" I2C_EMU_LOG="$lensctl_bus" \
  /usr/bin/lensctl zoom to 8000
wait_exit "$program_pid" 120
frames=$(cut -f4 "$lensctl_bus" | paste -sd,)
if [ "$exit_status" = 0 ] && [ "$frames" = "f2 01 1f,f2 02 40,f2 00 03" ]; then
  check_passed "lensctl zoom to 8000 sends the position and the go-to frames"
else
  check_failed "lensctl zoom to 8000 sends the position and the go-to frames" "status: $exit_status" \
    "frames: $frames" "$(cat "$run/lensctl.log")"
fi
in_system "$run" "$run/lensctl-nak.log" LD_PRELOAD="$emulators/libi2c_bus_emulator.so" I2C_EMU_FAULT=nak \
  /usr/bin/lensctl mirror on
wait_exit "$program_pid" 120
if [ "$exit_status" = 2 ] && grep -q '^lensctl: mirror on: no acknowledge from address 0x1e on /dev/i2c-1' "$run/lensctl-nak.log"; then
  check_passed "lensctl reports a module that does not answer, with status 2"
else
  check_failed "lensctl reports a module that does not answer, with status 2" "status: $exit_status" \
    "$(cat "$run/lensctl-nak.log")"
fi

# --- lensd, from /usr/bin with the package's config ---------------------------------------
in_system "$run" "$run/lensd-help.log" /usr/bin/lensd --help
wait_exit "$program_pid" 120
if [ "$exit_status" = 0 ] && grep -q '^Usage: lensd' "$run/lensd-help.log"; then
  check_passed "lensd --help shows its usage"
else
  check_failed "lensd --help shows its usage" "status: $exit_status" "$(cat "$run/lensd-help.log")"
fi
# Port 0: the service says which port it took.
in_system "$run" "$run/lensd.log" LD_PRELOAD="$preload" CAMERA_MODULE_STATE="$run/camera-module" \
  /usr/bin/lensd --port 0
lensd_pid=$program_pid
lensd_port() { sed -n 's|.*listening on http://[^ ]*:\([0-9]*\)/.*|\1|p' "$run/lensd.log" | head -n 1; }
lensd_listening() { [ -n "$(lensd_port)" ]; }
lensd_snapshot() {
  curl -sf --max-time 20 -o "$run/lensd-snapshot.jpg" "http://127.0.0.1:$(lensd_port)/snapshot.jpg" &&
    "$read_frame_code" "$run/lensd-snapshot.jpg"
}
if wait_for --while "$lensd_pid" --every 1 180 lensd_listening &&
   wait_for --while "$lensd_pid" --every 1 120 lensd_snapshot; then
  check_passed "lensd serves /snapshot.jpg from the emulated camera (frame code $("$read_frame_code" "$run/lensd-snapshot.jpg"))"
else
  check_failed "lensd serves /snapshot.jpg from the emulated camera" "$(cat "$run/lensd.log")"
fi
stop_program "$lensd_pid"
wait_exit "$lensd_pid" 60
if [ "$exit_status" = 0 ]; then
  check_passed "lensd ends on SIGTERM with status 0"
else
  check_failed "lensd ends on SIGTERM with status 0" "status: $exit_status" "$(cat "$run/lensd.log")"
fi

checks_summary
