#!/usr/bin/env bash
# Builds the emulated bus and the bus caller for 32-bit ARM through the armhf toolchain file,
# the caller with 64-bit time and file offsets and fortified (so it calls __ioctl_time64,
# __open64_2, __openat64_2 and __read_chk), and runs it under qemu on the armhf sysroot with
# the bus preloaded. Exit 77 (skipped) without the cross compiler, qemu or the sysroot.
#
#   armhf_check.sh <emulator source dir> <caller source> <work dir>
#
# The sysroot is scripts/root.sh's bookworm armhf one (VV_ARMHF_SYSROOT elsewhere); scripts/test.sh runs
# this check again once the packages have brought the toolchain and the sysroot.
set -euo pipefail

emulator_dir=$1
caller_source=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sysroot=${VV_ARMHF_SYSROOT:-/var/cache/vezevizevovar-roots/bookworm-armhf-sysroot}
build=$work/build
source "$root/scripts/lib/stage.sh"

skip() {
  echo " armhf check skipped: $*"
  exit 77
}

for tool in arm-linux-gnueabihf-gcc arm-linux-gnueabihf-nm qemu-arm; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh --with-packaging)"
done
[ -d "$sysroot/usr/lib/arm-linux-gnueabihf" ] || skip "no armhf sysroot at $sysroot (scripts/root.sh sysroot bookworm armhf)"

# The host's preload means nothing to an ARM process, nor to the cross compiler.
unset LD_PRELOAD
mkdir -p "$work"
run_logged "$work/configure.log" cmake -S "$here/armhf" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" -DVV_ARMHF_SYSROOT="$sysroot" \
  -DCMAKE_BUILD_TYPE=Release \
  -DVV_EMULATOR_SOURCE_DIR="$emulator_dir" -DVV_BUS_CALLER_SOURCE="$caller_source"
run_logged "$work/build.log" cmake --build "$build" -j "$(nproc)"
emulator=$build/i2c_bus_emulator/libi2c_bus_emulator.so
caller=$build/bus_open_caller

imports=$(arm-linux-gnueabihf-nm -D --undefined-only "$caller")
for symbol in __ioctl_time64 __open64_2 __openat64_2 __read_chk; do
  if ! grep -q " $symbol@" <<<"$imports"; then
    echo " the ARM caller does not call $symbol, so it proves nothing about it"
    exit 1
  fi
done

log=$work/bus.log
state=$work/camera-module
rm -f "$log" "$state"
if ! qemu-arm -L "$sysroot" -E LD_PRELOAD="$emulator" -E I2C_EMU_LOG="$log" \
    -E CAMERA_MODULE_STATE="$state" "$caller"; then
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
