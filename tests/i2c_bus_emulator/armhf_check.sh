#!/usr/bin/env bash
# Builds the emulated bus and the bus caller for 32-bit ARM, the caller with 64-bit time and
# file offsets and fortified (so it calls __ioctl_time64, __open64_2, __openat64_2 and
# __read_chk), and runs it under qemu with the bus preloaded. Exit 77 (skipped) without a
# cross compiler or qemu.
#
#   armhf_check.sh <emulator source dir> <caller source> <work dir>
set -euo pipefail

emulator_dir=$1
caller_source=$2
work=$3
sysroot=/usr/arm-linux-gnueabihf

for tool in arm-linux-gnueabihf-gcc arm-linux-gnueabihf-nm qemu-arm; do
  if ! command -v "$tool" >/dev/null; then
    echo " armhf check skipped: $tool is not installed"
    exit 77
  fi
done

mkdir -p "$work"
# The host's preload means nothing to an ARM process.
unset LD_PRELOAD

# The emulator with the camera module model and the C library finder it is built from.
tools_dir=$emulator_dir/..
arm-linux-gnueabihf-gcc -std=c11 -O2 -Wall -Wextra -Werror -fPIC -fvisibility=hidden \
  -c "$emulator_dir/frame_decoder.c" -o "$work/frame_decoder.o"
arm-linux-gnueabihf-g++ -std=c++17 -O2 -Wall -Wextra -Werror -fPIC -shared -fvisibility=hidden \
  -fvisibility-inlines-hidden -fno-delete-null-pointer-checks \
  -I"$emulator_dir" -I"$tools_dir/camera_module" -I"$tools_dir/libc_next" \
  "$emulator_dir"/*.cpp "$tools_dir"/camera_module/*.cpp "$tools_dir"/libc_next/*.cpp \
  "$work/frame_decoder.o" -Wl,--version-script="$emulator_dir/exports.map" \
  -o "$work/libi2c_bus_emulator.so" -pthread -ldl
arm-linux-gnueabihf-gcc -O2 -D_FORTIFY_SOURCE=2 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 \
  -Wall -Werror "$caller_source" -o "$work/bus_open_caller"

imports=$(arm-linux-gnueabihf-nm -D --undefined-only "$work/bus_open_caller")
for symbol in __ioctl_time64 __open64_2 __openat64_2 __read_chk; do
  if ! grep -q " $symbol@" <<<"$imports"; then
    echo " the ARM caller does not call $symbol, so it proves nothing about it"
    exit 1
  fi
done

log=$work/bus.log
state=$work/camera-module
rm -f "$log" "$state"
if ! qemu-arm -L "$sysroot" -E LD_PRELOAD="$work/libi2c_bus_emulator.so" -E I2C_EMU_LOG="$log" \
    -E CAMERA_MODULE_STATE="$state" \
    "$work/bus_open_caller"; then
  echo " the ARM caller did not reach the emulated bus"
  exit 1
fi
expected=$'1\t0x1e\twrite\tf2 30 00\tok\tmirror off'
if [ "$(wc -l <"$log")" -ne 8 ] || [ "$(head -n 1 "$log")" != "$expected" ]; then
  echo " the ARM bus log is not the expected 8 lines:"
  cat "$log"
  exit 1
fi
# The frames reached the camera module model, which keeps its state in the same file layout.
if [ "$(stat -c %s "$state" 2>/dev/null)" != 160 ]; then
  echo " the ARM process left no camera module state file of the shared layout at $state"
  exit 1
fi
echo " 32-bit ARM process: every open form and __ioctl_time64 reached the emulated bus"
