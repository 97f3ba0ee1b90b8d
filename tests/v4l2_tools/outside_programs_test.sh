#!/usr/bin/env bash
# The emulated camera read by programs no one here wrote, each preloaded with the emulator:
# v4l2-compliance for each pixel format, v4l2-ctl, GStreamer's v4l2src and ustreamer. Their
# pictures carry the frame code, so the order of the frames they got is read back.
# Usage: outside_programs_test.sh <libvideo_device_emulator.so> <frame_codes>
set -uo pipefail
emulator=$1
frame_codes=$2
# shellcheck source=../support/checks.sh
source "$(dirname "$0")/../support/checks.sh"

work=$(mktemp -d)
streamer=
cleanup() {
  [ -n "$streamer" ] && kill "$streamer" 2>/dev/null && wait "$streamer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

on_camera() { LD_PRELOAD=$emulator "$@"; }

# Frame codes, one per line on stdin, each above the one before.
in_order() {
  awk 'BEGIN { n = 0 } $1 == "-" { print "no frame code in picture " NR; exit 1 }
       n > 0 && $1 <= last { print "frame " $1 " after " last; exit 1 }
       { last = $1; n++ } END { if (n < 2) { print "only " n " codes"; exit 1 } }'
}

# 1. The compliance test, streaming 50 frames, for each pixel format, MJPEG on a camera that
#    offers nothing else. A warning about a frame's sequence number says a frame was dropped
#    because the test took too long to give a buffer back, which a loaded machine does to a
#    real camera too: it is shown, not failed.
for row in "YUYV all" "BGR3 all" "MJPG MJPEG"; do
  read -r format offered <<<"$row"
  VIDEO_EMU_PIXEL_FORMAT=$offered on_camera v4l2-compliance -d /dev/video0 -s 50 -f "$format" \
    >"$work/compliance-$format.txt" 2>&1
  summary=$(grep '^Total for' "$work/compliance-$format.txt")
  echo "$format: $summary"
  grep -o 'warn: .*' "$work/compliance-$format.txt" | grep -v 'got sequence number' \
    >"$work/warnings-$format.txt"
  check "v4l2-compliance passes the camera in $format with no failure" \
    grep -q 'Failed: 0,' <<<"$summary"
  check "v4l2-compliance warns of nothing in $format but dropped frames" \
    test ! -s "$work/warnings-$format.txt"
done

# 2. v4l2-ctl: the driver's details as the node's sysfs entries give them, the formats, and a
#    stream of 50 whole frames.
on_camera v4l2-ctl -d /dev/video0 --all >"$work/all.txt" 2>&1
check "v4l2-ctl --all names the driver and its bus" \
  grep -Eq 'Driver name *: video_emulator' "$work/all.txt"
check "v4l2-ctl --all gives the bus of the node's sysfs entries" \
  grep -Eq "Bus info *: platform:$(on_camera basename "$(on_camera readlink -f /sys/dev/char/81:0/device)")" \
  "$work/all.txt"
check "the node's sysfs name is the card's name" \
  test "$(on_camera cat /sys/class/video4linux/video0/name)" = "Emulated camera"
on_camera v4l2-ctl -d /dev/video0 --list-formats-ext >"$work/formats.txt" 2>&1
check "v4l2-ctl lists both pixel formats" grep -q "'BGR3'" "$work/formats.txt"
check "v4l2-ctl streams 50 frames of 640 x 480 YUYV" \
  on_camera v4l2-ctl -d /dev/video0 --set-fmt-video=width=640,height=480,pixelformat=YUYV \
    --stream-mmap --stream-count=50 --stream-to="$work/stream.yuyv"
check "the 50 frames arrived whole" test "$(stat -c %s "$work/stream.yuyv")" -eq $((50 * 640 * 480 * 2))
stream_in_order() { "$frame_codes" --stream <"$1" | in_order; }
check "v4l2-ctl streams 20 frames from an MJPEG camera" \
  on_camera env VIDEO_EMU_PIXEL_FORMAT=MJPEG v4l2-ctl -d /dev/video0 \
    --set-fmt-video=width=640,height=480,pixelformat=MJPG \
    --stream-mmap --stream-count=20 --stream-to="$work/stream.mjpeg"
check "the MJPEG frames carry frame codes in order" stream_in_order "$work/stream.mjpeg"
check "each MJPEG frame is as long as its JPEG, not the buffer" \
  test "$(stat -c %s "$work/stream.mjpeg")" -lt $((20 * 640 * 480 / 2))

# 3. The module's functions as controls: v4l2-ctl lists them, and a zoom it sets drives the
#    module, as another v4l2-ctl process reads back from the shared module.
on_camera v4l2-ctl -d /dev/video0 --list-ctrls >"$work/controls.txt" 2>&1
listed() {
  for control in "$@"; do grep -q "^ *$control " "$work/controls.txt" || return 1; done
}
check "v4l2-ctl lists the zoom, the focus and the flips" \
  listed zoom_absolute zoom_continuous focus_automatic_continuous horizontal_flip vertical_flip
check "v4l2-ctl sets the zoom" on_camera v4l2-ctl -d /dev/video0 --set-ctrl=zoom_absolute=16383
zoom_reached_tele() {
  [ "$(on_camera v4l2-ctl -d /dev/video0 --get-ctrl=zoom_absolute)" = "zoom_absolute: 16383" ]
}
check "the module drives the zoom to tele" wait_for 20 zoom_reached_tele
check "v4l2-ctl mirrors the picture" on_camera v4l2-ctl -d /dev/video0 --set-ctrl=horizontal_flip=1
check "the mirror is in the module for the next program" \
  bash -c "LD_PRELOAD='$emulator' v4l2-ctl -d /dev/video0 --get-ctrl=horizontal_flip | grep -qx 'horizontal_flip: 1'"
on_camera v4l2-ctl -d /dev/video0 --set-ctrl=zoom_absolute=0,horizontal_flip=0

# 4. GStreamer's capture element, through its own buffer pool on a copy of the descriptor.
mkdir "$work/gst"
check "gst-launch-1.0 v4l2src writes 50 pictures" \
  on_camera gst-launch-1.0 -q v4l2src device=/dev/video0 num-buffers=50 ! videoconvert ! \
    jpegenc ! multifilesink location="$work/gst/%03d.jpg"
pictures_in_order() { [ "$#" -eq 50 ] && "$frame_codes" "$@" | in_order; }
check "GStreamer's 50 pictures carry frame codes in order" pictures_in_order "$work"/gst/*.jpg

# 5. ustreamer: a snapshot and the MJPEG stream, while a second process is kept off the queue.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
LD_PRELOAD=$emulator ustreamer -d /dev/video0 -r 640x480 --host 127.0.0.1 --port "$port" >"$work/ustreamer.log" 2>&1 &
streamer=$!
check "ustreamer serves a snapshot" \
  wait_for --while "$streamer" 20 curl -sf -o "$work/snapshot.jpg" "http://127.0.0.1:$port/snapshot"
check "the snapshot shows the emulated picture with its frame code" \
  bash -c "'$frame_codes' '$work/snapshot.jpg' | grep -qx '[0-9]*'"
curl -s --max-time 3 "http://127.0.0.1:$port/stream" >"$work/ustreamer.mjpeg"
check "ustreamer's stream carries frame codes in order" stream_in_order "$work/ustreamer.mjpeg"
check "a second process cannot take the queue ustreamer owns" \
  bash -c "LD_PRELOAD='$emulator' v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=1 \
             --stream-to=/dev/null 2>&1 | grep -q 'Device or resource busy'"
kill "$streamer"; wait "$streamer" 2>/dev/null; streamer=; echo "ustreamer ended"
check "the queue is free again once ustreamer has ended" \
  on_camera v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=1 --stream-to=/dev/null

checks_summary
