#!/usr/bin/env python3
"""Runs one program that streams from the emulated camera and measures it in steady state.

    viewer_session.py --label L --dq-log F [--show-log F] --seconds S
                      [--stop esc|term] [--esc-cmd CMD...] -- COMMAND...

The taps preloaded into COMMAND append one line per frame to the logs: --dq-log gets every
buffer the device handed out (time, v4l2 sequence), --show-log every frame the viewer showed
(time, frame code read from the picture). The steady window starts one second after the first
frame shown (or received, without --show-log) and lasts S seconds; the process's CPU time is
read from /proc at both ends, so start-up and shut-down are left out (and so is the X
server's, given --x-server-pid, since drawing a window costs it work too). Prints one
"bench: ..." line.
"""
import argparse
import os
import shlex
import signal
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; [0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / TICK


def run_queue_wait_seconds(pid):
    """Time the main thread has spent ready to run but waiting for a CPU."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, IndexError, ValueError):
        return 0.0


def status_kb(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return -1


def read_log(path):
    records = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2:
                    records.append((int(parts[0]), int(parts[1])))
    except FileNotFoundError:
        pass
    return records


def first_time(path):
    records = read_log(path)
    return records[0][0] if records else None


def gaps(records):
    """Frames missing between consecutive numbered records: (count of gaps, frames missed)."""
    count = missed = 0
    for (_, a), (_, b) in zip(records, records[1:]):
        if a >= 0 and b >= 0 and b != a + 1:
            count += 1
            missed += max(b - a - 1, 0)
    return count, missed


def longest_interval_ms(records):
    """The longest wait between consecutive records: how long the program stalled at worst."""
    return max(((b[0] - a[0]) / 1e6 for a, b in zip(records, records[1:])), default=0.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--label", required=True)
    parser.add_argument("--dq-log", required=True)
    parser.add_argument("--show-log")
    parser.add_argument("--seconds", type=float, default=29)
    parser.add_argument("--stop", choices=["esc", "term"], default="term")
    parser.add_argument("--esc-cmd", default="")
    parser.add_argument("--x-server-pid", type=int,
                        help="also report the X server's CPU per frame over the same window")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    for path in (args.dq_log, args.show_log):
        if path and os.path.exists(path):
            os.remove(path)
    launched = time.monotonic_ns()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    marker = args.show_log or args.dq_log

    first = None
    while first is None and process.poll() is None:
        if time.monotonic_ns() - launched > 60e9:
            break
        time.sleep(0.02)
        first = first_time(marker)
    if first is None:
        process.kill()
        process.wait()
        print(f"bench: label={args.label} error=no_frames", flush=True)
        return 1

    time.sleep(max(0.0, (first + 1e9 - time.monotonic_ns()) / 1e9))
    t1 = time.monotonic_ns()
    cpu1 = cpu_seconds(process.pid)
    wait1 = run_queue_wait_seconds(process.pid)
    x1 = cpu_seconds(args.x_server_pid) if args.x_server_pid else 0
    time.sleep(args.seconds)
    t2 = time.monotonic_ns()
    cpu2 = cpu_seconds(process.pid)
    wait2 = run_queue_wait_seconds(process.pid)
    x2 = cpu_seconds(args.x_server_pid) if args.x_server_pid else 0
    hwm = status_kb(process.pid, "VmHWM")
    rss = status_kb(process.pid, "VmRSS")

    if args.stop == "esc" and args.esc_cmd:
        subprocess.run(shlex.split(args.esc_cmd), stdout=subprocess.DEVNULL)
    else:
        process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()

    window = (t2 - t1) / 1e9
    received = [r for r in read_log(args.dq_log) if t1 <= r[0] <= t2]
    dq_all = read_log(args.dq_log)
    # Gaps after the first second: pairs whose later frame falls in the window.
    dq_window = [r for r in dq_all if r[0] >= t1 and r[0] <= t2]
    prior = [r for r in dq_all if r[0] < t1][-1:]
    dq_gaps, dq_missed = gaps(prior + dq_window)
    start_gaps, start_missed = gaps([r for r in dq_all if r[0] < t1])
    out = {
        "label": args.label,
        "window_s": f"{window:.2f}",
        "cpu_s": f"{cpu2 - cpu1:.3f}",
        "received": len(received),
        "received_fps": f"{len(received) / window:.2f}",
        "dq_gaps": dq_gaps,
        "dq_missed": dq_missed,
        "startup_missed": start_missed,
        "longest_dq_ms": f"{longest_interval_ms(prior + dq_window):.1f}",
        "runq_wait_ms_per_s": f"{(wait2 - wait1) * 1e3 / window:.1f}",
        "hwm_kb": hwm,
        "rss_kb": rss,
        "exit": status,
        "startup_s": f"{(first - launched) / 1e9:.2f}",
    }
    frames = len(received)
    if args.show_log:
        shown_all = read_log(args.show_log)
        shown = [r for r in shown_all if t1 <= r[0] <= t2]
        prior = [r for r in shown_all if r[0] < t1][-1:]
        show_gaps, show_missed = gaps(prior + shown)
        out.update({
            "shown": len(shown),
            "shown_fps": f"{len(shown) / window:.2f}",
            "show_gaps": show_gaps,
            "show_missed": show_missed,
            "unreadable": sum(1 for r in shown if r[1] < 0),
            "longest_show_ms": f"{longest_interval_ms(prior + shown):.1f}",
        })
        frames = len(shown)
    out["cpu_ms_per_frame"] = f"{(cpu2 - cpu1) * 1e3 / frames:.3f}" if frames else "nan"
    if args.x_server_pid:
        out["x_cpu_ms_per_frame"] = f"{(x2 - x1) * 1e3 / frames:.3f}" if frames else "nan"
    print("bench: " + " ".join(f"{k}={v}" for k, v in out.items()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
