#!/usr/bin/env bash
# The run command: installs what is missing, builds, and starts the control panel (which
# starts the viewer) from a staged install at the product's fixed paths. Where the Pi's I2C
# bus or a video device is missing, the emulated bus and camera stand in, and every command
# the camera module would receive is shown here, decoded.
#
#   scripts/run.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/run
stage=$build/stage
source "$root/scripts/lib/stage.sh"
source "$root/scripts/lib/x-server.sh"

"$root/scripts/install-deps.sh"
build_and_stage "$root" "$build" -DCMAKE_BUILD_TYPE=Release -DVV_BUILD_TESTS=OFF

preload=()
env_vars=()
bus_log=$build/bus.log
if [ ! -e /dev/i2c-1 ]; then
  preload+=("$build/tools/i2c_bus_emulator/libi2c_bus_emulator.so")
  : > "$bus_log"
  env_vars+=("I2C_EMU_LOG=$bus_log")
  echo " No /dev/i2c-1 here: the emulated camera module answers; its commands follow below."
fi
if [ ! -e /dev/video0 ]; then
  preload+=("$build/tools/video_device_emulator/libvideo_device_emulator.so")
  echo " No /dev/video0 here: the viewer shows the emulated camera's test picture."
fi
if [ ${#preload[@]} -gt 0 ]; then
  env_vars+=("LD_PRELOAD=$(IFS=:; echo "${preload[*]}")")
fi

# Qt warns without a runtime folder, which a root shell or a bare terminal may not have.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -p "$build/xdg-runtime"
  chmod 0700 "$build/xdg-runtime"
  env_vars+=("XDG_RUNTIME_DIR=$build/xdg-runtime")
fi

# What this script starts in the background, ended on the way out.
helpers=()
stop_helpers() {
  if [ ${#helpers[@]} -gt 0 ]; then
    kill "${helpers[@]}" 2>/dev/null || true
  fi
  stop_x_server
}
trap stop_helpers EXIT

if [ -e "$bus_log" ] && [ ${#preload[@]} -gt 0 ]; then
  # --pid: the follower ends with this script, whichever way it goes.
  tail --pid="$$" -n 0 -F "$bus_log" 2>/dev/null | sed -u 's/^/ camera module <- /' &
  helpers+=("$!")
fi

run=("$root/tools/run-installed.sh" --layer "$stage" -- env "${env_vars[@]}" /usr/share/vezevizevovar/lenscontrol)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "${run[@]}"
  exit
fi

# No display: a virtual screen with no window manager, so this script does the placing.
readonly screen_size=2400x1080  # the viewer's window, toolbar included, is about 1500 wide
readonly screen_picture=$build/screen.png
readonly panel_title="Halvern Vision Engineering: Lens control"
readonly viewer_title="Halvern Vision Engineering: Image viewer"
readonly viewer_left=820  # right of the panel's 796-pixel natural width

# Keeps the panel at the left edge and the viewer beside it, also a viewer that opens later.
keep_windows_side_by_side() {
  local id
  while sleep 1; do
    for id in $(xdotool search --onlyvisible --name "^$panel_title\$" 2>/dev/null); do
      xdotool windowmove "$id" 0 0
    done
    for id in $(xdotool search --onlyvisible --name "^$viewer_title\$" 2>/dev/null); do
      xdotool windowmove "$id" "$viewer_left" 0
    done
  done
}

photograph_screen_every_5s() {
  while sleep 5; do
    import -window root "$screen_picture.tmp.png" 2>/dev/null && mv "$screen_picture.tmp.png" "$screen_picture"
  done
}

start_x_server "$screen_size"
keep_windows_side_by_side &
helpers+=("$!")
photograph_screen_every_5s &
helpers+=("$!")
echo " No display here: running on a virtual X display ($DISPLAY); a picture of the screen is"
echo " saved every 5 s to $screen_picture. Stop with Ctrl+C."
"${run[@]}"
