#!/usr/bin/env bash
# End-to-end checks of the installed panel at its fixed paths, against the emulated bus.
# Stand-ins for the viewer and the snapshot program record when they run.
#
#   panel_e2e.sh <case>
#
# Environment (set by the test registration): VV_STAGE_DIR, VV_RUN_INSTALLED, VV_I2C_EMULATOR,
# VV_VIDEO_EMULATOR, VV_OPERATOR_MODULE, VV_SHOTS (where pictures of the screen go).
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/../../scripts/lib/x-server.sh"
describe_display=$(dirname "$0")/../support/describe-display.sh
readonly describe_display

readonly greeting=" Hi Raspberry Pi!! Loading camera settings"
readonly started=" Connecting to camera was succesfull"

work=$(mktemp -d)
standin_pids=()
cleanup() {
  local pid
  # A viewer stand-in that a panel started just before it ended may still be on its way to
  # recording itself, and write into the folder while it goes: try again a few times.
  for _ in 1 2 3 4 5; do
    note_standins
    for pid in "${standin_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if rm -rf "$work" 2>/dev/null; then
      stop_x_server
      return 0
    fi
    sleep 0.2
  done
  rm -rf "$work"
  stop_x_server
}
trap cleanup EXIT

# Keeps the viewer stand-ins that have started, which outlive the panel, for the cleanup.
note_standins() {
  local what pid
  if [ -f "$work/events" ]; then
    while read -r what pid _; do
      if [ "$what" = viewer ]; then standin_pids+=("$pid"); fi
    done < "$work/events"
  fi
}

# make_standins [VIEWER_SECONDS] [SNAPSHOT_SECONDS]: a layer with stand-ins for the viewer and
# the snapshot program, which run for that long (60 s and 1 s unless told).
make_standins() {
  local layer=$work/standins viewer_runs=${1:-60} snapshot_runs=${2:-1}
  mkdir -p "$layer/usr/share/vezevizevovar/viewer" "$layer/usr/share/vezevizevovar/snapshot"
  cat > "$layer/usr/share/vezevizevovar/viewer/Orvix" <<SH
#!/bin/sh
echo "viewer \$\$ \$(pwd)" >> "\$VV_EVENTS"
exec sleep $viewer_runs
SH
  cat > "$layer/usr/share/vezevizevovar/snapshot/Pictor" <<SH
#!/bin/sh
echo "snapshot-begin" >> "\$VV_EVENTS"
sleep $snapshot_runs
echo "snapshot-end" >> "\$VV_EVENTS"
SH
  chmod +x "$layer/usr/share/vezevizevovar/viewer/Orvix" "$layer/usr/share/vezevizevovar/snapshot/Pictor"
  echo "$layer"
}

# panel_command [--camera] DIR STEPS [LAYER]...: sets $panel_cmd to the installed panel over
# the stage and the extra layers, on the emulated bus (and camera, with --camera), the operator
# playing STEPS; the bus log and the stand-ins' events go to DIR.
panel_command() {
  local preload=$VV_I2C_EMULATOR layer
  if [ "$1" = --camera ]; then
    preload+=":$VV_VIDEO_EMULATOR"
    shift
  fi
  local dir=$1 steps=$2
  shift 2
  panel_cmd=("$VV_RUN_INSTALLED" --layer "$VV_STAGE_DIR")
  for layer in "$@"; do panel_cmd+=(--layer "$layer"); done
  panel_cmd+=(-- env LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" I2C_EMU_LOG="$dir/bus.log"
              GTK_MODULES="$VV_OPERATOR_MODULE" VV_OPERATOR_STEPS="$steps" VV_EVENTS="$dir/events"
              /usr/share/vezevizevovar/lenscontrol)
}

# run_panel [--camera] STEPS [LAYER]...: runs the installed panel until it exits; sets $status.
# The limit outlasts the operator's longest await, so that an event that never comes ends the
# panel with the operator's own line (status 3) rather than a silent kill.
run_panel() {
  local camera=()
  if [ "$1" = --camera ]; then
    camera=(--camera)
    shift
  fi
  : > "$work/events"
  panel_command "${camera[@]}" "$work" "$@"
  status=0
  timeout 90 "${panel_cmd[@]}" > "$work/stdout" 2> "$work/stderr" || status=$?
  note_standins
}

bus_frames() { cut -f4 "$work/bus.log" 2>/dev/null || true; }

# What the last panel run saw: its console, where the viewer's lines go too, the events of
# the stand-ins and watchers, and the windows on the display.
panel_run_account() {
  echo "its standard output and error (the viewer's included):"
  sed 's/^/  /' "$work/stdout" "$work/stderr"
  echo "events: $(tr '\n' ' ' < "$work/events")"
  "$describe_display"
}

expect_clean_exit() {
  [ "$status" -eq 0 ] || fail "the panel exited with $status instead of 0; $(panel_run_account)"
}

case_console_order_and_one_viewer() {
  local standins; standins=$(make_standins)
  printf 'await viewer 1\nclose\n' > "$work/steps"
  run_panel "$work/steps" "$standins"
  expect_clean_exit
  local first3; first3=$(head -n 3 "$work/stdout")
  [ "$first3" = "$greeting"$'\n'$'\n'"$started" ] ||
    fail "console order is wrong: $(printf '%q' "$(cat "$work/stdout")")"
  [ "$(grep -c '^viewer' "$work/events")" -eq 1 ] || fail "start-up must start exactly one viewer"
  [ "$(cut -d' ' -f3- "$work/events")" = "$PWD" ] ||
    fail "the viewer ran in $(cut -d' ' -f3- "$work/events") instead of the panel's $PWD"
  [ -z "$(bus_frames)" ] || fail "start-up talked to the camera: $(bus_frames)"
  kill -0 "${standin_pids[0]}" 2>/dev/null || fail "closing the panel must leave the viewer running"
}

case_every_control_reaches_the_bus() {
  local standins; standins=$(make_standins)
  cat > "$work/steps" <<'STEPS'
click btn_zoom_in
click btn_zoom_out
click btn_zoom_stop
choose comboboxtxt_zoom_speed 4
click btn_zoom_in
choose comboboxtxt_zoom_mode 2
slide scrb_zoom_pos 4660
click btn_go_to_pos
choose comboboxtxt_focus_mode 1
click btn_focus_tele
choose comboboxtxt_focus_speed 6
click btn_focus_wide
click btn_focus_stop
choose comboboxtxt_awb_mode 1
click btn_wb_p2s
choose comboboxtxt_awb_mode 2
slide scrb_man_red_gain 12
slide scrb_man_blue_gain 9
tick chbtn_man_gain 1
slide scrb_man_gain 100
choose comboboxtxt_shutter_mode 1
slide scrb_man_iris 11
tick chbtn_wdr_mode 1
slide scrb_wdr_level 40
tick chbtn_dnr_mode 1
slide scrb_dnr_level 3
tick chbtn_image_stabilizer_on 1
choose comboboxtxt_is_level 0
choose comboboxtxt_is_filter 1
choose comboboxtxt_aperature_gain 0
tick chbtn_mirror_mode 1
tick chbtn_flip_mode 1
tick chbtn_freeze 1
choose comboboxtxt_video_mode 1
close
STEPS
  # comboboxtxt_is_level is greyed until the stabilizer is on, so it is chosen after the switch.
  run_panel "$work/steps" "$standins"
  expect_clean_exit
  local expected="f2 00 31
f2 00 32
f2 00 00
f2 00 51
f2 01 12
f2 02 34
f2 00 03
f2 04 c0
f2 04 31
f2 04 72
f2 04 00
f2 14 02
f2 14 a5
f2 10 01
f2 11 0c
f2 12 09
f2 20 01
f2 21 64
f2 22 ff
f2 23 0b
f2 24 80
f2 28 28
f2 25 80
f2 29 03
f2 34 80
f2 35 00
f2 36 01
f2 27 00
f2 30 01
f2 31 01
f2 32 01
f2 2a 01"
  [ "$(bus_frames)" = "$expected" ] ||
    fail "frames on the bus differ:"$'\n'"$(diff <(echo "$expected") <(bus_frames) || true)"
  [ "$(grep -vc '^$' "$work/stdout")" -eq 2 ] || fail "a control printed something: $(cat "$work/stdout")"
}

case_greyed_controls_cannot_be_operated() {
  local standins; standins=$(make_standins)
  printf 'click btn_focus_tele\nclose\n' > "$work/steps"
  run_panel "$work/steps" "$standins"
  [ "$status" -eq 3 ] || fail "operating the greyed focus button should have been refused (status $status)"
  [ -z "$(bus_frames)" ] || fail "a greyed control reached the bus"
}

case_snapshot_runs_the_snapshot_program_then_one_more_viewer() {
  local standins; standins=$(make_standins)
  printf 'await viewer 1\nemit-clicked btn_snapshot\nawait viewer 2\nclose\n' > "$work/steps"
  run_panel "$work/steps" "$standins"
  expect_clean_exit
  local events; events=$(cut -d' ' -f1 "$work/events")
  [ "$events" = $'viewer\nsnapshot-begin\nsnapshot-end\nviewer' ] ||
    fail "expected viewer, snapshot program, then one more viewer; got: ${events//$'\n'/ }"
}

case_failing_bus_is_reported_with_its_status() {
  local standins; standins=$(make_standins)
  printf 'click btn_zoom_in\nclose\n' > "$work/steps"
  I2C_EMU_FAULT=nak run_panel "$work/steps" "$standins"
  expect_clean_exit
  grep -qx " An error occured in Zoom-In call function 82: " "$work/stdout" ||
    fail "the Zoom-In failure was not reported: $(cat "$work/stdout")"
}

# The real viewer, on the emulated camera, comes up with the panel and outlives it. It runs on
# an X server of its own: on a shared one the windows of other tests come and go, and the
# count of viewer windows is this test's alone.
case_real_viewer_starts_with_the_panel_and_outlives_it() {
  local viewer_title="Halvern Vision Engineering: Image viewer"
  start_x_server 1280x1024
  printf 'await viewer-window 1\nclose\n' > "$work/steps"
  (
    # One short search after another: xdotool ends a search with an X error (BadWindow)
    # when a window it is reading goes meanwhile, so one long --sync search can miss the
    # viewer for good.
    if wait_for --every 0.5 60 xdotool search --name "^$viewer_title\$"; then
      sleep 2  # let a few frames through before the picture is taken
      mkdir -p "$VV_SHOTS"
      import -window root "$VV_SHOTS/panel-and-viewer.png" 2>/dev/null || true
      echo "viewer-window" >> "$work/events"
    fi
  ) &
  local watcher=$!
  run_panel --camera "$work/steps"
  kill "$watcher" 2>/dev/null || true
  expect_clean_exit
  local viewers; viewers=$(xdotool search --name "^$viewer_title\$" 2>/dev/null | wc -l)
  [ "$viewers" -eq 1 ] || fail "expected the one viewer window to stay open after the panel, found $viewers"
  local pid; pid=$(xdotool search --name "^$viewer_title\$" getwindowpid 2>/dev/null | head -n 1 || true)
  if [ -z "$pid" ] || process_ended "$pid"; then
    fail "the viewer process is gone"
  fi
  standin_pids+=("$pid")
  if grep -q "Error" "$work/stdout" "$work/stderr"; then
    fail "the viewer reported an error: $(cat "$work/stdout" "$work/stderr")"
  fi
}

# Broken window files: a clear message naming the file, status 1, no crash.
glade_fault() {
  local kind=$1 expect=$2
  local layer=$work/broken
  local glade=$layer/usr/share/vezevizevovar/gladeGui/window_main.glade
  mkdir -p "$(dirname "$glade")"
  local source=$VV_STAGE_DIR/usr/share/vezevizevovar/gladeGui/window_main.glade
  case $kind in
    missing) ;;  # handled below with a stage copy that lacks the file
    directory) mkdir -p "$glade" ;;
    invalid) echo 'this is not a window file' > "$glade" ;;
    truncated) head -c 2000 "$source" > "$glade" ;;
    wrong-class) sed 's/class="GtkScrollbar" id="scrb_zoom_pos"/class="GtkScale" id="scrb_zoom_pos"/' "$source" > "$glade" ;;
    missing-id) sed 's/id="btn_focus_stop"/id="btn_focus_halt"/' "$source" > "$glade" ;;
  esac
  local standins; standins=$(make_standins)
  echo close > "$work/steps"
  if [ "$kind" = missing ]; then
    cp -a "$VV_STAGE_DIR" "$work/stage-without-glade"
    rm "$work/stage-without-glade/usr/share/vezevizevovar/gladeGui/window_main.glade"
    VV_STAGE_DIR=$work/stage-without-glade run_panel "$work/steps" "$standins"
  else
    run_panel "$work/steps" "$layer" "$standins"
  fi
  [ "$status" -eq 1 ] || fail "$kind window file: exit status $status instead of 1"
  ! grep -q CRITICAL "$work/stderr" ||
    fail "$kind window file: toolkit criticals come before the message: $(cat "$work/stderr")"
  grep -q "/usr/share/vezevizevovar/gladeGui/window_main.glade" "$work/stderr" ||
    fail "$kind window file: the message does not name the file: $(cat "$work/stderr")"
  grep -q -- "$expect" "$work/stderr" ||
    fail "$kind window file: the message does not say '$expect': $(cat "$work/stderr")"
}

case_missing_window_file_is_reported() { glade_fault missing "No such file"; }
case_unreadable_window_file_is_reported() { glade_fault directory "could not load"; }
case_invalid_window_file_is_reported() { glade_fault invalid "could not load"; }
case_truncated_window_file_is_refused() { glade_fault truncated "lacks these controls"; }
case_wrong_class_control_is_named() { glade_fault wrong-class "scrb_zoom_pos"; }
case_missing_control_is_named() { glade_fault missing-id "btn_focus_stop"; }

# A window file cut anywhere, as an interrupted copy or a full disk leaves it: each cut either
# starts normally or is refused with one line and status 1. Cuts are spread over the file and
# packed in its last bytes, where every control is declared but not yet inside the window.
# Three run at a time: each start is mostly the toolkit's own, slow in a sanitizer build.
case_window_file_cut_anywhere_starts_or_is_refused() {
  local source=$VV_STAGE_DIR/usr/share/vezevizevovar/gladeGui/window_main.glade
  local size; size=$(stat -c %s "$source")
  local standins; standins=$(make_standins 0)
  echo close > "$work/steps"
  local cuts=() running=0
  for i in $(seq 0 9); do cuts+=($((size * i / 10))); done
  for back in $(seq 208 -16 0); do cuts+=($((size - back))); done
  for cut in "${cuts[@]}"; do
    run_cut "$cut" "$source" "$standins" &
    running=$((running + 1))
    if [ "$running" -eq 3 ]; then wait; running=0; fi
  done
  wait
  local starts=0 refused_near_end=0
  for cut in "${cuts[@]}"; do
    local dir=$work/cut-$cut status; status=$(cat "$dir/status")
    if [ "$status" -eq 0 ]; then
      grep -qx "$started" "$dir/stdout" || fail "cut at $cut: started without its start-up line"
      starts=$((starts + 1))
    elif [ "$status" -eq 1 ]; then
      [ "$(wc -l < "$dir/stderr")" -eq 1 ] ||
        fail "cut at $cut: expected one line, got: $(cat "$dir/stderr")"
      grep -q "^ Error ! .*/usr/share/vezevizevovar/gladeGui/window_main.glade" "$dir/stderr" ||
        fail "cut at $cut: the line does not name the file: $(cat "$dir/stderr")"
      [ "$cut" -lt $((size - 208)) ] || refused_near_end=$((refused_near_end + 1))
    else
      fail "cut at $cut of $size bytes: exit status $status: $(tail -n 5 "$dir/stderr")"
    fi
  done
  if [ "$starts" -eq 0 ] || [ "$refused_near_end" -eq 0 ]; then
    fail "the cuts missed a case: $starts started, $refused_near_end refused near the end"
  fi
}

# run_cut CUT SOURCE STANDINS: runs the panel on SOURCE's first CUT bytes; its status and
# output go to $work/cut-CUT.
run_cut() {
  local cut=$1 source=$2 standins=$3
  local dir=$work/cut-$cut
  local glade=$dir/layer/usr/share/vezevizevovar/gladeGui/window_main.glade
  mkdir -p "$(dirname "$glade")"
  head -c "$cut" "$source" > "$glade"
  local status=0 panel_cmd
  panel_command "$dir" "$work/steps" "$dir/layer" "$standins"
  timeout 120 "${panel_cmd[@]}" > "$dir/stdout" 2> "$dir/stderr" || status=$?
  echo "$status" > "$dir/status"
}

# start_panel <steps-file> [extra layer]...: starts the installed panel in the background,
# leading a process group of its own as a terminal's foreground job does; $panel is its pid.
start_panel() {
  : > "$work/events"
  panel_command "$work" "$@"
  setsid env --default-signal=INT,QUIT "${panel_cmd[@]}" > "$work/stdout" 2> "$work/stderr" &
  panel=$!
  standin_pids+=("$panel")
}

# end_of_panel SECONDS: waits for the panel to end and sets $status; a panel still running
# after SECONDS is killed, which gives status 137.
end_of_panel() {
  wait_for "$1" process_ended "$panel" || kill -KILL "$panel" 2>/dev/null || true
  set +e
  wait "$panel" 2>/dev/null
  status=$?
  set -e
}

has_event() { grep -q "^$1" "$work/events"; }

# Ctrl-C reaches the terminal's whole foreground group: the panel, the shell and the program
# the panel waits for. The panel ends by the signal, as a terminal user expects.
ctrl_c_while() {
  local event=$1 steps=$2
  local standins; standins=$(make_standins 60 60)
  printf '%b' "$steps" > "$work/steps"
  start_panel "$work/steps" "$standins"
  wait_for 30 has_event "$event" || fail "$event never came"
  kill -INT -- "-$panel"
  end_of_panel 20
  [ "$status" -eq 130 ] ||
    fail "Ctrl-C while $event: the panel ended with $status, not by SIGINT (130); 137: it ignored Ctrl-C"
}

case_ctrl_c_ends_the_panel_while_the_viewer_runs() { ctrl_c_while viewer 'await viewer 1\n'; }
case_ctrl_c_ends_the_panel_while_the_snapshot_program_runs() {
  ctrl_c_while snapshot-begin 'await viewer 1\nemit-clicked btn_snapshot\n'
}

# Standard output is a file here, as under a desktop launcher's log or a pipe: each line is
# there once it is printed, in order, even when the panel is killed before it could flush.
case_console_lines_reach_a_file_as_they_are_printed() {
  local standins; standins=$(make_standins)
  printf 'click btn_zoom_in\nawait go 1\nclick btn_zoom_out\n' > "$work/steps"
  I2C_EMU_FAULT=nak I2C_EMU_FAULT_AT=2 start_panel "$work/steps" "$standins"
  wait_for 30 test -s "$work/bus.log" || fail "the zoom-in command never reached the bus"
  [ "$(cat "$work/stdout")" = "$greeting"$'\n\n'"$started" ] ||
    fail "after the first command the file holds: $(printf '%q' "$(cat "$work/stdout")")"
  echo go >> "$work/events"
  local failure=" An error occured in Zoom-Out call function 82: "
  wait_for 30 grep -qx "$failure" "$work/stdout" || fail "the Zoom-Out failure never came"
  kill -KILL "$panel"
  end_of_panel 20
  [ "$(cat "$work/stdout")" = "$greeting"$'\n\n'"$started"$'\n'"$failure" ] ||
    fail "the file holds: $(printf '%q' "$(cat "$work/stdout")")"
}

"case_$1"
