#!/usr/bin/python3
"""lensd against ustreamer and ffmpeg on the same emulated camera, side by side in one run.

    lensd_bench.py --build DIR --raw DIR [--quick] [--soak-seconds N] [--only NAMES]

DIR holds the bench build (bench/lensd/CMakeLists.txt): lensd, the emulators, dqbuf_tap and
stream_clients. Every server reads the emulated camera with dqbuf_tap preloaded ahead of it,
which logs each buffer's sequence number and V4L2 timestamp; stream_clients reads the frame
code (that sequence number) from each picture it receives, so the latency of every picture is
its last byte's arrival minus its own buffer's timestamp, taken the same way for every server.
CPU is utime + stime from /proc/PID/stat over a window, divided by the frames the server
dequeued in it. Prints "bench:" lines (raw figures) and the tables; nothing here asserts a time.
Runs on Debian's python3 (websockets).
"""
import argparse
import asyncio
import ctypes
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import http.client

import websockets

WIDTH, HEIGHT, RATE, QUALITY = 960, 720, 25, 80
TICK = os.sysconf("SC_CLK_TCK")
# The command line of each server, its port shown as PORT, for the report.
COMMANDS = {}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(xs, p):
    if not xs:
        return None
    xs = sorted(xs)
    k = (len(xs) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(xs) - 1)
    return xs[lo] + (xs[hi] - xs[lo]) * (k - lo)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def read_stamps(path):
    """sequence -> (buffer timestamp ns, dequeue ns), and the dequeue times in order."""
    stamps, dequeued = {}, []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    dq, seq, ts = int(parts[0]), int(parts[1]), int(parts[2])
                    stamps[seq] = (ts, dq)
                    dequeued.append(dq)
    return stamps, dequeued


class Server:
    """One streaming server on the emulated camera, with the dequeue tap ahead of the emulator."""

    def __init__(self, name, build, work, extra_env=None):
        self.name = name
        self.build = build
        self.work = os.path.join(work, name)
        os.makedirs(self.work, exist_ok=True)
        self.port = free_port()
        self.stamps = os.path.join(self.work, "stamps")
        self.bus_log = os.path.join(self.work, "bus.log")
        tap = os.path.join(build, "libdqbuf_tap.so")
        video = os.path.join(build, "product/tools/video_device_emulator/libvideo_device_emulator.so")
        i2c = os.path.join(build, "product/tools/i2c_bus_emulator/libi2c_bus_emulator.so")
        env = dict(os.environ)
        env.update({"BENCH_DQBUF_LOG": self.stamps, "CAMERA_MODULE_STATE": os.path.join(self.work, "module"),
                    "I2C_EMU_LOG": self.bus_log})
        if name == "lensd":
            # An empty users file: the loopback needs none, and the service wants it private.
            os.close(os.open(os.path.join(self.work, "users"), os.O_WRONLY | os.O_CREAT, 0o600))
            self.command = [os.path.join(build, "product/lensd/lensd"), "--port", str(self.port),
                            "--users", os.path.join(self.work, "users"), "--size", f"{WIDTH}x{HEIGHT}",
                            "--rate", str(RATE), "--quality", str(QUALITY)]
            self.path = "/stream.mjpg"
            env["LD_PRELOAD"] = f"{tap}:{i2c}:{video}"
        elif name == "ustreamer":
            self.command = ["ustreamer", "--device", "/dev/video0", "--format", "YUYV",
                            "--resolution", f"{WIDTH}x{HEIGHT}", "--desired-fps", str(RATE),
                            "--quality", str(QUALITY), "--encoder", "CPU", "--host", "127.0.0.1",
                            "--port", str(self.port), "--tcp-nodelay"]
            self.path = "/stream"
            env["LD_PRELOAD"] = f"{tap}:{video}"
        elif name == "ffmpeg":
            # ffmpeg's encoder takes a quantiser, not libjpeg's quality: -q:v 3 gives pictures of
            # about the size of the others' at quality 80 (the sizes are printed). It serves one
            # client, and encodes whether or not one is there.
            self.command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                            "-f", "v4l2", "-input_format", "yuyv422", "-video_size", f"{WIDTH}x{HEIGHT}",
                            "-framerate", str(RATE), "-i", "/dev/video0",
                            "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3",
                            "-f", "mpjpeg", "-listen", "1", f"http://127.0.0.1:{self.port}/stream"]
            self.path = "/stream"
            env["LD_PRELOAD"] = f"{tap}:{video}"
        COMMANDS[name] = [c.replace(str(self.port), "PORT").replace(self.work + "/", "") for c in self.command]
        self.log = open(os.path.join(self.work, "server.log"), "w")
        self.process = subprocess.Popen(self.command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def wait_ready(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.name} ended at start; see {self.log.name}")
            try:
                # ffmpeg serves the first connection only: it is ready once it captures.
                if self.name != "ffmpeg":
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                        pass
                if os.path.exists(self.stamps):
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError(f"{self.name} did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def run_clients(build, server, clients, seconds, out, slow=0):
    command = [os.path.join(build, "stream_clients"), "--port", str(server.port), "--path", server.path,
               "--clients", str(clients), "--seconds", str(seconds), "--out", out]
    if slow:
        command += ["--slow", str(slow), "--slow-rcvbuf", "8192", "--slow-read", "4096",
                    "--slow-every-ms", "20"]
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def window(build, server, clients, seconds, settle, tag, raw, slow=0):
    """Clients for settle + seconds; CPU and latency over the last `seconds`."""
    out = os.path.join(raw, f"{server.name}-{tag}.txt")
    process = run_clients(build, server, clients, settle + seconds + 0.5, out, slow) if clients + slow else None
    time.sleep(settle)
    start_ns, cpu0 = time.monotonic_ns(), cpu_seconds(server.pid)
    time.sleep(seconds)
    end_ns, cpu1 = time.monotonic_ns(), cpu_seconds(server.pid)
    if process:
        _, errors = process.communicate(timeout=60)
        if errors.strip():
            print(f"note: {server.name} {tag}: {errors.strip()}")
    stamps, dequeued = read_stamps(server.stamps)
    frames = sum(1 for t in dequeued if start_ns <= t < end_ns)
    row = {"server": server.name, "tag": tag, "clients": clients, "slow": slow,
           "cpu_ms_per_frame": 1000.0 * (cpu1 - cpu0) / frames if frames else None,
           "cpu_percent": 100.0 * (cpu1 - cpu0) / ((end_ns - start_ns) / 1e9),
           "frames": frames, "fps": frames / ((end_ns - start_ns) / 1e9)}
    if process:
        latencies, sizes, unmatched, received = [], [], 0, 0
        with open(out) as f:
            for line in f:
                client, code, arrival, _, size, is_slow = (int(x) for x in line.split())
                if is_slow or not (start_ns <= arrival < end_ns):
                    continue
                received += 1
                sizes.append(size)
                if code in stamps:
                    latencies.append((arrival - stamps[code][0]) / 1e6)
                else:
                    unmatched += 1
        row.update({"p50_ms": percentile(latencies, 50), "p95_ms": percentile(latencies, 95),
                    "max_ms": max(latencies) if latencies else None, "pictures": received,
                    "unmatched": unmatched, "kb": statistics.mean(sizes) / 1024 if sizes else None,
                    "client_fps": received / max(clients, 1) / ((end_ns - start_ns) / 1e9)})
    print("bench: " + " ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                               for k, v in row.items() if v is not None), flush=True)
    return row


def streaming_rounds(args, build, work, raw, rows):
    seconds, settle = (8, 2) if args.quick else (20, 3)
    rounds = 1 if args.quick else 3
    names = [n for n in ("lensd", "ustreamer") if n in args.only]
    for r in range(rounds):
        for name in (names if r % 2 == 0 else names[::-1]):
            server = Server(name, build, work)
            try:
                server.wait_ready()
                time.sleep(2)
                for clients in (0, 1, 5, 20):
                    rows.append(window(build, server, clients, seconds, settle, f"r{r}-n{clients}", raw))
                rows.append(window(build, server, 5, seconds, settle, f"r{r}-slow", raw, slow=1))
            finally:
                server.stop()
        if "ffmpeg" in args.only:
            server = Server("ffmpeg", build, work)
            try:
                server.wait_ready()
                rows.append(window(build, server, 1, seconds, settle + 2, f"r{r}-n1", raw))
            finally:
                server.stop()


class BusWatch:
    """Times each line the bus emulator appends to its log, seen through inotify. A line is kept
    with its words, since one wake-up can bring several lines: a wait for a frame looks for its
    meaning, not merely the next line."""

    def __init__(self, path):
        open(path, "a").close()
        self.path = path
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        self.libc.inotify_add_watch(self.fd, path.encode(), 0x2)  # IN_MODIFY
        self.lines = []  # (monotonic ns when seen, the line)
        self.lock = threading.Lock()
        self.offset = os.path.getsize(path)
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            os.read(self.fd, 4096)
            now = time.monotonic_ns()
            try:
                with open(self.path, "rb") as f:
                    f.seek(self.offset)
                    data = f.read()
            except OSError:
                return  # the run is over and its files gone
            whole = data[:data.rfind(b"\n") + 1]  # a line still being written waits
            self.offset += len(whole)
            with self.lock:
                self.lines.extend((now, line) for line in whole.decode(errors="replace").splitlines())

    def count(self):
        with self.lock:
            return len(self.lines)

    def after(self, t0, words, timeout=2.0):
        """When the first line with WORDS in it was seen at or after T0, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                later = [t for t, line in self.lines if t >= t0 and words in line]
            if later:
                return later[0]
            time.sleep(0.0005)
        return None

    def since(self, index, words):
        """The times of the lines with WORDS in them from the INDEXth line on."""
        with self.lock:
            return [t for t, line in self.lines[index:] if words in line]


def control_figures(args, build, work, rows):
    """Command to frame on the bus, and state change to every WebSocket client (lensd)."""
    trials = 20 if args.quick else 100
    server = Server("lensd", build, work)
    try:
        server.wait_ready()
        watch = BusWatch(server.bus_log)
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        bus_ms, answer_ms = [], []
        for i in range(trials):
            body = "mirror on" if i % 2 == 0 else "mirror off"
            t0 = time.monotonic_ns()
            connection.request("POST", "/api/v1/command", body, {"Content-Type": "text/plain"})
            response = connection.getresponse()
            response.read()
            t1 = time.monotonic_ns()
            seen = watch.after(t0, body)
            if response.status == 200 and seen:
                bus_ms.append((seen - t0) / 1e6)
                answer_ms.append((t1 - t0) / 1e6)
            time.sleep(0.02)
        row = {"server": "lensd", "tag": "command", "trials": trials, "bus_p50_ms": percentile(bus_ms, 50),
               "bus_p95_ms": percentile(bus_ms, 95), "answer_p95_ms": percentile(answer_ms, 95),
               "matched": len(bus_ms)}
        print("bench: " + " ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                                   for k, v in row.items() if v is not None), flush=True)
        rows.append(row)

        sockets_n = 10
        ws_trials = 10 if args.quick else 40

        async def ws_run():
            sockets = [await websockets.connect(f"ws://127.0.0.1:{server.port}/ws", open_timeout=10)
                       for _ in range(sockets_n)]
            spans = []
            want = True
            for t in range(ws_trials):
                want = not want if t else True
                body = "flip on" if want else "flip off"

                async def until(sock):
                    while True:
                        message = json.loads(await sock.recv())
                        if message.get("type") == "state" and message["told"].get("flip") == want:
                            return time.monotonic_ns()
                waiters = [asyncio.ensure_future(until(s)) for s in sockets]
                await asyncio.sleep(0.05)
                t0 = time.monotonic_ns()
                await asyncio.to_thread(post, server.port, body)
                done = await asyncio.wait_for(asyncio.gather(*waiters), 5)
                spans.append((max(done) - t0) / 1e6)
                await asyncio.sleep(0.05)
            for s in sockets:
                await s.close()
            return spans

        spans = asyncio.run(ws_run())
        row = {"server": "lensd", "tag": "websocket", "sockets": sockets_n, "trials": ws_trials,
               "all_p50_ms": percentile(spans, 50), "all_p95_ms": percentile(spans, 95), "all_max_ms": max(spans)}
        print("bench: " + " ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                                   for k, v in row.items() if v is not None), flush=True)
        rows.append(row)

        # The lease rule: a drive's stop frame after its connection closes, and after its lease
        # runs out (300 ms after the last hold) with the connection still open.
        lease_trials = 5 if args.quick else 20
        lease_ms = 300

        async def drive(sock):
            await sock.send(json.dumps({"type": "command", "script": "zoom in --speed 1"}))
            while json.loads(await sock.recv()).get("type") != "result":
                pass

        async def lease_run():
            closed, expired, early = [], [], []
            for _ in range(lease_trials):
                sock = await websockets.connect(f"ws://127.0.0.1:{server.port}/ws", open_timeout=10)
                await drive(sock)
                t0 = time.monotonic_ns()
                await sock.close()
                seen = await asyncio.to_thread(watch.after, t0, "zoom stop")
                if seen:
                    closed.append((seen - t0) / 1e6)
                sock = await websockets.connect(f"ws://127.0.0.1:{server.port}/ws", open_timeout=10)
                before = watch.count()
                await drive(sock)
                holds = [time.monotonic_ns()]
                for _ in range(3):
                    await asyncio.sleep(0.1)
                    await sock.send(json.dumps({"type": "hold"}))
                    holds.append(time.monotonic_ns())
                last_hold = holds[-1]
                # A stop before the last hold would be a lease that ran out while renewed: kept
                # with the longest gap the client left between holds, since a busy machine can
                # delay the client past the lease.
                if any(t < last_hold for t in watch.since(before, "zoom stop")):
                    gap = max(b - a for a, b in zip(holds, holds[1:])) / 1e6
                    early.append(gap)
                seen = await asyncio.to_thread(watch.after, last_hold, "zoom stop")
                if seen:
                    expired.append((seen - last_hold) / 1e6 - lease_ms)
                await sock.close()
                await asyncio.sleep(0.1)
            return closed, expired, early

        closed, expired, early = asyncio.run(lease_run())
        row = {"server": "lensd", "tag": "lease", "trials": lease_trials,
               "closed_p50_ms": percentile(closed, 50), "closed_p95_ms": percentile(closed, 95),
               "expired_p50_ms": percentile(expired, 50), "expired_p95_ms": percentile(expired, 95),
               "matched": min(len(closed), len(expired)), "closed_seen": len(closed),
               "expired_seen": len(expired), "stopped_early": len(early),
               "early_longest_gap_ms": max(early) if early else None}
        print("bench: " + " ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                                   for k, v in row.items() if v is not None), flush=True)
        rows.append(row)
    finally:
        server.stop()


def post(port, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("POST", "/api/v1/command", body, {"Content-Type": "text/plain"})
    connection.getresponse().read()
    connection.close()


def soak(args, build, work, raw, rows):
    """Clients coming and going (streams, slow streams, snapshots, WebSockets); RSS and fds."""
    seconds = args.soak_seconds
    server = Server("lensd", build, work)
    samples = []
    try:
        server.wait_ready()
        end = time.monotonic() + seconds
        rng = random.Random(18)
        sample_every = max(seconds / 40, 1)
        next_sample = time.monotonic() + 5
        running = []
        while time.monotonic() < end:
            running = [p for p in running if p.poll() is None]
            if len(running) < 4:
                running.append(run_clients(build, server, rng.randint(1, 8), rng.uniform(1, 6),
                                           os.path.join(raw, "soak-clients.txt"), slow=rng.randint(0, 1)))
            try:
                c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
                c.request("GET", "/snapshot.jpg")
                c.getresponse().read()
                c.close()
                # A stream left half-read and dropped, and a WebSocket that goes at once.
                s = socket.create_connection(("127.0.0.1", server.port))
                s.sendall(b"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                s.recv(1000)
                s.close()
                asyncio.run(ws_blip(server.port))
            except (OSError, http.client.HTTPException, websockets.WebSocketException) as error:
                print(f"note: soak: {error}")
            if time.monotonic() >= next_sample:
                samples.append((time.monotonic(), rss_kb(server.pid), fd_count(server.pid)))
                next_sample += sample_every
            time.sleep(0.2)
        for p in running:
            p.wait(30)
        time.sleep(2)
        samples.append((time.monotonic(), rss_kb(server.pid), fd_count(server.pid)))
    finally:
        server.stop()
    with open(os.path.join(raw, "soak.txt"), "w") as f:
        for t, rss, fds in samples:
            f.write(f"{t:.1f} {rss} {fds}\n")
    # The first sample is after the first clients came, once the buffers are all made.
    warm = samples[min(2, len(samples) - 1)]
    row = {"server": "lensd", "tag": "soak", "seconds": seconds, "rss_start_kb": warm[1],
           "rss_end_kb": samples[-1][1], "rss_max_kb": max(s[1] for s in samples),
           "fds_start": warm[2], "fds_end": samples[-1][2], "fds_max": max(s[2] for s in samples)}
    print("bench: " + " ".join(f"{k}={v}" for k, v in row.items()), flush=True)
    rows.append(row)


async def ws_blip(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws", open_timeout=5) as s:
        await s.recv()


def med(rows, key, **where):
    xs = [r[key] for r in rows if r.get(key) is not None and all(r.get(k) == v for k, v in where.items())]
    return statistics.median(xs) if xs else None


def fmt(x, digits=1, unit=""):
    return "-" if x is None else f"{x:.{digits}f}{unit}"


def tables(rows, commands):
    lines = ["### Options given to each", ""]
    for name, command in commands.items():
        lines.append(f"- {name}: `{' '.join(command)}`")
    lines += ["", "### Streaming, medians over the rounds", "",
              "| server | clients | latency p50 | latency p95 | CPU per frame | CPU | picture | frames/s per client |",
              "|---|---|---|---|---|---|---|---|"]
    for name in ("lensd", "ustreamer", "ffmpeg"):
        for n in (0, 1, 5, 20):
            where = {"server": name, "clients": n, "slow": 0}
            if med(rows, "cpu_ms_per_frame", **where) is None:
                continue
            lines.append(f"| {name} | {n} | {fmt(med(rows, 'p50_ms', **where), 1, ' ms')} | "
                         f"{fmt(med(rows, 'p95_ms', **where), 1, ' ms')} | "
                         f"{fmt(med(rows, 'cpu_ms_per_frame', **where), 2, ' ms')} | "
                         f"{fmt(med(rows, 'cpu_percent', **where), 1, ' %')} | "
                         f"{fmt(med(rows, 'kb', **where), 0, ' kB')} | {fmt(med(rows, 'client_fps', **where), 1)} |")
    lines += ["", "### Per added client, and a slow client", "",
              "| server | first client | each added client (1 to 20) | added / first | 5 clients p95, alone | with a slow client | moved by |",
              "|---|---|---|---|---|---|---|"]
    for name in ("lensd", "ustreamer"):
        per_round = []
        for tagged in sorted({r["tag"].split("-")[0] for r in rows if r.get("server") == name and "-" in r.get("tag", "")}):
            c = {n: med(rows, "cpu_percent", server=name, clients=n, slow=0, tag=f"{tagged}-n{n}") for n in (0, 1, 20)}
            if None in c.values():
                continue
            first = c[1] - c[0]
            added = (c[20] - c[1]) / 19
            per_round.append((first, added))
        if not per_round:
            continue
        first = statistics.median(p[0] for p in per_round)
        added = statistics.median(p[1] for p in per_round)
        ratio = statistics.median(p[1] / p[0] for p in per_round if p[0] > 0) if any(p[0] > 0 for p in per_round) else None
        alone = med(rows, "p95_ms", server=name, clients=5, slow=0)
        slowed = med(rows, "p95_ms", server=name, clients=5, slow=1)
        moved = slowed - alone if alone is not None and slowed is not None else None
        lines.append(f"| {name} | {fmt(first, 2, ' % CPU')} | {fmt(added, 3, ' % CPU')} | "
                     f"{fmt(None if ratio is None else 100 * ratio, 1, ' %')} | {fmt(alone, 1, ' ms')} | "
                     f"{fmt(slowed, 1, ' ms')} | {fmt(moved, 1, ' ms')} |")
    command = [r for r in rows if r.get("tag") == "command"]
    ws = [r for r in rows if r.get("tag") == "websocket"]
    lease = [r for r in rows if r.get("tag") == "lease"]
    soak_rows = [r for r in rows if r.get("tag") == "soak"]
    lines += ["", "### Control and soak (lensd)", ""]
    for r in command:
        lines.append(f"- POST /api/v1/command to its frame in the bus log: p50 {fmt(r['bus_p50_ms'], 2, ' ms')}, "
                     f"p95 {fmt(r['bus_p95_ms'], 2, ' ms')} ({r['matched']} of {r['trials']}); to the answer, p95 "
                     f"{fmt(r['answer_p95_ms'], 2, ' ms')}")
    for r in ws:
        lines.append(f"- a state change to every one of {r['sockets']} WebSocket clients: p50 "
                     f"{fmt(r['all_p50_ms'], 1, ' ms')}, p95 {fmt(r['all_p95_ms'], 1, ' ms')}, worst "
                     f"{fmt(r['all_max_ms'], 1, ' ms')} ({r['trials']} changes)")
    for r in lease:
        lines.append(f"- a WebSocket's zoom drive to its stop frame on the bus: after the connection closes, p50 "
                     f"{fmt(r['closed_p50_ms'], 1, ' ms')}, p95 {fmt(r['closed_p95_ms'], 1, ' ms')}; after its lease "
                     f"ends (300 ms after the last hold), p50 {fmt(r['expired_p50_ms'], 1, ' ms')}, p95 "
                     f"{fmt(r['expired_p95_ms'], 1, ' ms')} ({r['matched']} of {r['trials']})"
                     + (f"; {r['stopped_early']} stopped before the last hold, the client's longest gap "
                        f"between holds {fmt(r['early_longest_gap_ms'], 0, ' ms')}" if r.get("stopped_early") else ""))
    for r in soak_rows:
        lines.append(f"- soak, {r['seconds']} s of clients coming and going: RSS {r['rss_start_kb']} kB after the "
                     f"first clients, {r['rss_end_kb']} kB at the end (most {r['rss_max_kb']} kB); descriptors "
                     f"{r['fds_start']} then {r['fds_end']} (most {r['fds_max']})")
    return "\n".join(lines) + "\n"


METHOD = """\
How: each server reads the emulated camera (YUYV 960 x 720 at 25 frames a second, JPEG quality
80, 4:2:0 chroma for all three) with `dqbuf_tap` preloaded ahead of the emulator, which logs each
dequeued buffer's sequence number and V4L2 timestamp (CLOCK_MONOTONIC). `stream_clients` holds
the clients in one process (epoll), and for each picture takes the time its last byte arrived
and reads the frame code (the same sequence number) from the picture's top rows: latency is
arrival minus that buffer's timestamp, measured the same way for every server whatever headers
it sends. CPU is utime + stime of the server process from /proc/PID/stat over each window,
divided by the frames it dequeued in the window; the emulated camera's own work (about 0.15 ms
a frame, `bench/picture_cost.cpp`) runs inside each server and is in every figure alike, and so
is the loopback's TCP work done on the sender's behalf. "Each added client" is the CPU from 1 to
20 clients over 19, against the first client's (1 client minus 0). The slow client has an 8 KB
receive buffer and reads 4 KB every 20 ms; the others' p95 with it is set against 5 clients
alone. ffmpeg serves one client (`-listen 1`) and encodes whether or not one watches. Command
to bus: POST /api/v1/command ("mirror on"/"mirror off" in turn) to the emulated bus's log line,
seen through inotify. State to WebSocket: POST "flip on"/"flip off" to the moment the last of
10 WebSocket clients has a state message with the new value. Lease: a WebSocket starts a zoom
drive, then either closes, or sends three holds 100 ms apart and goes quiet; the stop frame's
bus log line is timed from the close, or from the lease's end (the last hold plus 300 ms). Soak: streams (some slow), streams
dropped after their first bytes, snapshots and WebSockets coming and going; RSS and open
descriptors sampled from /proc throughout. The machine is shared: figures side by side in one
run compare; absolute times move with the load.
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--raw", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--soak-seconds", type=float, default=None)
    parser.add_argument("--only", default="lensd,ustreamer,ffmpeg,control,soak")
    args = parser.parse_args()
    args.only = args.only.split(",")
    if args.soak_seconds is None:
        args.soak_seconds = 60 if args.quick else 600
    build = os.path.abspath(args.build)
    raw = os.path.abspath(args.raw)
    os.makedirs(raw, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vv-lensd-bench.")
    rows = []
    try:
        streaming_rounds(args, build, work, raw, rows)
        if "control" in args.only:
            control_figures(args, build, work, rows)
        if "soak" in args.only:
            soak(args, build, work, raw, rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = tables(rows, COMMANDS)
    with open(os.path.join(raw, "tables.md"), "w") as f:
        f.write(text)
    with open(os.path.join(raw, "method.md"), "w") as f:
        f.write(METHOD)
    with open(os.path.join(raw, "rows.json"), "w") as f:
        json.dump(rows, f, indent=1)
    print(text)



if __name__ == "__main__":
    main()
