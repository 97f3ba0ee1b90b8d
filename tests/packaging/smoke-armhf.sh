#!/usr/bin/env bash
# Smoke test of the armhf package on this amd64 machine: its programs run under qemu-arm with
# the armhf sysroot's libraries, on a virtual X display, at their fixed paths (the package is
# unpacked and overlaid on /usr by tools/run-installed.sh), on the package's own emulated
# bus and camera.
#
#   tests/packaging/smoke-armhf.sh OUT
#
# - the control panel opens its window, a button sends its frame to the emulated bus, and
#   closing the window ends it with status 0;
# - the viewer shows the emulated picture, saves a snapshot on Shift+S and ends on Esc with
#   status 0;
# - lensctl sends a zoom-to-position's frames, and a module that does not answer gives its
#   remedy and status 2.
# Screenshots are left in OUT/smoke-armhf/. Needs root (mount namespace, first sysroot build).
set -euo pipefail

[ $# -eq 1 ] || { echo " usage: smoke-armhf.sh OUT" >&2; exit 2; }
out=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/targets.sh"
deb=$(package_file "$out" bookworm-armhf)
[ -f "$deb" ] || { echo " smoke-armhf: no $deb; build it with scripts/package.sh" >&2; exit 2; }
source "$root/scripts/lib/stage.sh"
source "$root/scripts/lib/x-server.sh"
source "$root/tests/support/checks.sh"

panel_title="Halvern Vision Engineering: Lens control"
viewer_title="Halvern Vision Engineering: Image viewer"
emulators=/usr/lib/vezevizevovar/emulator

sysroot=$("$root/scripts/root.sh" sysroot bookworm armhf)
work=$(mktemp -d)
shots=$out/smoke-armhf
rm -rf "$shots"
mkdir -p "$shots"

started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  stop_x_server
  rm -rf "$work"
}
trap cleanup EXIT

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

# run_armhf DIR LOG [--layer LAYER]... -- [VAR=VALUE]... PROGRAM: starts an armhf program
# from the package under qemu-arm in the background, in working directory DIR; sets
# $program_pid. The preload goes to the armhf loader only (QEMU_SET_ENV), not to qemu itself.
run_armhf() {
  local dir=$1 log=$2
  shift 2
  local layers=(--layer "$work/package")
  while [ "$1" = --layer ]; do layers+=(--layer "$2"); shift 2; done
  shift
  (cd "$dir" && exec "$root/tools/run-installed.sh" "${layers[@]}" -- \
     env QEMU_LD_PREFIX="$sysroot" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 HOME="$work" \
     "$@" >"$log" 2>&1) &
  program_pid=$!
  started+=("$program_pid")
}

echo "--- armhf smoke test of $(basename "$deb") on $sysroot"
dpkg-deb -x "$deb" "$work/package"
mkdir -m 700 "$work/runtime"

# wm_close closes the panel as a window manager would; it runs here, so it is built for this
# machine, in the amd64 package's build tree.
host_build=${VV_PKG_BUILD_DIR:-$root/build/pkg}/bookworm-amd64
run_logged "$work/wm_close.log" cmake -S "$root" -B "$host_build" -DVV_BUILD_TESTS=OFF
run_logged "$work/wm_close.log" cmake --build "$host_build" --target wm_close
wm_close=$host_build/tools/x11/wm_close

start_x_server 1920x1080

# --- The control panel ---------------------------------------------------------------------
# The host's /bin/sh, which system() runs, cannot start an armhf program without binfmt_misc;
# a stand-in at the viewer's fixed path records that the panel started it. (That shell also
# inherits the armhf preload, which its loader reports and ignores.)
stub=$work/stub/usr/share/vezevizevovar/viewer/Orvix
mkdir -p "$(dirname "$stub")"
printf '#!/bin/sh\necho started >>"%s"\n' "$work/viewer-started" >"$stub"
chmod +x "$stub"
bus_log=$work/bus.log
: >"$bus_log"
mkdir "$work/panel-cwd"
run_armhf "$work/panel-cwd" "$work/panel.log" --layer "$work/stub" -- \
  QEMU_SET_ENV="LD_PRELOAD=$emulators/libi2c_bus_emulator.so" I2C_EMU_LOG="$bus_log" \
  qemu-arm /usr/share/vezevizevovar/lenscontrol
panel_pid=$program_pid

zoom_in_sent() { grep -qP '^\d+\t0x1e\twrite\tf2 00 31\tok\t' "$bus_log"; }

if wait_for --while "$panel_pid" --every 0.5 180 has_window "$panel_title"; then
  check_passed "the armhf control panel opens its window"
  panel_window=$(window_of "$panel_title")
  import -window "$panel_window" "$shots/panel.png" || true
  xdotool mousemove 0 0 windowfocus "$panel_window"
  # Walk the window's focus chain, pressing each control, until the zoom-in button has sent
  # its frame (speed 3 at start-up). Escape closes a list that a press opened.
  for _ in $(seq 1 40); do
    xdotool key Tab key space
    wait_for --while "$panel_pid" --every 0.5 4 zoom_in_sent && break
    xdotool key Escape
  done
  if zoom_in_sent; then
    check_passed "the zoom-in button sends f2 00 31 to address 0x1e on the emulated bus"
  else
    check_failed "the zoom-in button sends f2 00 31 to address 0x1e on the emulated bus" \
      "bus log after pressing the controls in focus order:" "$(cat "$bus_log")"
  fi
  "$wm_close" "$panel_title" || true
  wait_exit "$panel_pid" 60
  if [ "$exit_status" = 0 ]; then
    check_passed "closing the panel's window ends it with status 0"
  else
    check_failed "closing the panel's window ends it with status 0" "status: $exit_status" "$(cat "$work/panel.log")"
  fi
else
  check_failed "the armhf control panel opens its window" "$(cat "$work/panel.log")"
fi

if grep -qx ' Hi Raspberry Pi!! Loading camera settings' "$work/panel.log" &&
   grep -qx ' Connecting to camera was succesfull' "$work/panel.log"; then
  check_passed "the panel prints its greeting and its start-up line"
else
  check_failed "the panel prints its greeting and its start-up line" "$(cat "$work/panel.log")"
fi
if [ -s "$work/viewer-started" ]; then
  check_passed "the panel starts the viewer at /usr/share/vezevizevovar/viewer/Orvix"
else
  check_failed "the panel starts the viewer at /usr/share/vezevizevovar/viewer/Orvix" "$(cat "$work/panel.log")"
fi

# --- lensctl, from /usr/bin --------------------------------------------------------------
lensctl_bus=$work/lensctl-bus.log
: >"$lensctl_bus"
run_armhf "$work" "$work/lensctl.log" -- \
  QEMU_SET_ENV="LD_PRELOAD=$emulators/libi2c_bus_emulator.so" I2C_EMU_LOG="$lensctl_bus" \
  qemu-arm /usr/bin/lensctl zoom to 8000
wait_exit "$program_pid" 120
frames=$(cut -f4 "$lensctl_bus" | paste -sd,)
if [ "$exit_status" = 0 ] && [ "$frames" = "f2 01 1f,f2 02 40,f2 00 03" ]; then
  check_passed "lensctl zoom to 8000 sends the position and the go-to frames"
else
  check_failed "lensctl zoom to 8000 sends the position and the go-to frames" "status: $exit_status" \
    "frames: $frames" "$(cat "$work/lensctl.log")"
fi
run_armhf "$work" "$work/lensctl-nak.log" -- \
  QEMU_SET_ENV="LD_PRELOAD=$emulators/libi2c_bus_emulator.so" I2C_EMU_FAULT=nak \
  qemu-arm /usr/bin/lensctl mirror on
wait_exit "$program_pid" 120
if [ "$exit_status" = 2 ] && grep -q '^lensctl: mirror on: no acknowledge from address 0x1e on /dev/i2c-1' "$work/lensctl-nak.log"; then
  check_passed "lensctl reports a module that does not answer, with status 2"
else
  check_failed "lensctl reports a module that does not answer, with status 2" "status: $exit_status" \
    "$(cat "$work/lensctl-nak.log")"
fi

# --- The viewer, run directly ------------------------------------------------------------
mkdir "$work/viewer-cwd"
run_armhf "$work/viewer-cwd" "$work/viewer.log" -- \
  QEMU_SET_ENV="LD_PRELOAD=$emulators/libvideo_device_emulator.so" \
  qemu-arm /usr/share/vezevizevovar/viewer/Orvix
viewer_pid=$program_pid

shows_picture() {
  import -window "$(window_of "$viewer_title")" "$shots/viewer.png" && not_blank "$shots/viewer.png"
}
snapshot="$work/viewer-cwd/snapshotTest3_120821.jpg"
# A key reaches the viewer only at its own poll of the frame, so it is pressed until it acts.
press_until() { # KEY COMMAND...
  local key=$1
  shift
  xdotool key "$key"
  "$@"
}
snapshot_written() { [ -s "$snapshot" ] && identify -format '%m' "$snapshot" | grep -qx JPEG; }

if wait_for --while "$viewer_pid" --every 0.5 180 has_window "$viewer_title"; then
  check_passed "the armhf viewer opens its window"
  if wait_for --while "$viewer_pid" --every 0.5 60 shows_picture; then
    check_passed "the viewer shows the emulated camera's picture"
  else
    check_failed "the viewer shows the emulated camera's picture" "screenshot: $shots/viewer.png" "$(cat "$work/viewer.log")"
  fi
  xdotool mousemove 0 0 windowfocus "$(window_of "$viewer_title")"
  if wait_for --while "$viewer_pid" --every 0.5 60 press_until shift+s snapshot_written; then
    check_passed "Shift+S in the viewer writes a JPEG snapshot into its working directory"
  else
    check_failed "Shift+S in the viewer writes a JPEG snapshot into its working directory" "$(cat "$work/viewer.log")"
  fi
  wait_for --while "$viewer_pid" --every 0.5 60 press_until Escape process_ended "$viewer_pid" || true
  wait_exit "$viewer_pid" 30
  if [ "$exit_status" = 0 ]; then
    check_passed "Esc ends the viewer with status 0"
  else
    check_failed "Esc ends the viewer with status 0" "status: $exit_status" "$(cat "$work/viewer.log")"
  fi
else
  check_failed "the armhf viewer opens its window" "$(cat "$work/viewer.log")"
fi

checks_summary
