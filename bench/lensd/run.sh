#!/usr/bin/env bash
# The camera service against the dedicated streamer (ustreamer) and ffmpeg on the same emulated
# camera, side by side in one run: latency from a frame's V4L2 timestamp to its last byte at the
# client, CPU per frame with 0, 1, 5 and 20 clients, a slow client's effect on the others,
# command to bus, state change to WebSocket clients, and a soak. Only measures: nothing here
# passes or fails on a time.
#
#   bench/lensd/run.sh                  full run: 3 rounds of 20 s windows, a 10-minute soak
#   bench/lensd/run.sh --quick          1 round of 8 s windows, a 1-minute soak
#   bench/lensd/run.sh --soak-seconds N the soak's length, with either
#
# Builds lensd, the emulators and the bench's helpers in build/bench-lensd (Release), runs
# lensd_bench.py, and writes its tables into docs/bench/results.md (the section between the
# "lensd bench" markers, replaced on each run; bench/run.sh keeps it). Raw figures stay in
# build/bench-lensd/raw.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench-lensd
raw=$build/raw
results=$root/docs/bench/results.md
source "$root/scripts/lib/stage.sh"

quick=()
soak=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=(--quick) ;;
    --soak-seconds) soak=(--soak-seconds "$2"); shift ;;
    *) echo "usage: bench/lensd/run.sh [--quick] [--soak-seconds N]" >&2; exit 2 ;;
  esac
  shift
done

# 1. What the run needs: ustreamer and ffmpeg are in the base list, as are the clients' libraries.
"$root/scripts/install-deps.sh" --with-bench || exit 1

# 2. Only the targets measured here, not the whole product.
mkdir -p "$build"
echo " Building lensd and the bench helpers in $build (log: $build/build.log)"
run_logged "$build/configure.log" cmake -S "$root/bench/lensd" -B "$build" -DCMAKE_BUILD_TYPE=Release || exit 1
run_logged "$build/build.log" cmake --build "$build" -j "$(nproc)" --target lensd video_device_emulator \
  i2c_bus_emulator dqbuf_tap stream_clients || exit 1

# 3. The measurements, with the machine they were taken on.
rm -rf "$raw"
mkdir -p "$raw"
{
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(free -g | awk '/^Mem:/{print $2}') GiB, load at the start $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- $(ustreamer --version 2>/dev/null | sed 's/^/ustreamer /'), $(ffmpeg -hide_banner -version 2>/dev/null | head -1 | cut -d' ' -f1-3)"
} >"$raw/machine.md"
/usr/bin/python3 "$root/bench/lensd/lensd_bench.py" --build "$build" --raw "$raw" "${quick[@]}" "${soak[@]}" ||
  exit 1
echo "- load at the end $(cut -d' ' -f1-3 /proc/loadavg)" >>"$raw/machine.md"

# 4. The section of the results, replaced in place (or put before the history).
/usr/bin/python3 - "$results" "$raw" <<'EOF'
import os, sys
path, raw = sys.argv[1], sys.argv[2]
begin, end = "<!-- lensd bench -->", "<!-- /lensd bench -->"
with open(os.path.join(raw, "machine.md")) as f:
    machine = f.read()
with open(os.path.join(raw, "tables.md")) as f:
    tables = f.read()
with open(os.path.join(raw, "method.md")) as f:
    method = f.read()
section = (f"{begin}\n## The camera service against ustreamer and ffmpeg\n\n"
           f"Written by `bench/lensd/run.sh`.\n\n{machine}\n{method}\n{tables}{end}\n")
old = open(path).read() if os.path.exists(path) else ""
if begin in old and end in old:
    new = old[:old.index(begin)] + section + old[old.index(end) + len(end) + 1:]
elif "\n## History\n" in old:
    at = old.index("\n## History\n") + 1
    new = old[:at] + section + "\n" + old[at:]
else:
    new = old + "\n" + section
with open(path, "w") as f:
    f.write(new)
EOF
echo " Results: $results"
