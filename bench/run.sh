#!/usr/bin/env bash
# Measures the product's speed and cost, each figure against its peer in the same run, and
# writes docs/bench/results.md and docs/bench/viewer.png. Only measures: nothing here passes
# or fails on a time.
#
#   bench/run.sh            full run (about 6 minutes on two cores once built)
#   bench/run.sh --quick    fewer and shorter repetitions (about 1.5 minutes)
#
# Builds the product and the helpers in build/bench, stages an install, and runs everything
# on its own Xvfb display against the emulated I2C bus and video device. Raw measurements
# stay in build/bench/raw for a closer look.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=$root/build/bench
raw=$build/raw
out=$root/docs/bench

started=$(date +%s)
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

say() { echo "== $*"; }

# --- What the run needs from Debian ----------------------------------------------------------
packages=(build-essential cmake pkg-config libgtkmm-3.0-dev libopencv-dev libx11-dev libxtst-dev
          xvfb strace ffmpeg python3 python3-matplotlib)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  say "installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >/dev/null || { echo "bench: could not install ${missing[*]}" >&2; exit 1; }
fi

# --- Build and stage ---------------------------------------------------------------------------
say "building in $build"
cmake -S "$bench" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
panel_targets=(lenscontrol i2c_bus_emulator map_wait bare_window glade_window bus_one_command bus_command_cost slider_drag)
viewer_targets=(Orvix video_device_emulator dqbuf_tap show_tap opencv_probe snapshot_key_timer picture_cost)
have_panel=true have_viewer=true
if ! cmake --build "$build" -j 2 >"$build/build.log" 2>&1; then
  # Build what can be built, so the figures that do not need the rest still come out.
  cmake --build "$build" -j 2 --target "${panel_targets[@]}" >>"$build/build.log" 2>&1 || have_panel=false
  cmake --build "$build" -j 2 --target "${viewer_targets[@]}" >>"$build/build.log" 2>&1 || have_viewer=false
  echo "bench: the full build failed (see $build/build.log); panel figures: $have_panel, viewer figures: $have_viewer"
fi
$have_panel || { echo "bench: nothing to measure without the panel build" >&2; exit 1; }

stage=$build/stage
rm -rf "$stage" "$raw"
mkdir -p "$raw" "$out"
if ! DESTDIR=$stage cmake --install "$build" --prefix /usr >"$raw/install.log" 2>&1; then
  # The viewer's half may be missing: lay the panel's installed files out by hand.
  rm -rf "$stage"
  mkdir -p "$stage/usr/lib/vezevizevovar" "$stage/usr/share/vezevizevovar/gladeGui"
  cp "$build/product/panel/lenscontrol" "$stage/usr/lib/vezevizevovar/"
  ln -s ../../lib/vezevizevovar/lenscontrol "$stage/usr/share/vezevizevovar/lenscontrol"
  cp "$root/panel/gladeGui/window_main.glade" "$stage/usr/share/vezevizevovar/gladeGui/"
  if $have_viewer; then
    mkdir -p "$stage/usr/share/vezevizevovar/viewer"
    cp "$build/product/viewer/Orvix" "$stage/usr/lib/vezevizevovar/"
    ln -s ../../../lib/vezevizevovar/Orvix "$stage/usr/share/vezevizevovar/viewer/Orvix"
  fi
  echo "bench: cmake --install failed (see $raw/install.log); staged lenscontrol by hand" | tee -a "$raw/notes.txt"
fi

# A layer whose viewer does nothing, so that the panel's start-up is the panel's alone.
standin=$build/standin
rm -rf "$standin"
mkdir -p "$standin/usr/share/vezevizevovar/viewer"
printf '#!/bin/sh\nexit 0\n' >"$standin/usr/share/vezevizevovar/viewer/Orvix"
chmod +x "$standin/usr/share/vezevizevovar/viewer/Orvix"

installed=("$root/tools/run-installed.sh" --layer "$stage")
i2c_emulator=$build/product/tools/i2c_bus_emulator/libi2c_bus_emulator.so
video_emulator=$build/product/tools/video_device_emulator/libvideo_device_emulator.so

# --- An X display of our own -------------------------------------------------------------------
work=$(mktemp -d /tmp/vv-bench.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for n in $(seq 120 139); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=":$n"
    break
  fi
  xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "bench: no free X display in 120-139" >&2; exit 1; }
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY

{
  echo "bench: mode=$mode display=$DISPLAY"
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
  echo "cores: $(nproc)"
  echo "memory: $(free -g | awk '/^Mem:/{print $2}') GiB"
  echo "kernel: $(uname -r)"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "load_start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "ffmpeg: $(ffmpeg -hide_banner -version 2>/dev/null | head -1 | cut -d' ' -f1-3)"
} >"$raw/machine.txt"

# Prefixes a helper's "bench:" line with the run's labels.
label() { sed -n "s/^bench: /bench: $* /p"; }

# --- 1. Start-up -------------------------------------------------------------------------------
say "1. start-up: $startup_runs alternating runs each (after one warm-up round)"
# All run under the same overlays, so none pays for lookups the others do not. The panel's
# window built by the toolkit alone tells what the window costs apart from the panel's code.
for i in $(seq 0 "$startup_runs"); do
  case $((i % 3)) in
    0) order=(panel bare glade) ;;
    1) order=(bare glade panel) ;;
    2) order=(glade panel bare) ;;
  esac
  for program in "${order[@]}"; do
    case $program in
      panel) cmd=("$build/map_wait" --title "$panel_title" -- /usr/share/vezevizevovar/lenscontrol) ;;
      bare) cmd=("$build/map_wait" --title "$bare_title" -- "$build/bare_window") ;;
      glade) cmd=("$build/map_wait" --title "$panel_title" -- "$build/glade_window") ;;
    esac
    line=$(timeout 60 "${installed[@]}" --layer "$standin" -- "${cmd[@]}" 2>>"$raw/console.log" |
           label "program=$program run=$i")
    [ "$i" -gt 0 ] && echo "$line" >>"$raw/startup.txt"
  done
done

# --- 2. A command on the bus -------------------------------------------------------------------
say "2. bus: system calls of one transfer, CPU per command"
# A regular file stands in for the bus device in a private /dev, and strace makes the slave
# select succeed on it: the trace shows the product's own calls, with nothing preloaded.
unshare_opts=(-m)
[ "$(id -u)" -eq 0 ] || unshare_opts=(-r -m)
if unshare "${unshare_opts[@]}" --propagation private sh -c '
    mount -t tmpfs tmpfs /dev && : >/dev/i2c-1 && { mknod -m 666 /dev/null c 1 3 2>/dev/null; true; } &&
    strace -f -xx -o "$1" -e trace=open,openat,ioctl,write,close -e inject=ioctl:retval=0 "$2"' \
    sh "$work/strace.txt" "$build/bus_one_command" >>"$raw/console.log" 2>&1; then
  sed -n '/close(-1000)/,/close(-1001)/p' "$work/strace.txt" | sed '1d;$d;s/^[0-9]* *//' >"$raw/transfer_syscalls.txt"
else
  echo "bench: error=strace_failed" >"$raw/transfer_syscalls.txt"
fi
# The same transfer through the emulated bus, every system call counted.
for log in off on; do
  env_log=()
  [ "$log" = on ] && env_log=(I2C_EMU_LOG="$work/strace-bus.log")
  env LD_PRELOAD="$i2c_emulator" "${env_log[@]}" strace -f -o "$work/strace-emu.txt" "$build/bus_one_command" >/dev/null 2>&1
  n=$(sed -n '/close(-1000)/,/close(-1001)/p' "$work/strace-emu.txt" | sed '1d;$d' | wc -l)
  echo "bench: log=$log emulated_syscalls=$n" >>"$raw/transfer_emulated.txt"
done
for i in $(seq 1 "$bus_reps"); do
  for log in off on; do
    rm -f "$work/bus-cost.log"
    env_log=()
    [ "$log" = on ] && env_log=(I2C_EMU_LOG="$work/bus-cost.log")
    env LD_PRELOAD="$i2c_emulator" "${env_log[@]}" "$build/bus_command_cost" 10000 |
      label "log=$log run=$i" >>"$raw/bus_cost.txt"
  done
done

# --- 3. A slider drag --------------------------------------------------------------------------
say "3. slider drag: 10,000 changes in the real window, $slider_reps runs with the bus log off and on"
for i in $(seq 1 "$slider_reps"); do
  for log in off on; do
    rm -f "$work/slider-bus.log"
    env_log=()
    [ "$log" = on ] && env_log=(I2C_EMU_LOG="$work/slider-bus.log")
    timeout 120 env LD_PRELOAD="$i2c_emulator" "${env_log[@]}" "$build/slider_drag" 10000 2>>"$raw/console.log" |
      sed -n 's/^bench-note: /note: /p; s/^bench: /bench: log='"$log"' run='"$i"' /p' >>"$raw/slider.txt"
  done
done

# --- 6a. The panel's memory once it has settled ------------------------------------------------
say "6. panel memory in steady state: $steady_runs runs, 3 s after the window maps"
for i in $(seq 1 "$steady_runs"); do
  timeout 60 "${installed[@]}" --layer "$standin" -- env LD_PRELOAD="$i2c_emulator" \
    "$build/map_wait" --title "$panel_title" --hold-ms 3000 -- /usr/share/vezevizevovar/lenscontrol \
    2>>"$raw/console.log" | label "program=panel run=$i" >>"$raw/panel_steady.txt"
done

if ! $have_viewer; then
  echo "bench: the viewer or the video device emulator did not build: figures 4 and 5 are missing" |
    tee -a "$raw/notes.txt"
else
  # --- 4. The viewer against its peers ---------------------------------------------------------
  say "4. viewer: $viewer_rounds rounds of Orvix, ffmpeg and ffplay, ${viewer_seconds}s steady each"
  # The taps go ahead of the emulator, so that they see what it answers.
  peer_env=(LD_PRELOAD="$build/libdqbuf_tap.so:$video_emulator" BENCH_DQBUF_LOG="$work/dq.log")
  viewer_env=(LD_PRELOAD="$build/libdqbuf_tap.so:$build/libshow_tap.so:$video_emulator"
              BENCH_DQBUF_LOG="$work/dq.log" BENCH_SHOW_LOG="$work/show.log")
  esc_cmd="$build/snapshot_key_timer --title '$viewer_title' --dir $work --file none --count 0 --esc"
  v4l2_in=(-f v4l2 -video_size 960x720 -framerate 25)
  mkdir -p "$work/viewer"
  for r in $(seq 1 "$viewer_rounds"); do
    order=(orvix ffmpeg ffplay)
    [ $((r % 3)) -eq 2 ] && order=(ffmpeg ffplay orvix)
    [ $((r % 3)) -eq 0 ] && order=(ffplay orvix ffmpeg)
    for program in "${order[@]}"; do
      case $program in
        orvix)
          (cd "$work/viewer" && $py "$bench/viewer_session.py" --x-server-pid "$xvfb_pid" --label orvix --dq-log "$work/dq.log" \
             --show-log "$work/show.log" --seconds "$viewer_seconds" --stop esc --esc-cmd "$esc_cmd" -- \
             "${installed[@]}" -- env "${viewer_env[@]}" /usr/share/vezevizevovar/viewer/Orvix) ;;
        ffmpeg)
          $py "$bench/viewer_session.py" --x-server-pid "$xvfb_pid" --label ffmpeg --dq-log "$work/dq.log" --seconds "$viewer_seconds" -- \
            env "${peer_env[@]}" ffmpeg -nostdin -hide_banner -loglevel error "${v4l2_in[@]}" -i /dev/video0 \
            -pix_fmt bgr24 -f null - ;;
        ffplay)
          $py "$bench/viewer_session.py" --x-server-pid "$xvfb_pid" --label ffplay --dq-log "$work/dq.log" --seconds "$viewer_seconds" -- \
            env "${peer_env[@]}" ffplay -nostats -hide_banner -loglevel error "${v4l2_in[@]}" /dev/video0 ;;
      esac 2>>"$raw/console.log" | label "round=$r" >>"$raw/viewer.txt"
    done
  done
  # The emulated camera's own work per picture, inside every reader's figure above.
  "$build/picture_cost" "$picture_frames" 2>>"$raw/console.log" >>"$raw/picture_cost.txt"
  # The viewer's capture on its own, without showing anything: splits its cost per frame.
  (cd "$work/viewer" && env LD_PRELOAD="$video_emulator" OPENCV_LOG_LEVEL=ERROR \
     "$build/opencv_probe" capture "$probe_seconds" 2>>"$raw/console.log") >>"$raw/capture_probe.txt"

  # --- 5. A snapshot ---------------------------------------------------------------------------
  say "5. snapshot: $snapshots key presses to a complete file, and the encode alone"
  (cd "$work/viewer" && env LD_PRELOAD="$video_emulator" OPENCV_LOG_LEVEL=ERROR \
     "$build/opencv_probe" encode 100 2>>"$raw/console.log") >>"$raw/encode.txt"
  mkdir -p "$work/snap"
  (cd "$work/snap" && exec "${installed[@]}" -- env LD_PRELOAD="$video_emulator" \
     /usr/share/vezevizevovar/viewer/Orvix >>"$raw/console.log" 2>&1) &
  viewer_pid=$!
  timeout 120 "$build/snapshot_key_timer" --title "$viewer_title" --dir "$work/snap" \
    --file "$snapshot_file" --count "$snapshots" --spacing-ms 300 --esc >>"$raw/snapshot.txt" 2>>"$raw/console.log"
  for _ in $(seq 50); do kill -0 "$viewer_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$viewer_pid" 2>/dev/null; then
    echo "note: the viewer did not end on Esc; stopped" >>"$raw/notes.txt"
    kill "$viewer_pid" 2>/dev/null
  fi
  wait "$viewer_pid" 2>/dev/null
fi

echo "load_end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw/machine.txt"
echo "took: $(( $(date +%s) - started )) s" >>"$raw/machine.txt"

# --- The table and the chart -------------------------------------------------------------------
say "report"
$py "$bench/report.py" --raw "$raw" --markdown "$out/results.md" --chart "$out/viewer.png"
