#!/usr/bin/env python3
"""lensctl against the emulated bus: the frames its command lines send, its usage errors and
bus failures, scripts, the keyboard mode through a pseudo-terminal, and the panel side by side.

    lensctl_test.py [unittest arguments, e.g. a test class]

Environment (set by the test registration): LENSCTL (the program), VV_I2C_EMULATOR; for the
side-by-side check also VV_STAGE_DIR, VV_RUN_INSTALLED and VV_OPERATOR_MODULE.
"""
import fcntl
import os
import pty
import re
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ElementTree

LENSCTL = os.environ.get("LENSCTL", "lensctl")
EMULATOR = os.environ["VV_I2C_EMULATOR"]


class Bus:
    """A fresh emulated-bus log; faults go in through the environment of each run."""

    def __init__(self, directory):
        self.log = os.path.join(directory, "bus.log")
        open(self.log, "w").close()

    def transfers(self):
        with open(self.log) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def frames(self):
        return [t[3] for t in self.transfers()]

    def environment(self, **extra):
        env = dict(os.environ)
        preload = env.get("LD_PRELOAD")
        env["LD_PRELOAD"] = EMULATOR + (":" + preload if preload else "")
        env["I2C_EMU_LOG"] = self.log
        env.pop("I2C_EMU_FAULT", None)
        env.pop("I2C_EMU_FAULT_AT", None)
        env.update(extra)
        return env


class LensctlTestCase(unittest.TestCase):
    def setUp(self):
        self.open_fds = set()
        self.addCleanup(lambda: [os.close(fd) for fd in self.open_fds])
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.bus = Bus(self.directory.name)

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def lensctl(self, *args, stdin=subprocess.DEVNULL, input=None, **env):
        return subprocess.run(
            [LENSCTL, *args],
            env=self.bus.environment(**env),
            stdin=None if input is not None else stdin,
            input=input,
            capture_output=True,
            text=True,
            timeout=30,
        )

    def assertNothingSent(self, result):
        self.assertEqual(self.bus.transfers(), [], f"nothing may reach the bus: {result.stderr}")


class CommandLinesSendThePanelsFrames(LensctlTestCase):
    # The panel's frames for the same operations; a mode an operation needs comes first.
    CASES = [
        ("zoom in", ["f2 00 31"]),
        ("zoom out --speed 15", ["f2 00 f2"]),
        ("zoom stop", ["f2 00 00"]),
        ("zoom to 16383", ["f2 01 3f", "f2 02 ff", "f2 00 03"]),
        ("zoom to 8000", ["f2 01 1f", "f2 02 40", "f2 00 03"]),
        ("focus auto", ["f2 04 ff"]),
        ("focus manual", ["f2 04 c0"]),
        ("focus other", ["f2 04 80"]),
        ("focus wide --speed=1", ["f2 04 c0", "f2 04 12"]),
        ("focus tele --speed 2", ["f2 04 c0", "f2 04 21"]),
        ("focus stop", ["f2 04 00"]),
        ("wb auto", ["f2 10 00"]),
        ("wb push", ["f2 14 02", "f2 14 a5"]),
        ("wb manual --red 20 --blue 0", ["f2 10 01", "f2 11 14", "f2 12 00"]),
        ("wb --blue 9", ["f2 10 01", "f2 12 09"]),
        ("exposure auto", ["f2 20 00"]),
        # The window's order, whatever the command line's.
        ("exposure manual --shutter 1 --iris 13 --gain 255",
         ["f2 20 01", "f2 21 ff", "f2 23 0d", "f2 22 ff"]),
        ("exposure --shutter 2", ["f2 20 01", "f2 22 02"]),
        ("wdr on", ["f2 24 80"]),
        ("wdr off", ["f2 24 00"]),
        ("wdr 127", ["f2 24 80", "f2 28 7f"]),
        ("dnr 1", ["f2 25 80", "f2 29 01"]),
        ("video-mode 3", ["f2 2a 03"]),
        ("aperture 0", ["f2 27 00"]),
        ("mirror on", ["f2 30 01"]),
        ("flip off", ["f2 31 00"]),
        ("freeze on", ["f2 32 01"]),
        ("stabilizer on --filter 3 --level 3", ["f2 34 80", "f2 35 03", "f2 36 03"]),
        ("stabilizer --filter 1", ["f2 34 80", "f2 36 01"]),
        ("stabilizer off", ["f2 34 00"]),
    ]

    def test_each_command_line_sends_its_frames_and_shows_them_with_v(self):
        for line, frames in self.CASES:
            with self.subTest(line):
                open(self.bus.log, "w").close()
                result = self.lensctl("-v", *line.split())
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.bus.frames(), frames)
                self.assertTrue(all(t[1] == "0x1e" and t[4] == "ok" for t in self.bus.transfers()))
                self.assertEqual([l[:8] for l in result.stdout.splitlines()], frames)

    def test_a_dry_run_prints_the_same_frames_and_sends_nothing(self):
        for line, frames in self.CASES:
            with self.subTest(line):
                result = self.lensctl(*line.split(), "--dry-run")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual([l[:8] for l in result.stdout.splitlines()], frames)
                self.assertNothingSent(result)

    def test_frames_are_shown_with_their_meaning_and_quiet_without_v(self):
        result = self.lensctl("-n", "wb", "manual", "--red", "12")
        self.assertEqual(result.stdout, "f2 10 01  white balance: manual\n"
                                        "f2 11 0c  white balance: red gain 12\n")
        result = self.lensctl("zoom", "in")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_the_ranges_are_the_panels(self):
        window = ElementTree.parse(os.environ["VV_GLADE_SOURCE"]).getroot()

        def adjustment(name, bound):
            return int(float(window.find(f".//object[@id='{name}']/property[@name='{bound}']").text))

        def rows(name):
            return len(window.findall(f".//object[@id='{name}']/items/item"))

        # (command line with {} for the value, lowest, highest) from the window file
        ranges = [
            ("zoom in --speed {}", 1, rows("comboboxtxt_zoom_speed")),
            ("focus tele --speed {}", 1, rows("comboboxtxt_focus_speed")),
            ("zoom to {}", 0, adjustment("adj_zoom_pos", "upper")),
            ("wb manual --red {}", 0, adjustment("adj_man_red_gain", "upper")),
            ("wb manual --blue {}", 0, adjustment("adj_man_blue_gain", "upper")),
            ("exposure manual --gain {}", 0, adjustment("adj_man_gain", "upper")),
            ("exposure manual --iris {}", 0, adjustment("adj_man_iris", "upper")),
            ("exposure manual --shutter {}", 0, rows("comboboxtxt_shutter_mode") - 1),
            ("wdr {}", adjustment("adj_wdr_level", "lower"), adjustment("adj_wdr_level", "upper")),
            ("dnr {}", adjustment("adj_dnr_level", "lower"), adjustment("adj_dnr_level", "upper")),
            ("video-mode {}", 0, rows("comboboxtxt_video_mode") - 1),
            ("aperture {}", 0, rows("comboboxtxt_aperature_gain") - 1),
            ("stabilizer on --level {}", 0, rows("comboboxtxt_is_level") - 1),
            ("stabilizer on --filter {}", 0, rows("comboboxtxt_is_filter") - 1),
        ]
        for line, lowest, highest in ranges:
            with self.subTest(line):
                for value, accepted in ((lowest, True), (highest, True), (highest + 1, False)) + (
                        ((lowest - 1, False),) if lowest > 0 else ()):
                    result = self.lensctl("-n", *line.format(value).split())
                    self.assertEqual(result.returncode == 0, accepted,
                                     f"{line.format(value)}: {result.stderr}")

    def test_the_emulated_module_ends_in_the_settings_the_commands_made(self):
        # Each command a process of its own: the module keeps what earlier ones set.
        state = self.path("module-state")
        for line in ["zoom to 8000", "focus manual", "wb manual --red 12 --blue 9",
                     "exposure manual --gain 40 --iris 9 --shutter 3", "wdr 40", "dnr 5",
                     "dnr off", "video-mode 2", "aperture 3", "mirror on", "flip on",
                     "freeze on", "freeze off", "stabilizer on --level 1 --filter 2"]:
            result = self.lensctl(*line.split(), CAMERA_MODULE_STATE=state)
            self.assertEqual(result.returncode, 0, f"{line}: {result.stderr}")
        dump = subprocess.run([os.environ["VV_MODULE_STATE_DUMP"], state], capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        settings = dict(line.split() for line in dump.stdout.splitlines())
        expected = {
            "zoomGoToPosition": "8000", "focusMode": "1", "whiteBalanceMode": "2",
            "redGain": "12", "blueGain": "9", "manualExposure": "1", "exposureGain": "40",
            "iris": "9", "shutter": "3", "wdrOn": "1", "wdrLevel": "40", "dnrOn": "0",
            "dnrLevel": "5", "videoMode": "2", "apertureGain": "3", "mirror": "1", "flip": "1",
            "freeze": "0", "stabilizerOn": "1", "stabilizerLevel": "1", "stabilizerFilter": "2",
        }
        self.assertEqual({k: settings.get(k) for k in expected}, expected)

    def test_another_address_is_used_for_every_frame(self):
        # The emulated module answers only at 0x1e: another address is not acknowledged.
        # Without 0x the address is decimal, leading zero or not: 030 is thirty, not octal.
        for address, used, result, status in [("0x1f", "0x1f", "nak", 2), ("030", "0x1e", "ok", 0),
                                              ("0x1E", "0x1e", "ok", 0)]:
            with self.subTest(address):
                open(self.bus.log, "w").close()
                run = self.lensctl("--address", address, "mirror", "on")
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual([(t[1], t[3], t[4]) for t in self.bus.transfers()],
                                 [(used, "f2 30 01", result)])


class BadCommandLinesSendNothing(LensctlTestCase):
    CASES = [
        ([], "lensctl: missing command; lensctl --help lists them"),
        (["zom"], "lensctl: unknown command 'zom'; use zoom, focus, wb, exposure, wdr, dnr, "
                  "video-mode, aperture, mirror, flip, freeze, stabilizer, run or keys"),
        (["zoom"], "lensctl: zoom: missing word; use in, out, stop or to POSITION"),
        (["zoom", "in", "--speed", "16"],
         "lensctl: zoom in: --speed 16 is out of range; the speed is 1 to 15"),
        (["zoom", "out", "--speed=0"],
         "lensctl: zoom out: --speed 0 is out of range; the speed is 1 to 15"),
        (["zoom", "in", "--speed"], "lensctl: zoom in: --speed needs a value; the speed is 1 to 15"),
        (["zoom", "in", "--sped", "2"],
         "lensctl: zoom in: unknown option --sped; zoom in and out take --speed"),
        (["zoom", "stop", "now"], "lensctl: zoom stop: unexpected 'now'; use zoom stop alone"),
        (["zoom", "to", "16384"],
         "lensctl: zoom to: 16384 is out of range; the position is 0 to 16383"),
        (["zoom", "to", "-1"], "lensctl: zoom to: unknown option -1; see 'lensctl zoom --help'"),
        (["focus", "near"],
         "lensctl: focus near: unknown word 'near'; use auto, manual, other, tele, wide or stop"),
        (["wb", "manual", "--red", "21"],
         "lensctl: wb manual: --red 21 is out of range; the gain is 0 to 20"),
        (["wb", "auto", "--red", "3"], "lensctl: wb auto: --red and --blue go with wb manual"),
        (["exposure", "manual", "--iris", "14"],
         "lensctl: exposure manual: --iris 14 is out of range; the iris is 0 to 13"),
        (["exposure", "manual", "--shutter", "8"],
         "lensctl: exposure manual: --shutter 8 is out of range; the shutter setting is 0 to 7"),
        (["exposure", "manual", "--gain", "big"],
         "lensctl: exposure manual: '--gain big' is not a number; the gain is 0 to 255"),
        (["wdr", "128"], "lensctl: wdr 128: 128 is out of range; the level is 1 to 127"),
        (["dnr", "high"], "lensctl: dnr high: unknown word 'high'; use off, on or a LEVEL from 1 to 127"),
        (["video-mode", "4"], "lensctl: video-mode 4: 4 is out of range; the video mode is 0 to 3"),
        (["mirror", "yes"], "lensctl: mirror yes: unknown word 'yes'; use on or off"),
        (["stabilizer", "off", "--level", "1"],
         "lensctl: stabilizer off: --level and --filter go with stabilizer on"),
        (["--address", "0x78", "zoom", "in"],
         "lensctl: --address 0x78 is not a 7-bit address; use 3 to 119 or 0x03 to 0x77 (default 30)"),
        (["--address", "2", "zoom", "in"],
         "lensctl: --address 2 is not a 7-bit address; use 3 to 119 or 0x03 to 0x77 (default 30)"),
        (["--address", "+30", "zoom", "in"],
         "lensctl: --address +30 is not a 7-bit address; use 3 to 119 or 0x03 to 0x77 (default 30)"),
        (["--address", "0x", "zoom", "in"],
         "lensctl: --address 0x is not a 7-bit address; use 3 to 119 or 0x03 to 0x77 (default 30)"),
        (["--bus", "one", "zoom", "in"],
         "lensctl: --bus one is not a bus number; use --bus N for /dev/i2c-N"),
        (["--bus", "1", "--device", "/dev/i2c-1", "zoom", "in"],
         "lensctl: --bus and --device both name the bus; give one of them"),
        (["sleep", "1"], "lensctl: unknown command 'sleep'; use zoom, focus, wb, exposure, wdr, "
                         "dnr, video-mode, aperture, mirror, flip, freeze, stabilizer, run or keys"),
        (["run"], "lensctl: run: use lensctl run FILE, or lensctl run - for standard input"),
        (["keys"], "lensctl: keys needs a terminal on standard input and output; "
                   "for scripts use lensctl run"),
    ]

    def test_each_bad_command_line_says_what_is_allowed_and_exits_1(self):
        for args, message in self.CASES:
            with self.subTest(" ".join(args)):
                result = self.lensctl(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, message + "\n")
                self.assertNothingSent(result)

    def test_help_and_version(self):
        result = self.lensctl("--help")
        self.assertEqual(result.returncode, 0)
        for command in ("zoom", "focus", "wb", "exposure", "wdr", "dnr", "video-mode",
                        "aperture", "mirror", "flip", "freeze", "stabilizer", "run", "keys"):
            self.assertIn(f"lensctl {command} ", result.stdout)
        self.assertEqual(self.lensctl("zoom", "--help").stdout, self.lensctl("help", "zoom").stdout)
        self.assertIn("zoom to POSITION", self.lensctl("zoom", "--help").stdout)
        self.assertRegex(self.lensctl("--version").stdout, r"^lensctl \(vezevizevovar\) \d+\.\d+\.\d+\n$")
        self.assertNothingSent(result)


class BusFailuresSayWhatToDo(LensctlTestCase):
    def test_each_failure_names_its_cause_and_remedy_and_exits_2(self):
        not_a_bus = self.path("not-a-bus")
        open(not_a_bus, "w").close()
        cases = [
            ({"I2C_EMU_FAULT": "nodev"}, [],
             "no /dev/i2c-1: I2C is not enabled; enable it with 'sudo raspi-config' "
             "(Interface Options, I2C) and reboot"),
            ({"I2C_EMU_FAULT": "busy"}, [],
             "bus busy: address 0x1e on /dev/i2c-1 is claimed by a kernel driver "
             "('i2cdetect -y 1' shows it as UU); unload that driver or use another --address"),
            ({"I2C_EMU_FAULT": "nak"}, [],
             "no acknowledge from address 0x1e on /dev/i2c-1: is the camera module connected "
             "and powered, and is 0x1e its address? ('i2cdetect -y 1' lists the addresses "
             "that answer)"),
            ({"I2C_EMU_FAULT": "short-write"}, [],
             "short write to address 0x1e on /dev/i2c-1: the module took only part of the "
             "command; check the wiring and its power, then try again"),
            ({}, ["--bus", "9"], "no /dev/i2c-9: no such I2C bus ('i2cdetect -l' lists the buses)"),
            ({}, ["--device", not_a_bus],
             f"{not_a_bus} is not an I2C bus device; name one such as /dev/i2c-1"),
        ]
        for env, options, message in cases:
            with self.subTest(message.split(":")[0]):
                result = self.lensctl(*options, "zoom", "in", **env)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, f"lensctl: zoom in: {message}\n")

    def test_permission_denied_names_the_i2c_group(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run lensctl as another user")
        device = self.path("i2c-locked")
        open(device, "w").close()
        os.chmod(device, 0)
        os.chmod(self.directory.name, 0o755)
        result = subprocess.run(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             LENSCTL, "--device", device, "flip", "on"],
            env=self.bus.environment(), capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr,
                         f"lensctl: flip on: permission denied on {device}: add the user to the "
                         "i2c group ('sudo adduser $USER i2c'), then log out and in again\n")


class Scripts(LensctlTestCase):
    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def test_a_script_runs_its_lines_in_order_with_comments_and_sleeps(self):
        script = self.write("ok.txt", "# morning check\n"
                                      "zoom in --speed 5\n"
                                      "sleep 0.05\n"
                                      "\n"
                                      "zoom stop   # there\n"
                                      "focus tele  # manual focus first\n"
                                      "focus wide  # already manual: only the drive\n"
                                      "zoom in     # the speed given above stays\n")
        result = self.lensctl("run", script)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.bus.frames(),
                         ["f2 00 51", "f2 00 00", "f2 04 c0", "f2 04 31", "f2 04 32", "f2 00 51"])

    def test_bad_lines_are_all_reported_by_number_and_nothing_is_sent(self):
        result = self.lensctl("run", "-", input="zoom in\n"
                                                "zoom up\n"
                                                "mirror on\n"
                                                "sleep soon\n"
                                                "flip on\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "lensctl: stdin:2: zoom up: unknown word 'up'; use in, out, stop or to POSITION\n"
                         "lensctl: stdin:4: sleep soon: 'soon' is not a number of seconds from 0 to 86400\n"
                         "lensctl: nothing was sent\n")
        self.assertNothingSent(result)

    def test_a_failed_transfer_stops_the_script_at_its_line(self):
        script = self.write("stops.txt", "zoom in\n"
                                         "# the bus fails on the third transfer\n"
                                         "focus manual\n"
                                         "mirror on\n"
                                         "flip on\n")
        result = self.lensctl("run", script, I2C_EMU_FAULT="nak", I2C_EMU_FAULT_AT="3")
        self.assertEqual(result.returncode, 2)
        self.assertEqual([(t[3], t[4]) for t in self.bus.transfers()],
                         [("f2 00 31", "ok"), ("f2 04 c0", "ok"), ("f2 30 01", "nak")])
        self.assertEqual(result.stderr.splitlines(), [
            f"lensctl: {script}:4: mirror on: no acknowledge from address 0x1e on /dev/i2c-1: "
            "is the camera module connected and powered, and is 0x1e its address? "
            "('i2cdetect -y 1' lists the addresses that answer)",
            "lensctl: the script stopped at line 4"])

    def test_a_signal_ends_the_script_in_its_sleep_and_stops_what_it_set_moving(self):
        # (signal, script, frames before the signal, stops sent after it)
        cases = [
            (signal.SIGINT, "zoom in\nfocus tele\nsleep 30\nmirror on\n",
             ["f2 00 31", "f2 04 c0", "f2 04 31"], ["f2 00 00", "f2 04 00"]),
            (signal.SIGTERM, "focus wide\nzoom out\nzoom stop\nsleep 30\nmirror on\n",
             ["f2 04 c0", "f2 04 32", "f2 00 32", "f2 00 00"], ["f2 04 00"]),
            (signal.SIGHUP, "mirror on\nsleep 30\nflip on\n", ["f2 30 01"], []),
        ]
        for number, (sent, text, before, stops) in enumerate(cases):
            with self.subTest(signal=sent.name):
                open(self.bus.log, "w").close()
                script = self.write(f"cut{number}.txt", text)
                run = subprocess.Popen([LENSCTL, "run", script], env=self.bus.environment(),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 20
                while self.bus.frames() != before and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(self.bus.frames(), before, "the script did not reach its sleep")
                run.send_signal(sent)
                _, stderr = run.communicate(timeout=10)  # well before the sleep's 30 s
                self.assertEqual(run.returncode, 128 + sent)
                self.assertEqual(self.bus.frames(), before + stops)
                self.assertEqual(stderr, f"lensctl: {script}: ended by signal {int(sent)}; "
                                         "motion stopped\n")

    def test_a_dry_run_shows_each_line_and_its_frames(self):
        script = self.write("dry.txt", "wdr 40\nsleep 600\nwdr 50\n")
        result = self.lensctl("--dry-run", "run", script)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"{script}:1: wdr 40\n"
                                        "f2 24 80  wide dynamic range on\n"
                                        "f2 28 28  wide dynamic range level 40\n"
                                        f"{script}:2: sleep 600\n"
                                        f"{script}:3: wdr 50\n"
                                        "f2 28 32  wide dynamic range level 50\n")
        self.assertNothingSent(result)


class KeysThroughAPseudoTerminal(LensctlTestCase):
    def start_keys(self, **env):
        master, slave = pty.openpty()
        self.open_fds.add(master)
        self.master = master
        self.before = termios.tcgetattr(master)

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(
            [LENSCTL, "keys"], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
            env=self.bus.environment(**env), preexec_fn=controlling_terminal, text=True)
        self.addCleanup(self.process.kill)
        os.close(slave)
        self.screen = ""
        self.wait_until(lambda: "q, Esc" in self.screen, "the key legend")

    def read_screen(self, timeout):
        if self.master not in self.open_fds:
            time.sleep(timeout)
            return
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                self.screen += os.read(self.master, 65536).decode(errors="replace")
            except OSError:
                pass

    def wait_until(self, condition, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, f"waited in vain for {what}")
            self.read_screen(0.05)

    def press(self, keys, frames_after):
        os.write(self.master, keys.encode())
        self.wait_until(lambda: len(self.bus.transfers()) >= frames_after,
                        f"{frames_after} frames after {keys!r}")

    def finish(self):
        deadline = time.monotonic() + 20
        while self.process.poll() is None:
            self.assertLess(time.monotonic(), deadline, "keys did not end")
            self.read_screen(0.05)
        with self.process.stderr as stderr:
            return self.process.returncode, stderr.read()

    def hang_up(self):
        os.close(self.master)
        self.open_fds.discard(self.master)

    def test_the_keys_drive_switch_and_show_the_settings(self):
        self.start_keys()
        self.press("i", 1)
        self.wait_until(lambda: "zoom: in" in self.screen, "the zoom shown as moving in")
        self.press("+", 2)   # a faster speed is sent at once to the running zoom
        self.press("f", 4)   # manual focus first, then far
        self.press("m", 5)
        self.wait_until(lambda: "mirror: on" in self.screen, "the mirror shown on")
        self.press("m", 6)
        self.press("w", 8)   # one-push mode, then the push
        self.press("w", 9)   # only the push
        self.press(" ", 11)  # stops both drives
        self.press("\x1b[B", 12)  # Down: zoom out
        self.press("q", 13)  # stops the zoom it started
        self.assertEqual(self.finish(), (0, ""))
        self.assertEqual(self.bus.frames(), [
            "f2 00 31", "f2 00 41", "f2 04 c0", "f2 04 41", "f2 30 01", "f2 30 00",
            "f2 14 02", "f2 14 a5", "f2 14 a5", "f2 00 00", "f2 04 00", "f2 00 42", "f2 00 00"])
        self.assertEqual(termios.tcgetattr(self.master), self.before,
                         "the terminal's settings must be restored")

    def test_every_way_out_stops_the_motion_and_restores_the_terminal(self):
        ways_out = [
            ("q", lambda: os.write(self.master, b"q"), 0),
            ("Esc", lambda: os.write(self.master, b"\x1b"), 0),
            ("Ctrl+C", lambda: os.write(self.master, b"\x03"), 0),
            ("SIGTERM", lambda: self.process.send_signal(signal.SIGTERM), 128 + signal.SIGTERM),
            ("hang-up", self.hang_up, 128 + signal.SIGHUP),
        ]
        for name, leave, status in ways_out:
            with self.subTest(name):
                open(self.bus.log, "w").close()
                self.start_keys()
                self.press("o", 1)
                leave()
                code, _ = self.finish()
                self.assertEqual(code, status)
                self.assertEqual(self.bus.frames(), ["f2 00 32", "f2 00 00"],
                                 "leaving must stop the zoom it started")
                if self.open_fds:
                    self.assertEqual(termios.tcgetattr(self.master), self.before)
                    self.hang_up()

    def test_a_failed_transfer_ends_keys_with_its_remedy(self):
        self.start_keys(I2C_EMU_FAULT="nak", I2C_EMU_FAULT_AT="2")
        self.press("i", 1)
        self.press("n", 2)  # manual focus fails
        code, stderr = self.finish()
        self.assertEqual(code, 2)
        self.assertIn("lensctl: keys: no acknowledge from address 0x1e on /dev/i2c-1", stderr)
        self.assertEqual([(t[3], t[4]) for t in self.bus.transfers()],
                         [("f2 00 31", "ok"), ("f2 04 c0", "nak"), ("f2 00 00", "ok")])
        self.assertEqual(termios.tcgetattr(self.master), self.before)


class BashCompletion(unittest.TestCase):
    # bash-completion's two helpers, reduced to what the completion file asks of them.
    HELPERS = r"""
_init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; }
_filedir() { COMPREPLY=(FILES); }
"""

    def complete(self, line):
        words = line.split(" ")
        script = (self.HELPERS + f"source {os.environ['VV_COMPLETION']}\n"
                  + "COMP_WORDS=(" + " ".join(f"'{w}'" for w in words) + ")\n"
                  + f"COMP_CWORD={len(words) - 1}\n_lensctl\nprintf '%s\\n' \"${{COMPREPLY[@]}}\"\n")
        # The completion asks the lensctl it completes for the grammar's words.
        path = os.path.dirname(os.path.abspath(LENSCTL)) + os.pathsep + os.environ.get("PATH", "")
        result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30,
                                env=dict(os.environ, PATH=path))
        self.assertEqual(result.stderr, "")
        return set(result.stdout.split())

    def test_the_words_offered_follow_the_command_line(self):
        cases = [
            ("lensctl ", {"zoom", "focus", "wb", "exposure", "wdr", "dnr", "video-mode",
                          "aperture", "mirror", "flip", "freeze", "stabilizer", "run", "keys"}),
            ("lensctl fo", {"focus"}),
            ("lensctl focus ", {"auto", "manual", "other", "tele", "wide", "stop"}),
            ("lensctl -v zoom in --s", {"--speed"}),
            ("lensctl --bus 1 mirror ", {"on", "off"}),
            ("lensctl exposure manual --", {"--gain", "--iris", "--shutter", "--dry-run"}),
            ("lensctl run ", {"FILES"}),
        ]
        for line, expected in cases:
            with self.subTest(line):
                self.assertTrue(expected <= self.complete(line), self.complete(line))
        self.assertNotIn("zoom", self.complete("lensctl mirror "))

    def test_the_man_page_names_every_command(self):
        with open(os.environ["VV_MAN_PAGE"]) as f:
            page = f.read().replace("\\-", "-")
        section = page[page.index(".SH COMMANDS"):]
        section = section[:section.find("\n.SH ", 1)]
        commands = subprocess.run([LENSCTL, "--complete"], capture_output=True, text=True,
                                  timeout=30).stdout.split()
        self.assertIn("stabilizer", commands)
        for command in commands:
            with self.subTest(command):
                entry = re.search(rf'\n\.(B|BR|BI) [^\n]*(?<![\w-])"?{command}\b', section)
                self.assertTrue(entry, f"lensctl(1) has no entry for '{command}' under COMMANDS")


class SideBySideWithThePanel(LensctlTestCase):
    """The installed panel, played by the operator module, and the installed lensctl running a
    script of the same operations, each started by name from /usr/bin, against the bus."""

    # (the operator's steps at the panel, the same operation as a script line)
    OPERATIONS = [
        ("click btn_zoom_in", "zoom in"),
        ("choose comboboxtxt_zoom_speed 4\nclick btn_zoom_out", "zoom out --speed 5"),
        ("click btn_zoom_stop", "zoom stop"),
        ("choose comboboxtxt_zoom_mode 2\nslide scrb_zoom_pos 8000\nclick btn_go_to_pos",
         "zoom to 8000"),
        ("choose comboboxtxt_focus_mode 1", "focus manual"),
        ("choose comboboxtxt_focus_speed 1\nclick btn_focus_tele", "focus tele --speed 2"),
        ("click btn_focus_stop", "focus stop"),
        ("choose comboboxtxt_focus_mode 2", "focus other"),
        ("choose comboboxtxt_awb_mode 1\nclick btn_wb_p2s", "wb push"),
        ("click btn_wb_p2s", "wb push"),
        ("choose comboboxtxt_awb_mode 2\nslide scrb_man_red_gain 12\nslide scrb_man_blue_gain 9",
         "wb manual --red 12 --blue 9"),
        ("tick chbtn_man_gain 1\nslide scrb_man_gain 40\nslide scrb_man_iris 9\n"
         "choose comboboxtxt_shutter_mode 1", "exposure manual --gain 40 --iris 9 --shutter 1"),
        ("tick chbtn_wdr_mode 1\nslide scrb_wdr_level 40", "wdr 40"),
        ("tick chbtn_dnr_mode 1\nslide scrb_dnr_level 3", "dnr 3"),
        ("tick chbtn_dnr_mode 0", "dnr off"),
        ("choose comboboxtxt_video_mode 1", "video-mode 1"),
        ("choose comboboxtxt_aperature_gain 3", "aperture 3"),
        ("tick chbtn_mirror_mode 1", "mirror on"),
        ("tick chbtn_flip_mode 1", "flip on"),
        ("tick chbtn_freeze 1\ntick chbtn_freeze 0", "freeze on\nfreeze off"),
        ("tick chbtn_image_stabilizer_on 1\nchoose comboboxtxt_is_level 1\n"
         "choose comboboxtxt_is_filter 3", "stabilizer on --level 1 --filter 3"),
        ("tick chbtn_image_stabilizer_on 0", "stabilizer off"),
        ("tick chbtn_man_gain 0", "exposure auto"),
        ("choose comboboxtxt_awb_mode 0", "wb auto"),
        ("choose comboboxtxt_zoom_mode 0\nchoose comboboxtxt_zoom_speed 2\nclick btn_zoom_in",
         "zoom in --speed 3"),
    ]
    FRAMES = [
        "f2 00 31", "f2 00 52", "f2 00 00", "f2 01 1f", "f2 02 40", "f2 00 03", "f2 04 c0",
        "f2 04 21", "f2 04 00", "f2 04 80", "f2 14 02", "f2 14 a5", "f2 14 a5", "f2 10 01",
        "f2 11 0c", "f2 12 09", "f2 20 01", "f2 21 28", "f2 23 09", "f2 22 ff", "f2 24 80",
        "f2 28 28", "f2 25 80", "f2 29 03", "f2 25 00", "f2 2a 01", "f2 27 03", "f2 30 01",
        "f2 31 01", "f2 32 01", "f2 32 00", "f2 34 80", "f2 35 01", "f2 36 03", "f2 34 00",
        "f2 20 00", "f2 10 00", "f2 00 31",
    ]

    def run_installed(self, bus, *command, layers=()):
        layer_args = ["--layer", os.environ["VV_STAGE_DIR"]]
        for layer in layers:
            layer_args += ["--layer", layer]
        return subprocess.run(
            [os.environ["VV_RUN_INSTALLED"], *layer_args, "--", *command],
            env=bus.environment(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=120)

    def test_the_panel_and_lensctl_send_the_same_frames_in_the_same_order(self):
        # The panel starts its viewer; a stand-in keeps the real one out of this test.
        standins = self.path("standins")
        viewer = os.path.join(standins, "usr/share/vezevizevovar/viewer/Orvix")
        os.makedirs(os.path.dirname(viewer))
        with open(viewer, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(viewer, 0o755)
        steps = self.path("steps")
        with open(steps, "w") as f:
            f.write("\n".join(panel for panel, _ in self.OPERATIONS) + "\nclose\n")
        script = self.path("script")
        with open(script, "w") as f:
            f.write("\n".join(line for _, line in self.OPERATIONS) + "\n")

        os.mkdir(self.path("panel"))
        panel_bus = Bus(self.path("panel"))
        panel = self.run_installed(
            panel_bus, "env", f"GTK_MODULES={os.environ['VV_OPERATOR_MODULE']}",
            f"VV_OPERATOR_STEPS={steps}", "lenscontrol", layers=[standins])
        self.assertEqual(panel.returncode, 0, panel.stderr)

        lensctl = self.run_installed(self.bus, "lensctl", "run", script)
        self.assertEqual(lensctl.returncode, 0, lensctl.stderr)

        self.assertEqual(panel_bus.frames(), self.FRAMES, "the panel's frames")
        self.assertEqual(self.bus.frames(), panel_bus.frames(),
                         "lensctl must send the panel's frames in the panel's order")

if __name__ == "__main__":
    unittest.main(verbosity=2)
