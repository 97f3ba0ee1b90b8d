#!/usr/bin/env python3
"""Turns the raw measurements of bench/run.sh into the table (Markdown, also printed) and the
chart of the viewer figures (PNG).

    report.py --raw DIR --markdown FILE --chart FILE
"""
import argparse
import os
import re
import statistics
import sys

TARGETS = {
    "startup_ratio": 1.10,
    "command_cpu_us": 50.0,
    "slider_fd_gain": 0,
    "slider_rss_gain_kb": 1024,
    "viewer_gaps": 0,
    "viewer_vs_ffplay": 0.3,
    "viewer_vs_ffmpeg": 1.2,
    "picture_ms": 2.0,
    "snapshot_ms": 40.0,
    "panel_rss_mb": 120.0,
    "viewer_rss_mb": 200.0,
}


def parse_bench(path):
    """Lines "bench: k=v k=v ..." as dicts; other lines are skipped."""
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            if not line.startswith("bench: "):
                continue
            row = {}
            for item in line[len("bench: "):].split():
                if "=" in item:
                    k, v = item.split("=", 1)
                    row[k] = v
            rows.append(row)
    return rows


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.rstrip("\n") for l in f if l.strip()]


def readable_strings(call):
    """strace -xx prints every string byte in hex; show printable ones, such as paths, as text."""
    def decode(match):
        raw = bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", match.group(1)))
        if all(32 <= b < 127 for b in raw):
            return '"' + raw.decode() + '"'
        return match.group(0)
    return re.sub(r'"((?:\\x[0-9a-f]{2})+)"', decode, call)


def num(row, key):
    try:
        return float(row[key])
    except (KeyError, ValueError):
        return None


def values(rows, key, **where):
    out = []
    for r in rows:
        if all(r.get(k) == v for k, v in where.items()):
            x = num(r, key)
            if x is not None:
                out.append(x)
    return out


def median(xs):
    return statistics.median(xs) if xs else None


def fmt(x, digits=1, unit=""):
    if x is None:
        return "n/a"
    return f"{x:,.{digits}f}{unit}"


def verdict(ok):
    if ok == "info":
        return "info"
    if ok is None:
        return "not measured"
    return "**met**" if ok else "**missed**"


class Report:
    def __init__(self, raw):
        self.raw = raw
        self.rows = []  # (figure, measured, peer, ratio, target, result)
        self.details = []  # markdown lines
        self.limits = []  # what limits each missed figure
        self.chart = {}

    def path(self, name):
        return os.path.join(self.raw, name)

    def add(self, figure, measured, peer, ratio, target, ok, limit=None):
        self.rows.append((figure, measured, peer, ratio, target, verdict(ok)))
        if ok is False and limit:
            self.limits.append(f"- {figure}: {limit}")

    # 1 -------------------------------------------------------------------------------------
    def startup(self):
        rows = parse_bench(self.path("startup.txt"))
        programs = ("panel", "bare", "glade")
        by_run = {}
        for r in rows:
            by_run.setdefault(r.get("run"), {})[r.get("program")] = r

        def paired(key, a, b):
            out = []
            for run in by_run.values():
                x, y = num(run.get(a, {}), key), num(run.get(b, {}), key)
                if x is not None and y:
                    out.append(x / y)
            return median(out)

        wall = {p: median(values(rows, "map_ms", program=p)) for p in programs}
        cpu = {p: median(values(rows, "cpu_ms", program=p)) for p in programs}
        rss = {p: median(values(rows, "maxrss_kb", program=p)) for p in programs}
        ratio = paired("map_ms", "panel", "bare")
        cpu_ratio = paired("cpu_ms", "panel", "bare")
        own_ratio = paired("map_ms", "panel", "glade")
        own_cpu_ratio = paired("cpu_ms", "panel", "glade")
        window_ratio = paired("map_ms", "glade", "bare")
        parts = parse_bench(self.path("slider.txt"))
        init_cpu = median(values(parts, "gtk_init_cpu_ms"))
        builder_cpu = median(values(parts, "builder_cpu_ms"))
        show_cpu = median(values(parts, "show_cpu_ms"))
        limit = None
        if wall["panel"] and wall["bare"]:
            limit = (f"the window itself: the same Glade file built and shown by a program with none of the "
                     f"panel's code already takes {fmt(window_ratio, 2)}x the bare window; the panel's own "
                     f"start-up work (greeting, viewer thread, binding, start-up values, wiring) adds "
                     f"{fmt(own_ratio, 2)}x on top of that ({fmt(own_cpu_ratio, 2)}x in CPU). "
                     f"Start-up is CPU-bound on the main thread ({fmt(cpu_ratio, 2)}x the bare window's CPU); "
                     f"in-process the Glade builder takes {fmt(builder_cpu, 0)} ms of CPU and showing the "
                     f"window of 42 controls {fmt(show_cpu, 0)} ms, after {fmt(init_cpu, 0)} ms of toolkit "
                     f"init that the bare window pays too. 1.10x of the bare window leaves about "
                     f"{fmt(cpu['bare'] and 0.1 * cpu['bare'], 0)} ms of CPU for building and showing the controls")
        self.add("1. Panel start-up, exec to window mapped", f"{fmt(wall['panel'], 0)} ms (n={len(values(rows, 'map_ms', program='panel'))})",
                 f"bare gtkmm window {fmt(wall['bare'], 0)} ms", f"{fmt(ratio, 2)}x",
                 f"<= {TARGETS['startup_ratio']:.2f}x",
                 None if ratio is None else ratio <= TARGETS["startup_ratio"], limit)
        self.add("1. Panel start-up CPU, whole run", f"{fmt(cpu['panel'], 0)} ms",
                 f"bare gtkmm window {fmt(cpu['bare'], 0)} ms", f"{fmt(cpu_ratio, 2)}x", "(shows the cause)",
                 None if cpu_ratio is None else "info")
        self.add("1. Panel start-up vs its window built by the toolkit alone", f"{fmt(wall['panel'], 0)} ms",
                 f"same Glade file, no panel code {fmt(wall['glade'], 0)} ms", f"{fmt(own_ratio, 2)}x",
                 "(what the panel's code adds)", None if own_ratio is None else "info")
        self.add("1. Peak RSS over a start-up run", f"{fmt(rss['panel'] and rss['panel'] / 1024, 1)} MB",
                 f"bare gtkmm window {fmt(rss['bare'] and rss['bare'] / 1024, 1)} MB",
                 f"{fmt(paired('maxrss_kb', 'panel', 'bare'), 2)}x", "(see 6)",
                 None if rss["panel"] is None else "info")
        self.details.append("### 1. Start-up")
        self.details.append(
            "Exec to MapNotify of the main window, seen by an Xlib client that selected SubstructureNotify on "
            "the root window before forking the program; then the window is asked to close (WM_DELETE_WINDOW) "
            "and the program is reaped for its CPU time and peak RSS (whole run, close included). lenscontrol "
            "is the installed program (run-installed.sh over the staged install) with a do-nothing stand-in at "
            "the viewer's path, so the viewer's start does not weigh on it. The bare gtkmm window, and the "
            "panel's Glade file built and shown by a program with no panel code, run under the same overlays. "
            f"{len(by_run)} rounds in rotating order after one discarded warm-up round. Ratios: median of the "
            f"per-round ratios (ratio of the medians: {fmt(wall['panel'] and wall['bare'] and wall['panel'] / wall['bare'], 2)}x).")
        self.details.append("")
        self.details.append("| round | lenscontrol ms | bare ms | Glade only ms | lenscontrol / bare | lenscontrol CPU ms | bare CPU ms | Glade only CPU ms |")
        self.details.append("|---|---|---|---|---|---|---|---|")
        for run in sorted(by_run, key=lambda x: int(x or 0)):
            p, b, g = (by_run[run].get(k, {}) for k in programs)
            pm, bm = num(p, "map_ms"), num(b, "map_ms")
            self.details.append(
                f"| {run} | {fmt(pm, 0)} | {fmt(bm, 0)} | {fmt(num(g, 'map_ms'), 0)} | {fmt(pm and bm and pm / bm, 2)} "
                f"| {fmt(num(p, 'cpu_ms'), 0)} | {fmt(num(b, 'cpu_ms'), 0)} | {fmt(num(g, 'cpu_ms'), 0)} |")
        self.details.append("")
        self.details.append(
            f"In-process split of the panel's start-up (the slider-drag program starts the panel the same way; "
            f"median): toolkit init {fmt(median(values(parts, 'gtk_init_ms')), 0)} ms wall / {fmt(init_cpu, 0)} ms CPU, "
            f"Glade builder {fmt(median(values(parts, 'builder_ms')), 0)} ms wall / {fmt(builder_cpu, 0)} ms CPU, "
            f"start-up values {fmt(median(values(parts, 'start_values_ms')), 1)} ms, showing the window up to the "
            f"first idle pass {fmt(show_cpu, 0)} ms CPU.")
        self.details.append("")

    # 2 -------------------------------------------------------------------------------------
    def bus(self):
        calls = [readable_strings(c) for c in lines(self.path("transfer_syscalls.txt"))]
        calls = [c.strip() for c in calls]
        names = [c.split("(", 1)[0] for c in calls]
        expected = ["openat", "ioctl", "write", "close"]
        ok = names == expected or names == ["open", "ioctl", "write", "close"]
        self.add("2. System calls of one transfer", f"{len(calls)}: {', '.join(names) or 'n/a'}", "", "",
                 "exactly open, ioctl, write, close", ok if calls else None,
                 "the trace between the fences was: " + "; ".join(calls))
        rows = parse_bench(self.path("bus_cost.txt"))
        off = median(values(rows, "cpu_us", log="off"))
        on = median(values(rows, "cpu_us", log="on"))
        sys_off = median(values(rows, "sys_us", log="off"))
        fails = sum(int(r.get("failures", "0")) for r in rows)
        emu = {r.get("log"): r.get("emulated_syscalls") for r in parse_bench(self.path("transfer_emulated.txt"))}
        limit = (f"system time dominates ({fmt(sys_off, 1)} us of it with the log off): the emulated bus makes "
                 f"{emu.get('off')} system calls per transfer (memfd_create, fstat, close) and "
                 f"{emu.get('on')} with its log")
        self.add("2. CPU per command, emulated bus, log off", f"{fmt(off, 1)} us (n={len(values(rows, 'cpu_us', log='off'))})",
                 "", "", f"<= {TARGETS['command_cpu_us']:.0f} us",
                 None if off is None else off <= TARGETS["command_cpu_us"] and fails == 0, limit)
        self.add("2. CPU per command, emulated bus, log on", f"{fmt(on, 1)} us", f"log off {fmt(off, 1)} us",
                 f"{fmt(on and off and on / off, 2)}x", f"<= {TARGETS['command_cpu_us']:.0f} us",
                 None if on is None else on <= TARGETS["command_cpu_us"] and fails == 0, limit)
        self.details.append("### 2. A command on the bus")
        self.details.append(
            "System calls of one `I2C_Zoom_Fuction(0x01, 3, nullptr)`, traced with "
            "`strace -f -e trace=open,openat,ioctl,write,close` between two fence calls (`close(-1000)`, "
            "`close(-1001)`). Nothing is preloaded: a regular file stands in for `/dev/i2c-1` in a private "
            "`/dev`, and strace injects success into the slave select (`I2C_SLAVE` is request 0x0703, shown "
            "as `_IOC(_IOC_NONE, 0x7, 0x3, 0)`):")
        self.details.append("")
        self.details.append("```")
        self.details.extend(calls or ["(no trace)"])
        self.details.append("```")
        self.details.append("")
        self.details.append(
            f"Through the emulated bus the same transfer makes {emu.get('off')} system calls with its log off "
            f"and {emu.get('on')} with it on (all of them, counted with `strace -f`). CPU per command is the "
            f"process CPU time (CLOCK_PROCESS_CPUTIME_ID) over 10,000 commands, median of "
            f"{len(values(rows, 'cpu_us', log='off'))} runs alternating log off and on; failed commands: {fails}.")
        self.details.append("")
        self.details.append("| log | CPU us/command | user us | system us | wall us |")
        self.details.append("|---|---|---|---|---|")
        for log in ("off", "on"):
            self.details.append(
                f"| {log} | {fmt(median(values(rows, 'cpu_us', log=log)), 1)} | "
                f"{fmt(median(values(rows, 'user_us', log=log)), 1)} | {fmt(median(values(rows, 'sys_us', log=log)), 1)} | "
                f"{fmt(median(values(rows, 'wall_us', log=log)), 1)} |")
        self.details.append("")

    # 3 -------------------------------------------------------------------------------------
    def slider(self):
        rows = parse_bench(self.path("slider.txt"))
        rate_off = median(values(rows, "per_s", log="off"))
        rate_on = median(values(rows, "per_s", log="on"))
        cpu_off = median(values(rows, "cpu_us_per_change", log="off"))
        logged = [r for r in rows if r.get("log") == "on"]
        frames_ok = bool(logged) and all(
            r.get("log_lines") == str(2 * int(r.get("changes", "0"))) and r.get("log_mismatches") == "0"
            and r.get("usable") == "1" for r in logged)
        fd_gain = max((int(r["fd_after"]) - int(r["fd_before"]) for r in rows), default=None)
        rss_gain = max((int(r["rss_after_kb"]) - int(r["rss_before_kb"]) for r in rows), default=None)
        self.add("3. Slider drag, changes per second", f"{fmt(rate_off, 0)}/s (log off), {fmt(rate_on, 0)}/s (log on)",
                 "", "", "(no target)", None if rate_off is None else "info")
        notes = [l for l in lines(self.path("slider.txt")) if l.startswith("note:")]
        self.add("3. Slider drag, frames on the bus in order",
                 (f"{len(logged)} runs: " + ", ".join(f"{r.get('log_lines')} frames, {r.get('log_mismatches')} out of place"
                                                    for r in logged)) if logged else "n/a",
                 "", "", "2 per change: f2 01 hh, f2 02 ll", frames_ok if logged else None,
                 "; ".join(notes) or "see raw/slider.txt")
        self.add("3. Slider drag, descriptors gained", f"{fd_gain}", "", "", "0",
                 None if fd_gain is None else fd_gain <= TARGETS["slider_fd_gain"],
                 "descriptors stay open after the drag")
        self.add("3. Slider drag, resident memory gained", f"{rss_gain} kB", "", "", "< 1 MB",
                 None if rss_gain is None else rss_gain < TARGETS["slider_rss_gain_kb"],
                 "memory grows with the number of changes")
        self.details.append("### 3. A slider drag")
        self.details.append(
            "10,000 `set_value` calls on `scrb_zoom_pos` from an idle callback inside `Widgets::run()`, after "
            "choosing zoom mode row 2; the window is built from the real Glade file, with `LoadStartValues`, "
            "as the program builds it. Positions step by 37 modulo 16384, so every call is a change and every "
            "high byte occurs. Descriptors (/proc/self/fd) and VmRSS are read right before and right after "
            f"the 10,000 changes. CPU per change with the log off: {fmt(cpu_off, 1)} us.")
        self.details.append("")
        self.details.append("| log | run | changes/s | CPU us/change | fd before/after | VmRSS before/after kB | bus frames | out of place |")
        self.details.append("|---|---|---|---|---|---|---|---|")
        for r in rows:
            self.details.append(
                f"| {r.get('log')} | {r.get('run')} | {fmt(num(r, 'per_s'), 0)} | {fmt(num(r, 'cpu_us_per_change'), 1)} | "
                f"{r.get('fd_before')}/{r.get('fd_after')} | {r.get('rss_before_kb')}/{r.get('rss_after_kb')} | "
                f"{r.get('log_lines') if r.get('logged') == '1' else '-'} | "
                f"{r.get('log_mismatches') if r.get('logged') == '1' else '-'} |")
        self.details.append("")

    # 4 -------------------------------------------------------------------------------------
    def viewer(self):
        rows = parse_bench(self.path("viewer.txt"))
        if not rows:
            for figure in ("4. Viewer, frames shown per second", "4. Viewer CPU per frame vs ffplay",
                           "4. Viewer CPU per frame vs ffmpeg bgr24 decode"):
                self.add(figure, "n/a", "", "", "", None)
            return
        orvix = [r for r in rows if r.get("label") == "orvix" and "error" not in r]
        shown_fps = median(values(orvix, "shown_fps"))
        cpu = {lab: median(values(rows, "cpu_ms_per_frame", label=lab)) for lab in ("orvix", "ffmpeg", "ffplay")}
        ratio = {}
        for peer in ("ffmpeg", "ffplay"):
            per_round = []
            for rnd in sorted({r.get("round") for r in rows}):
                a = values(rows, "cpu_ms_per_frame", label="orvix", round=rnd)
                b = values(rows, "cpu_ms_per_frame", label=peer, round=rnd)
                if a and b and b[0] > 0:
                    per_round.append(a[0] / b[0])
            ratio[peer] = (median(per_round), per_round)
        probe = parse_bench(self.path("capture_probe.txt"))
        capture = median(values(probe, "cpu_ms_per_frame"))
        backend = probe[0].get("backend") if probe else "?"
        display = cpu["orvix"] - capture if cpu["orvix"] is not None and capture is not None else None
        limit_cpu = (f"the viewer's capture alone (OpenCV {backend} read with its YUYV to BGR conversion, "
                     f"nothing shown) costs {fmt(capture, 2)} ms per frame; showing it (imshow through the "
                     f"Qt back end, then two waitKey(5) polls) adds {fmt(display, 2)} ms")
        self.add("4. Viewer, frames shown per second", f"{fmt(shown_fps, 2)}/s", "", "", "(the camera sends 25/s)",
                 None if shown_fps is None else "info")
        per_round_missed = [r.get("dq_missed", "?") for r in orvix]
        longest = [num(r, "longest_show_ms") for r in orvix]
        peers_missed = sum(int(r.get("dq_missed", 0)) for r in rows if not r.get("label", "").startswith("orvix"))
        gaps = max((int(r.get("dq_missed", 0)) for r in orvix), default=None)
        self.add("4. Viewer, sequence gaps after the first second",
                 f"{gaps} frames missed in the worst round (rounds: {', '.join(per_round_missed)})", "", "", "0",
                 None if gaps is None else gaps <= TARGETS["viewer_gaps"],
                 f"the viewer is one thread (read, poll, show, poll) and OpenCV queues 4 capture buffers, so "
                 f"a pass that stalls for more than about three frame periods (120 ms) makes the camera drop "
                 f"frames. The longest wait between two frames shown was "
                 f"{', '.join(fmt(x, 0) + ' ms' for x in longest)} (by round); the peers, which read on a "
                 f"thread of their own, missed {peers_missed} on the same machine. A pass itself needs "
                 f"{fmt(cpu['orvix'], 1)} ms of CPU plus two 5 ms polls, so such stalls are waits for a CPU: "
                 f"the viewer's main thread stood ready but unscheduled for "
                 f"{', '.join(r.get('runq_wait_ms_per_s', '?') for r in orvix)} ms per second (by round) "
                 f"on this shared machine")
        self.add("4. Viewer CPU per frame vs ffplay", f"{fmt(cpu['orvix'], 2)} ms",
                 f"ffplay {fmt(cpu['ffplay'], 2)} ms", f"{fmt(ratio['ffplay'][0], 2)}x",
                 f"<= {TARGETS['viewer_vs_ffplay']:.1f}x",
                 None if ratio["ffplay"][0] is None else ratio["ffplay"][0] <= TARGETS["viewer_vs_ffplay"], limit_cpu)
        self.add("4. Viewer CPU per frame vs ffmpeg bgr24 decode", f"{fmt(cpu['orvix'], 2)} ms",
                 f"ffmpeg {fmt(cpu['ffmpeg'], 2)} ms", f"{fmt(ratio['ffmpeg'][0], 2)}x",
                 f"<= {TARGETS['viewer_vs_ffmpeg']:.1f}x",
                 None if ratio["ffmpeg"][0] is None else ratio["ffmpeg"][0] <= TARGETS["viewer_vs_ffmpeg"],
                 limit_cpu + f"; capture alone is {fmt(capture and cpu['ffmpeg'] and capture / cpu['ffmpeg'], 2)}x "
                 f"ffmpeg's decode")
        # The viewer's other way to the camera, where GStreamer's V4L2 plugin is not installed.
        v4l2 = median(values(rows, "cpu_ms_per_frame", label="orvix-v4l2"))
        self.add("4. Viewer CPU per frame through OpenCV's own V4L2, not GStreamer", f"{fmt(v4l2, 2)} ms",
                 f"through GStreamer {fmt(cpu['orvix'], 2)} ms",
                 f"{fmt(v4l2 and cpu['orvix'] and v4l2 / cpu['orvix'], 2)}x", "", None if v4l2 is None else "info")
        self.details.append("### 4. The viewer")
        self.details.append(
            "Each program streams from the emulated camera (960 x 720, 25 fps, YUYV) on the bench's own Xvfb. "
            "The steady window starts one second after the first frame shown (Orvix) or received (peers) and "
            "lasts the run's length; CPU is utime + stime of the process from /proc/<pid>/stat at both ends "
            "of the window, divided by the frames in it. Frames received: a preloaded tap ahead of the "
            "emulator logs every successful VIDIOC_DQBUF with v4l2_buffer.sequence; frames shown (Orvix): a "
            "preloaded wrapper around cv::imshow logs each call and reads the frame code the emulated camera "
            "drew into the picture. Gaps count missing sequence numbers, in both logs. Orvix runs installed "
            "and unmodified; OpenCV's automatic back-end choice opened the camera through "
            f"{backend} without delay, so OPENCV_VIDEOIO_PRIORITY_LIST is not set. Peers: "
            "`ffmpeg -f v4l2 -video_size 960x720 -framerate 25 -i /dev/video0 -pix_fmt bgr24 -f null -` "
            "(decode and conversion only) and `ffplay -f v4l2 -video_size 960x720 -framerate 25 /dev/video0` "
            "(SDL, its default OpenGL renderer on Mesa's software rasteriser under Xvfb). Ratios: median of "
            "the per-round ratios (" + ", ".join(f"{p}: " + ", ".join(f"{x:.2f}" for x in ratio[p][1]) for p in ratio) + ").")
        self.details.append("")
        self.details.append("| round | program | window s | CPU ms/frame | X server CPU ms/frame | frames received/s | shown/s | gaps (DQBUF / shown) | longest wait ms (DQBUF / shown) | run-queue wait ms/s | frames dropped at start | VmHWM MB |")
        self.details.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in rows:
            self.details.append(
                f"| {r.get('round')} | {r.get('label')} | {r.get('window_s')} | {r.get('cpu_ms_per_frame')} | "
                f"{r.get('x_cpu_ms_per_frame', '-')} | "
                f"{r.get('received_fps')} | {r.get('shown_fps', '-')} | {r.get('dq_missed')} / {r.get('show_missed', '-')} | "
                f"{r.get('longest_dq_ms', '-')} / {r.get('longest_show_ms', '-')} | {r.get('runq_wait_ms_per_s', '-')} | "
                f"{r.get('startup_missed')} | {fmt(num(r, 'hwm_kb') and num(r, 'hwm_kb') / 1024, 1)} |")
        self.details.append("")
        xcpu = {lab: median(values(rows, "x_cpu_ms_per_frame", label=lab)) for lab in ("orvix", "ffmpeg", "ffplay")}
        self.details.append(f"Capture alone (OpenCV, same calls as the viewer, no window): {fmt(capture, 2)} ms CPU per "
                            f"frame at {fmt(median(values(probe, 'fps')), 2)} fps. The X server's CPU per frame over the "
                            f"same windows (not part of the ratios; drawing a window costs the server work): Orvix "
                            f"{fmt(xcpu['orvix'], 2)} ms, ffplay {fmt(xcpu['ffplay'], 2)} ms, ffmpeg {fmt(xcpu['ffmpeg'], 2)} ms.")
        self.details.append("")
        self.chart.update(cpu=cpu, capture=capture, rows=rows, ratio=ratio)

    def picture(self):
        """The emulated camera's work per picture: part of every reader's CPU figure above."""
        viewer_ms = (self.chart.get("cpu") or {}).get("orvix")
        rows = parse_bench(self.path("picture_cost.txt"))
        steady = [r for r in rows if r.get("moving") == "0"]
        if not steady:
            self.add("4. Emulated camera's picture, CPU per frame", "n/a", "", "", "", None)
            return
        moving = [r for r in rows if r.get("moving") == "1"]
        worst = {f: max(values(steady, "cpu_ms_mean", format=f), default=None) for f in ("YUYV", "BGR24")}
        driving = {f: max(values(moving, "cpu_ms_mean", format=f), default=None) for f in ("YUYV", "BGR24")}
        highest = max(x for x in list(worst.values()) + list(driving.values()) if x is not None)
        share = highest / viewer_ms if viewer_ms else None
        self.add("4. Emulated camera's picture, CPU per frame at 960 x 720",
                 f"{fmt(worst['YUYV'], 2)} ms YUYV, {fmt(worst['BGR24'], 2)} ms BGR24 (dearest steady state); "
                 f"{fmt(driving['YUYV'], 2)} ms YUYV, {fmt(driving['BGR24'], 2)} ms BGR24 (dearest drive)",
                 f"viewer {fmt(viewer_ms, 2)} ms", "" if share is None else f"{share:.2f}x of the viewer's",
                 f"<= {TARGETS['picture_ms']:.0f} ms",
                 highest <= TARGETS["picture_ms"],
                 "means per frame; the picture is remade at every change of the module's state")
        self.details.append("### 4a. The emulated camera's picture")
        self.details.append(
            "`picture_cost` makes frames as the emulated device does for each buffer: the camera module's "
            "state at the frame's time (the model the emulators share), mapped to the picture's settings "
            "and status line, drawn at 960 x 720 into a buffer of the device's format. Each frame is timed "
            "alone on the thread's CPU clock; means, medians and 95th percentiles over the frames of a run. The "
            "emulator runs inside whatever reads the camera, so this cost is part of the viewer's, ffmpeg's "
            "and ffplay's CPU per frame alike, and the ratios above stay fair. Steady states: what any state "
            "of the module costs once it has settled. Drives: the zoom or focus lens moving, turned round at "
            "each end so that every frame is of a moving lens: each new zoom is one gather from the chart "
            "prepared at its scale, each new step of the focus blur prepares the chart again at half size; "
            "the first frame of each state draws the chart at its scale (a new scale also comes at every "
            "1.41x step of a zoom drive: the max).")
        self.details.append("")
        self.details.append("| format | module state | CPU ms/frame (mean) | median | 95th percentile | max | first frame ms |")
        self.details.append("|---|---|---|---|---|---|---|")
        for r in rows:
            self.details.append(
                f"| {r.get('format')} | {r.get('state')}{' (moving)' if r.get('moving') == '1' else ''} | "
                f"{r.get('cpu_ms_mean')} | {r.get('cpu_ms_median')} | {r.get('cpu_ms_p95')} | {r.get('cpu_ms_max')} | {r.get('first_frame_ms')} |")
        self.details.append("")

    # 5 -------------------------------------------------------------------------------------
    def snapshot(self):
        rows = parse_bench(self.path("snapshot.txt"))
        enc = parse_bench(self.path("encode.txt"))
        encode = median(values(enc, "encode_ms"))
        copy = median(values(enc, "copy_ms"))
        imwrite = median(values(enc, "imwrite_ms"))
        times = []
        missed = 0
        for r in rows:
            missed += int(r.get("missed", 0))
            times += [float(x) for x in r.get("ms", "").split(",") if x and float(x) >= 0]
        med = median(times)
        worst = max(times) if times else None
        over = sum(1 for t in times if t > TARGETS["snapshot_ms"])
        limit = (f"the key is handled at the viewer's next key poll, which comes after the blocking read of the "
                 f"next frame (0 to 40 ms away, depending on when the key falls in the frame period); then "
                 f"the deep copy ({fmt(copy, 2)} ms) and cv::imwrite ({fmt(imwrite, 1)} ms, of which the JPEG encode "
                 f"is {fmt(encode, 1)} ms)")
        self.add("5. Snapshot, key to complete file", f"{fmt(med, 1)} ms median, {fmt(worst, 1)} ms worst, {over} of {len(times)} over 40 ms",
                 "", "", "<= 40 ms (one frame period)",
                 None if med is None else med <= TARGETS["snapshot_ms"] and missed == 0, limit)
        encode_cpu = median(values(enc, "encode_cpu_ms"))
        imwrite_cpu = median(values(enc, "imwrite_cpu_ms"))
        self.add("5. JPEG encode alone, 960 x 720", f"{fmt(encode, 2)} ms wall, {fmt(encode_cpu, 2)} ms CPU",
                 f"cv::imwrite to a file {fmt(imwrite, 2)} ms wall, {fmt(imwrite_cpu, 2)} ms CPU",
                 "", "(no target)", None if encode is None else "info")
        self.details.append("### 5. A snapshot")
        self.details.append(
            "Shift held and S pressed in the viewer's window through XTest (the keys `xdotool keydown shift "
            "key s keyup shift` sends), timed from the moment the X server has the S key to the moment "
            "snapshotTest3_120821.jpg is complete in the viewer's working directory: inotify's IN_MOVED_TO "
            "as the viewer renames the whole picture over the name (IN_CLOSE_WRITE would count for a file "
            "written in place). Shift is let go once the file is complete, since the viewer reads the Shift "
            "state when it handles the key. "
            "Presses are spaced 300 to 340 ms apart so they fall at random points of the frame period. "
            f"{len(times)} snapshots, {missed} without a file within 3 s, {over} over 40 ms; the first one in "
            f"the viewer's life also loads the JPEG encoder. "
            f"Times (ms): {', '.join(f'{t:.1f}' for t in times)}.")
        self.details.append("")
        self.details.append(f"Alone, median of 100 on a frame from the emulated camera: deep copy {fmt(copy, 3)} ms, "
                            f"cv::imencode to JPEG {fmt(encode, 2)} ms wall, {fmt(encode_cpu, 2)} ms CPU, fastest "
                            f"{fmt(median(values(enc, 'encode_min_ms')), 2)} ms ({enc[0].get('jpeg_bytes') if enc else '?'} "
                            f"bytes), cv::imwrite of the same to a file {fmt(imwrite, 2)} ms wall, "
                            f"{fmt(imwrite_cpu, 2)} ms CPU; where wall exceeds CPU, the write waited on the file "
                            f"system (replacing the previous file), which on a slower card is the part to watch.")
        self.details.append("")
        self.chart.update(snapshots=times)

    # 6 -------------------------------------------------------------------------------------
    def memory(self):
        steady = parse_bench(self.path("panel_steady.txt"))
        panel = median(values(steady, "hwm_kb"))
        viewer_rows = parse_bench(self.path("viewer.txt"))
        hwm = {lab: median(values(viewer_rows, "hwm_kb", label=lab)) for lab in ("orvix", "ffmpeg", "ffplay")}
        self.add("6. lenscontrol peak resident memory, steady", f"{fmt(panel and panel / 1024, 1)} MB", "", "",
                 f"< {TARGETS['panel_rss_mb']:.0f} MB",
                 None if panel is None else panel / 1024 < TARGETS["panel_rss_mb"], "see the start-up split")
        self.add("6. Orvix peak resident memory, steady", f"{fmt(hwm['orvix'] and hwm['orvix'] / 1024, 1)} MB",
                 f"ffplay {fmt(hwm['ffplay'] and hwm['ffplay'] / 1024, 1)} MB",
                 f"{fmt(hwm['orvix'] and hwm['ffplay'] and hwm['orvix'] / hwm['ffplay'], 2)}x",
                 f"< {TARGETS['viewer_rss_mb']:.0f} MB",
                 None if hwm["orvix"] is None else hwm["orvix"] / 1024 < TARGETS["viewer_rss_mb"],
                 "OpenCV with its Qt back end and the four capture buffers")
        self.details.append("### 6. Memory")
        self.details.append(
            f"VmHWM from /proc. lenscontrol: installed, with the emulated bus preloaded and the stand-in viewer, "
            f"read 3 s after its window mapped (median of {len(steady)} runs; VmRSS then "
            f"{fmt(median(values(steady, 'rss_kb')) and median(values(steady, 'rss_kb')) / 1024, 1)} MB). "
            f"Orvix: at the end of each steady window of figure 4 (median over rounds); ffmpeg "
            f"{fmt(hwm['ffmpeg'] and hwm['ffmpeg'] / 1024, 1)} MB for comparison.")
        self.details.append("")
        self.chart.update(hwm=hwm)

    def markdown(self, machine):
        out = ["# Benchmarks", ""]
        out.append(f"Machine: {machine.get('cpu', '?')}, {machine.get('cores', '?')} cores, "
                   f"{machine.get('memory', '?')}, Linux {machine.get('kernel', '?')}. "
                   f"Date: {machine.get('date', '?')}. Commit: {machine.get('commit', '?')}.")
        out.append(f"Run: `bench/run.sh{' --quick' if machine.get('mode') == 'quick' else ''}` "
                   f"({machine.get('mode', '?')} mode). Load average at start {machine.get('load_start', '?')}, "
                   f"at end {machine.get('load_end', '?')} (the machine is shared: absolute times move, ratios "
                   f"measured side by side in the same run hold). Peers: {machine.get('ffmpeg', 'ffmpeg')}, "
                   f"ffplay of the same, a bare gtkmm window. The run took {machine.get('took', '?')}, build included.")
        out.append("")
        out.append("Each figure is a median over the repeated runs; a ratio is the product over its peer "
                   "measured in the same run. The bench only measures: no test asserts a time.")
        out.append("")
        out.append("| Figure | Measured | Peer | Ratio | Target | Result |")
        out.append("|---|---|---|---|---|---|")
        for r in self.rows:
            out.append("| " + " | ".join(r) + " |")
        out.append("")
        if self.limits:
            out.append("## What limits the missed figures")
            out.append("")
            out.extend(self.limits)
            out.append("")
        notes = lines(os.path.join(self.raw, "notes.txt"))
        if notes:
            out.append("## Notes from the run")
            out.append("")
            out.extend(f"- {n}" for n in notes)
            out.append("")
        out.append("## How each figure was measured")
        out.append("")
        out.extend(self.details)
        out.append("The chart of the viewer figures: [viewer.png](viewer.png).")
        out.append("")
        return "\n".join(out)

    def draw(self, path):
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            return "matplotlib is missing: no chart"
        cpu = self.chart.get("cpu")
        if not cpu:
            return "no viewer figures: no chart"
        rows = self.chart["rows"]
        fig, axes = plt.subplots(2, 2, figsize=(12, 8.5))
        fig.suptitle("Viewer at 960 x 720, 25 fps, on the emulated camera", fontsize=13)

        ax = axes[0][0]
        names = ["Orvix", "Orvix capture\nonly (no window)", "ffmpeg\nbgr24 decode", "ffplay"]
        vals = [cpu["orvix"], self.chart.get("capture"), cpu["ffmpeg"], cpu["ffplay"]]
        colors = ["#1f77b4", "#9ecae1", "#7f7f7f", "#bdbdbd"]
        ax.bar(names, [v or 0 for v in vals], color=colors)
        for i, lab in ((0, "orvix"), (2, "ffmpeg"), (3, "ffplay")):
            pts = values(rows, "cpu_ms_per_frame", label=lab)
            ax.scatter([i] * len(pts), pts, color="black", s=12, zorder=3)
        if cpu["ffmpeg"]:
            ax.axhline(TARGETS["viewer_vs_ffmpeg"] * cpu["ffmpeg"], color="#d62728", ls="--", lw=1,
                       label=f"target: {TARGETS['viewer_vs_ffmpeg']}x ffmpeg")
        if cpu["ffplay"]:
            ax.axhline(TARGETS["viewer_vs_ffplay"] * cpu["ffplay"], color="#ff7f0e", ls=":", lw=1.5,
                       label=f"target: {TARGETS['viewer_vs_ffplay']}x ffplay")
        ax.set_ylabel("CPU ms per frame (steady state)")
        ax.set_title("CPU per frame (bars: median; dots: rounds)")
        ax.legend(fontsize=8)

        ax = axes[0][1]
        labels, fps, gaps = [], [], []
        for lab, key in (("orvix", "shown_fps"), ("orvix", "received_fps"), ("ffmpeg", "received_fps"),
                         ("ffplay", "received_fps")):
            labels.append({"orvix": "Orvix", "ffmpeg": "ffmpeg", "ffplay": "ffplay"}[lab] +
                          ("\nshown" if key == "shown_fps" else "\nreceived"))
            fps.append(median(values(rows, key, label=lab)) or 0)
            gaps.append(sum(int(r.get("dq_missed", 0)) for r in rows if r.get("label") == lab))
        bars = ax.bar(labels, fps, color=["#1f77b4", "#6baed6", "#7f7f7f", "#bdbdbd"])
        for b, g in zip(bars, gaps):
            ax.text(b.get_x() + b.get_width() / 2, b.get_height() + 0.3, f"{g} missed", ha="center", fontsize=8)
        ax.axhline(25, color="#d62728", ls="--", lw=1, label="camera: 25 fps")
        ax.set_ylim(0, 30)
        ax.set_ylabel("frames per second")
        ax.set_title("Frame rate and sequence gaps after the first second")
        ax.legend(fontsize=8, loc="lower right")

        ax = axes[1][0]
        snaps = self.chart.get("snapshots") or []
        if snaps:
            ax.hist(snaps, bins=range(0, int(max(snaps)) + 6, 5), color="#1f77b4")
            ax.axvline(TARGETS["snapshot_ms"], color="#d62728", ls="--", lw=1, label="target: 40 ms")
            ax.axvline(median(snaps), color="black", lw=1, label=f"median {median(snaps):.1f} ms")
            ax.legend(fontsize=8)
        ax.yaxis.get_major_locator().set_params(integer=True)
        ax.set_xlabel("ms from the S key to the complete JPEG file")
        ax.set_ylabel("snapshots")
        ax.set_title("Snapshot latency")

        ax = axes[1][1]
        hwm = self.chart.get("hwm", {})
        names = ["Orvix", "ffmpeg", "ffplay"]
        ax.bar(names, [(hwm.get(n.lower()) or 0) / 1024 for n in names], color=["#1f77b4", "#7f7f7f", "#bdbdbd"])
        ax.axhline(TARGETS["viewer_rss_mb"], color="#d62728", ls="--", lw=1, label="target: 200 MB")
        ax.set_ylabel("MB")
        ax.set_title("Peak resident memory (VmHWM), steady state")
        ax.legend(fontsize=8)

        fig.tight_layout(rect=(0, 0, 1, 0.96))
        fig.savefig(path, dpi=100)
        return None


HISTORY_HEADING = "## History"
# bench/lensd/run.sh writes its own section between these markers; this report keeps it.
LENSD_BEGIN, LENSD_END = "<!-- lensd bench -->", "<!-- /lensd bench -->"


def kept_lensd_section(path):
    """The camera service's section of the previous report, carried into the new one."""
    try:
        with open(path) as f:
            old = f.read()
    except FileNotFoundError:
        return ""
    begin, end = old.find(LENSD_BEGIN), old.find(LENSD_END)
    return "" if begin < 0 or end < begin else "\n" + old[begin:end + len(LENSD_END)] + "\n"


def kept_history(path):
    """The hand-written history at the end of the previous report, carried into the new one."""
    try:
        with open(path) as f:
            old = f.read()
    except FileNotFoundError:
        return ""
    at = old.find("\n" + HISTORY_HEADING + "\n")
    return "" if at < 0 else old[at:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--raw", required=True)
    parser.add_argument("--markdown", required=True)
    parser.add_argument("--chart", required=True)
    args = parser.parse_args()

    machine = {}
    for line in lines(os.path.join(args.raw, "machine.txt")):
        if line.startswith("bench: "):
            for item in line[7:].split():
                k, _, v = item.partition("=")
                machine[k] = v
        elif ": " in line:
            k, v = line.split(": ", 1)
            machine[k] = v

    report = Report(args.raw)
    report.startup()
    report.bus()
    report.slider()
    report.viewer()
    report.picture()
    report.snapshot()
    report.memory()
    problem = report.draw(args.chart)
    text = report.markdown(machine)
    if problem:
        text += f"\n({problem}.)\n"
    text += kept_lensd_section(args.markdown)
    text += kept_history(args.markdown)
    with open(args.markdown, "w") as f:
        f.write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
