#!/usr/bin/env bash
# Measures the product's speed and cost, each figure against its peer in the same run, and
# writes docs/bench/results.md and docs/bench/viewer.png. Only measures: nothing here passes
# or fails on a time.
#
#   bench/run.sh            full run (about 6 minutes on two cores once built)
#   bench/run.sh --quick    fewer and shorter repetitions (about 1.5 minutes)
#
# Installs what it lacks (scripts/install-deps.sh --with-bench), builds the product and the
# helpers in build/bench and stages the install as the run command does, then measures on a
# private X server against the emulated I2C bus and video device. Raw measurements stay in
# build/bench/raw for a closer look.
#
# Past the build, a measurement that fails leaves its figure missing from the report and the
# others are still taken, so errors do not end the run (no set -e).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=$root/build/bench
stage=$build/stage
raw=$build/raw
out=$root/docs/bench
source "$root/scripts/lib/stage.sh"
source "$root/scripts/lib/x-server.sh"
source "$root/tests/support/checks.sh"

started=$SECONDS
quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

if $quick; then
  startup_runs=6 bus_reps=3 slider_reps=2 viewer_rounds=1 viewer_seconds=9 probe_seconds=5
  snapshots=6 steady_runs=1 picture_frames=200 mode=quick
else
  startup_runs=12 bus_reps=7 slider_reps=3 viewer_rounds=3 viewer_seconds=29 probe_seconds=10
  snapshots=15 steady_runs=3 picture_frames=1000 mode=full
fi

readonly py=/usr/bin/python3  # Debian's, which has matplotlib
readonly panel_title="Halvern Vision Engineering: Lens control"
readonly viewer_title="Halvern Vision Engineering: Image viewer"
readonly bare_title="bare gtkmm window"
readonly snapshot_file="snapshotTest3_120821.jpg"
readonly panel=/usr/share/vezevizevovar/lenscontrol
readonly viewer=/usr/share/vezevizevovar/viewer/Orvix

installed=("$root/tools/run-installed.sh" --layer "$stage")
i2c_emulator=$build/product/tools/i2c_bus_emulator/libi2c_bus_emulator.so
video_emulator=$build/product/tools/video_device_emulator/libvideo_device_emulator.so
standin=$build/standin
work=""

say() { echo "== $*"; }

# Prefixes a helper's "bench:" lines with the run's labels.
label() { sed -n "s/^bench: /bench: $* /p"; }

# on_emulated_bus on|off LOG COMMAND...: runs COMMAND on the emulated bus, its log in LOG when on.
on_emulated_bus() {
  local log=$1 file=$2
  shift 2
  if [ "$log" = on ]; then
    rm -f "$file"
    env LD_PRELOAD="$i2c_emulator" I2C_EMU_LOG="$file" "$@"
  else
    env LD_PRELOAD="$i2c_emulator" "$@"
  fi
}

# A layer whose viewer does nothing, so that the panel's start-up is the panel's alone.
make_standin_layer() {
  rm -rf "$standin"
  mkdir -p "$(dirname "$standin$viewer")"
  printf '#!/bin/sh\nexit 0\n' >"$standin$viewer"
  chmod +x "$standin$viewer"
}

# A private X server and runtime folder; the toolkits are kept off Wayland and accessibility.
start_screen() {
  work=$(mktemp -d /tmp/vv-bench.XXXXXX)
  start_x_server 1920x1080 || return 1
  mkdir -m 700 "$work/xdg"
  export XDG_RUNTIME_DIR=$work/xdg NO_AT_BRIDGE=1 GDK_BACKEND=x11
  unset WAYLAND_DISPLAY
}

stop_screen() {
  stop_x_server
  if [ -n "$work" ]; then
    rm -rf "$work"
  fi
}

describe_machine() {
  echo "bench: mode=$mode display=$DISPLAY"
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
  echo "cores: $(nproc)"
  echo "memory: $(free -g | awk '/^Mem:/{print $2}') GiB"
  echo "kernel: $(uname -r)"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "load_start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "ffmpeg: $(ffmpeg -hide_banner -version 2>/dev/null | head -1 | cut -d' ' -f1-3)"
}

# 1. Start-up. All run under the same overlays, so none pays for lookups the others do not.
# The panel's window built by the toolkit alone tells what the window costs apart from the
# panel's code.
measure_startup() {
  say "1. start-up: $startup_runs alternating runs each (after one warm-up round)"
  local i order program cmd line
  for i in $(seq 0 "$startup_runs"); do
    case $((i % 3)) in
      0) order=(panel bare glade) ;;
      1) order=(bare glade panel) ;;
      2) order=(glade panel bare) ;;
    esac
    for program in "${order[@]}"; do
      case $program in
        panel) cmd=("$build/map_wait" --title "$panel_title" -- "$panel") ;;
        bare) cmd=("$build/map_wait" --title "$bare_title" -- "$build/bare_window") ;;
        glade) cmd=("$build/map_wait" --title "$panel_title" -- "$build/glade_window") ;;
      esac
      line=$(timeout 60 "${installed[@]}" --layer "$standin" -- "${cmd[@]}" 2>>"$raw/console.log" |
             label "program=$program run=$i")
      if [ "$i" -gt 0 ]; then
        echo "$line" >>"$raw/startup.txt"
      fi
    done
  done
}

# 2. A command on the bus: the product's own system calls for one transfer, then the same
# transfer through the emulated bus, every system call counted, and its CPU cost.
measure_bus() {
  say "2. bus: system calls of one transfer, CPU per command"
  local log n i
  if "$bench/trace_transfer.sh" "$work/strace.txt" "$build/bus_one_command" >>"$raw/console.log" 2>&1; then
    sed -n '/close(-1000)/,/close(-1001)/p' "$work/strace.txt" | sed '1d;$d;s/^[0-9]* *//' >"$raw/transfer_syscalls.txt"
  else
    echo "bench: error=strace_failed" >"$raw/transfer_syscalls.txt"
  fi
  for log in off on; do
    on_emulated_bus "$log" "$work/strace-bus.log" \
      strace -f -o "$work/strace-emu.txt" "$build/bus_one_command" >/dev/null 2>&1
    n=$(sed -n '/close(-1000)/,/close(-1001)/p' "$work/strace-emu.txt" | sed '1d;$d' | wc -l)
    echo "bench: log=$log emulated_syscalls=$n" >>"$raw/transfer_emulated.txt"
  done
  for i in $(seq 1 "$bus_reps"); do
    for log in off on; do
      on_emulated_bus "$log" "$work/bus-cost.log" "$build/bus_command_cost" 10000 |
        label "log=$log run=$i" >>"$raw/bus_cost.txt"
    done
  done
}

# 3. A slider drag in the real window, with the bus log off and on.
measure_slider() {
  say "3. slider drag: 10,000 changes in the real window, $slider_reps runs with the bus log off and on"
  local i log
  for i in $(seq 1 "$slider_reps"); do
    for log in off on; do
      on_emulated_bus "$log" "$work/slider-bus.log" timeout 120 "$build/slider_drag" 10000 2>>"$raw/console.log" |
        sed -n 's/^bench-note: /note: /p; s/^bench: /bench: log='"$log"' run='"$i"' /p' >>"$raw/slider.txt"
    done
  done
}

# 6. The panel's memory once it has settled.
measure_panel_memory() {
  say "6. panel memory in steady state: $steady_runs runs, 3 s after the window maps"
  local i
  for i in $(seq 1 "$steady_runs"); do
    timeout 60 "${installed[@]}" --layer "$standin" -- env LD_PRELOAD="$i2c_emulator" \
      "$build/map_wait" --title "$panel_title" --hold-ms 3000 -- "$panel" \
      2>>"$raw/console.log" | label "program=panel run=$i" >>"$raw/panel_steady.txt"
  done
}

# run_streaming PROGRAM: one steady window of PROGRAM streaming from the emulated camera, its
# CPU read by viewer_session.py. The taps go ahead of the emulator, so that they see what it
# answers.
run_streaming() {
  local program=$1 esc
  local session=("$py" "$bench/viewer_session.py" --x-server-pid "$x_server_pid" --label "$program"
                 --dq-log "$work/dq.log" --seconds "$viewer_seconds")
  local peer_env=(LD_PRELOAD="$build/libdqbuf_tap.so:$video_emulator" BENCH_DQBUF_LOG="$work/dq.log")
  local v4l2_in=(-f v4l2 -video_size 960x720 -framerate 25)
  # orvix-v4l2: the viewer's way to the camera where GStreamer's V4L2 plugin is not installed.
  local backend=()
  [ "$program" = orvix-v4l2 ] && backend=(OPENCV_VIDEOIO_PRIORITY_LIST=V4L2)
  case $program in
    orvix|orvix-v4l2)
      printf -v esc '%q ' "$build/snapshot_key_timer" --title "$viewer_title" --dir "$work" \
        --file none --count 0 --esc
      (cd "$work/viewer" && "${session[@]}" --show-log "$work/show.log" --stop esc --esc-cmd "$esc" -- \
         "${installed[@]}" -- env "${backend[@]}" LD_PRELOAD="$build/libdqbuf_tap.so:$build/libshow_tap.so:$video_emulator" \
         BENCH_DQBUF_LOG="$work/dq.log" BENCH_SHOW_LOG="$work/show.log" "$viewer") ;;
    ffmpeg)
      "${session[@]}" -- env "${peer_env[@]}" ffmpeg -nostdin -hide_banner -loglevel error \
        "${v4l2_in[@]}" -i /dev/video0 -pix_fmt bgr24 -f null - ;;
    ffplay)
      "${session[@]}" -- env "${peer_env[@]}" ffplay -nostats -hide_banner -loglevel error \
        "${v4l2_in[@]}" /dev/video0 ;;
  esac
}

# 4. The viewer against its peers, in rotating order; then the emulated camera's own work per
# picture, inside every reader's figure, and the viewer's capture alone, without showing
# anything, which splits its cost per frame.
measure_viewer() {
  say "4. viewer: $viewer_rounds rounds of Orvix (through GStreamer and through V4L2), ffmpeg and ffplay, ${viewer_seconds}s steady each"
  local r order program
  mkdir -p "$work/viewer"
  for r in $(seq 1 "$viewer_rounds"); do
    case $((r % 3)) in
      1) order=(orvix ffmpeg ffplay orvix-v4l2) ;;
      2) order=(ffmpeg orvix-v4l2 ffplay orvix) ;;
      0) order=(orvix-v4l2 ffplay orvix ffmpeg) ;;
    esac
    for program in "${order[@]}"; do
      run_streaming "$program" 2>>"$raw/console.log" | label "round=$r" >>"$raw/viewer.txt"
    done
  done
  "$build/picture_cost" "$picture_frames" 2>>"$raw/console.log" >>"$raw/picture_cost.txt"
  (cd "$work/viewer" && env LD_PRELOAD="$video_emulator" OPENCV_LOG_LEVEL=ERROR \
     "$build/opencv_probe" capture "$probe_seconds" 2>>"$raw/console.log") >>"$raw/capture_probe.txt"
}

# 5. Snapshots from key press to complete file, and the encode alone.
measure_snapshot() {
  say "5. snapshot: $snapshots key presses to a complete file, and the encode alone"
  (cd "$work/viewer" && env LD_PRELOAD="$video_emulator" OPENCV_LOG_LEVEL=ERROR \
     "$build/opencv_probe" encode 100 2>>"$raw/console.log") >>"$raw/encode.txt"
  mkdir -p "$work/snap"
  (cd "$work/snap" && exec "${installed[@]}" -- env LD_PRELOAD="$video_emulator" "$viewer" \
     >>"$raw/console.log" 2>&1) &
  local viewer_pid=$!
  timeout 120 "$build/snapshot_key_timer" --title "$viewer_title" --dir "$work/snap" \
    --file "$snapshot_file" --count "$snapshots" --spacing-ms 300 --esc >>"$raw/snapshot.txt" 2>>"$raw/console.log"
  if ! wait_for 5 process_ended "$viewer_pid"; then
    echo "note: the viewer did not end on Esc; stopped" >>"$raw/notes.txt"
    kill "$viewer_pid" 2>/dev/null
  fi
  wait "$viewer_pid" 2>/dev/null
}

# The table and the chart.
write_report() {
  say "report"
  echo "load_end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw/machine.txt"
  echo "took: $((SECONDS - started)) s" >>"$raw/machine.txt"
  "$py" "$bench/report.py" --raw "$raw" --markdown "$out/results.md" --chart "$out/viewer.png"
}

# --- The run -------------------------------------------------------------------------------
"$root/scripts/install-deps.sh" --with-bench || exit 1
build_and_stage "$bench" "$build" -DCMAKE_BUILD_TYPE=Release || exit 1
make_standin_layer
rm -rf "$raw"
mkdir -p "$raw" "$out"
trap stop_screen EXIT
start_screen || exit 1
describe_machine >"$raw/machine.txt"

measure_startup
measure_bus
measure_slider
measure_panel_memory
measure_viewer
measure_snapshot
write_report
