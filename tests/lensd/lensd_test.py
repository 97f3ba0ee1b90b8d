#!/usr/bin/env python3
"""lensd against the emulated camera, with real clients: the picture (snapshot, multipart
stream, ffmpeg), the endpoints and bad requests, credentials, the WebSocket and its leases,
the safe defaults and the camera's faults.

    lensd_test.py [unittest arguments, e.g. a test class]

Environment (set by the test registration): LENSD, VV_FRAME_CODE (prints the frame code of
JPEG files), VV_I2C_EMULATOR, VV_VIDEO_EMULATOR.
"""
import asyncio
import base64
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import websockets

LENSD = os.environ["LENSD"]
FRAME_CODE = os.environ["VV_FRAME_CODE"]
EMULATORS = os.environ["VV_I2C_EMULATOR"] + ":" + os.environ["VV_VIDEO_EMULATOR"]


class Lensd:
    """One lensd on a port it picks, on its own emulated camera module."""

    def __init__(self, directory, *args, **env):
        self.directory = directory
        self.log = os.path.join(directory, "lensd.log")
        environment = dict(os.environ)
        environment["LD_PRELOAD"] = EMULATORS
        environment["CAMERA_MODULE_STATE"] = os.path.join(directory, "camera-module")
        environment["I2C_EMU_LOG"] = os.path.join(directory, "bus.log")
        environment.update(env)
        arguments = ["--port", "0", "--users", os.path.join(directory, "users"), *args]
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([LENSD, *arguments], env=environment,
                                            stdin=subprocess.DEVNULL, stderr=log)
        self.port = None
        deadline = time.monotonic() + 20
        while self.port is None and time.monotonic() < deadline:
            found = re.search(r"listening on https?://[^ ]*:(\d+)/", self.stderr())
            if found:
                self.port = int(found.group(1))
            elif self.process.poll() is not None:
                raise AssertionError("lensd ended at start: " + self.stderr())
            else:
                time.sleep(0.05)
        if self.port is None:
            raise AssertionError("lensd never said where it listens: " + self.stderr())

    def bus_frames(self):
        """The frames the emulated module received, as the bus log has them ("f2 00 31")."""
        path = os.path.join(self.directory, "bus.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.split("\t")[3] for line in f if line.strip()]

    def stderr(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        status = self.process.wait(timeout=20)
        assert status == 0, f"lensd ended with {status} on SIGTERM: {self.stderr()}"

    def request(self, method, path, body=None, headers=None, timeout=10):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def state(self, **headers):
        response, data = self.request("GET", "/api/v1/state", headers=headers)
        assert response.status == 200, (response.status, data)
        return json.loads(data)

    def wait_for_capture(self, ready, timeout=10, **headers):
        """The capture's state once ready(it) holds, or as it is at the time-out."""
        deadline = time.monotonic() + timeout
        while True:
            capture = self.state(**headers)["capture"]
            if ready(capture) or time.monotonic() > deadline:
                return capture
            time.sleep(0.1)

    def wait_for_state(self, wanted, **headers):
        return self.wait_for_capture(lambda capture: capture["state"] == wanted, **headers)


def frame_codes(directory, pictures):
    """The frame code of each JPEG, None where it cannot be read."""
    paths = []
    for i, picture in enumerate(pictures):
        paths.append(os.path.join(directory, f"picture{i}.jpg"))
        with open(paths[-1], "wb") as f:
            f.write(picture)
    out = subprocess.run([FRAME_CODE, *paths], capture_output=True, text=True, check=True).stdout
    return [None if line == "-" else int(line) for line in out.split()]


def jpeg_comment(picture):
    """The text of a JPEG's comment segment, found by walking the segments to the scan."""
    at = 2
    while picture[:2] == b"\xff\xd8" and at + 4 <= len(picture) and picture[at] == 0xFF \
            and picture[at + 1] != 0xDA:
        length = int.from_bytes(picture[at + 2:at + 4], "big")
        if picture[at + 1] == 0xFE:
            return picture[at + 4:at + 2 + length].decode()
        at += 2 + length
    return None


class MjpegStream:
    """Reads the parts of a multipart MJPEG stream, as a browser's img element does."""

    def __init__(self, port, headers=None, receive_buffer=None):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        if receive_buffer:
            self.connection.connect()
            self.connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.connection.request("GET", "/stream.mjpg", headers=headers or {})
        self.response = self.connection.getresponse()
        content_type = self.response.getheader("Content-Type", "")
        self.boundary = content_type.partition("boundary=")[2].encode()

    def next_picture(self):
        line = self.response.fp.readline().strip()
        assert line == b"--" + self.boundary, f"expected the boundary, got {line!r}"
        length = None
        while True:
            header = self.response.fp.readline().strip()
            if not header:
                break
            name, _, value = header.decode().partition(":")
            if name.lower() == "content-length":
                length = int(value)
        picture = self.response.fp.read(length)
        assert self.response.fp.read(2) == b"\r\n"
        return picture

    def close(self):
        self.connection.close()


class LensdTestCase(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="lensd-test-")
        # First in, so last out: after the services and browsers that use it have ended.
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def start(self, *args, **env):
        service = Lensd(self.directory, *args, **env)
        self.addCleanup(lambda: service.process.poll() is None and service.stop())
        return service

    def write_users(self, **passwords_by_role):
        """Users named after their roles (viewer, operator), hashed by lensd itself."""
        lines = []
        for role, password in passwords_by_role.items():
            hashed = subprocess.run([LENSD, "--hash-password"], input=password + "\n",
                                    capture_output=True, text=True, check=True).stdout.strip()
            self.assertTrue(hashed.startswith("$y$"), f"not a yescrypt hash: {hashed}")
            lines.append(f"{role}:{role}:{hashed}")
        path = os.path.join(self.directory, "users")
        with open(path, "w") as f:
            f.write("# name:role:hash\n" + "\n".join(lines) + "\n")
        os.chmod(path, 0o600)


class ThePicture(LensdTestCase):
    def test_a_snapshot_is_the_cameras_newest_frame_as_jpeg(self):
        service = self.start()
        service.wait_for_state("streaming")
        before = service.state()["capture"]["framesServed"]
        response, picture = service.request("GET", "/snapshot.jpg")
        self.assertEqual((response.status, response.getheader("Content-Type")), (200, "image/jpeg"))
        self.assertEqual(picture[:2], b"\xff\xd8")
        first = frame_codes(self.directory, [picture])[0]
        self.assertIsNotNone(first, "the snapshot carries no readable frame code")
        time.sleep(0.3)
        _, later = service.request("GET", "/snapshot.jpg")
        self.assertGreater(frame_codes(self.directory, [later])[0], first,
                           "a later snapshot must hold a later frame")
        # Nobody watches between the snapshots: only the frames they asked for were encoded
        # (each its own, and at most one more begun before its answer went out).
        self.assertLessEqual(service.state()["capture"]["framesServed"] - before, 4)
        # The camera's studio-range YUYV comes out on JPEG's full scale: black as black.
        path = os.path.join(self.directory, "levels.jpg")
        with open(path, "wb") as f:
            f.write(later)
        out = subprocess.run([FRAME_CODE, "--levels", path], capture_output=True, text=True,
                             check=True).stdout.split()
        self.assertEqual(len(out), 3, f"no frame code with its levels: {out}")
        black, white = float(out[1]), float(out[2])
        self.assertLessEqual(black, 5, "black is encoded as grey")
        self.assertGreaterEqual(white, 250, "white is encoded as grey")

    def test_the_stream_delivers_consecutive_frames_and_nothing_is_encoded_without_a_client(self):
        service = self.start()
        capture = service.wait_for_state("streaming")
        self.assertEqual((capture["width"], capture["height"], capture["format"]), (960, 720, "YUYV"))
        time.sleep(0.5)
        idle = service.state()["capture"]["framesServed"]
        time.sleep(0.5)
        self.assertEqual(service.state()["capture"]["framesServed"], idle,
                         "frames were encoded while nobody watched")

        stream = MjpegStream(service.port)
        self.addCleanup(stream.close)
        self.assertEqual(stream.response.status, 200)
        pictures = [stream.next_picture() for _ in range(25)]
        self.assertEqual(service.state()["clients"], 1)
        codes = frame_codes(self.directory, pictures)
        self.assertNotIn(None, codes)
        self.assertEqual(codes, sorted(set(codes)), "frames out of order or repeated")
        # A client that keeps up gets every frame; a busy test machine may make it miss a few.
        self.assertLess(codes[-1] - codes[0], 30, f"frames lost: {codes}")

    def test_an_mjpeg_cameras_frames_are_passed_on_as_it_delivered_them(self):
        service = self.start(VIDEO_EMU_PIXEL_FORMAT="MJPEG")
        capture = service.wait_for_state("streaming")
        self.assertEqual((capture["width"], capture["height"], capture["format"]), (960, 720, "MJPG"))
        time.sleep(0.5)
        idle = service.state()["capture"]["framesServed"]
        time.sleep(0.5)
        self.assertEqual(service.state()["capture"]["framesServed"], idle,
                         "frames were copied while nobody watched")

        _, snapshot = service.request("GET", "/snapshot.jpg")
        stream = MjpegStream(service.port)
        self.addCleanup(stream.close)
        part = stream.next_picture()
        # The camera names itself and the frame in a comment, which a JPEG encoder on the way
        # would not keep; the frame code drawn in the picture must be that frame's.
        for what, picture in (("snapshot", snapshot), ("stream part", part)):
            with self.subTest(what):
                comment = jpeg_comment(picture)
                self.assertRegex(comment or "", r"^Emulated camera frame \d+$",
                                 "the camera's comment is gone: the frame was encoded again")
                self.assertEqual(frame_codes(self.directory, [picture])[0],
                                 int(comment.split()[-1]))
                self.assertEqual(picture[-2:], b"\xff\xd9", "the frame does not end with it")

    def test_a_slow_client_skips_frames_and_does_not_hold_back_a_fast_one(self):
        service = self.start()
        service.wait_for_state("streaming")
        slow = MjpegStream(service.port, receive_buffer=65536)
        fast = MjpegStream(service.port)
        self.addCleanup(slow.close)
        self.addCleanup(fast.close)
        fast_pictures = []
        reader = threading.Thread(
            target=lambda: fast_pictures.extend(fast.next_picture() for _ in range(50)))
        reader.start()
        slow_pictures = []
        for _ in range(12):
            slow_pictures.append(slow.next_picture())
            time.sleep(0.3)
        reader.join(timeout=30)
        slow_codes = frame_codes(self.directory, slow_pictures)
        fast_codes = frame_codes(self.directory, fast_pictures)
        self.assertGreater(slow_codes[-1] - slow_codes[0], 2 * len(slow_codes),
                           f"the slow client should skip frames: {slow_codes}")
        self.assertEqual(fast_codes, sorted(set(fast_codes)))
        self.assertLess(fast_codes[-1] - fast_codes[0], 60,
                        f"the fast client was held back beside a slow one: {fast_codes}")

    def test_ffmpeg_reads_the_stream(self):
        service = self.start()
        service.wait_for_state("streaming")
        result = subprocess.run(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-i",
             f"http://127.0.0.1:{service.port}/stream.mjpg", "-frames:v", "10",
             "-f", "rawvideo", "-pix_fmt", "gray", "-"],
            capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(len(result.stdout), 10 * 960 * 720)


class EndpointsAndBadRequests(LensdTestCase):
    HOST = {"Host": "127.0.0.1"}
    # (method, path, extra headers, body, status, content type)
    CASES = [
        ("GET", "/api/v1/state", {}, None, 200, "application/json"),
        ("GET", "/api/v1/state?x=1", {}, None, 200, "application/json"),
        ("GET", "/index.php", {}, None, 404, "application/json"),
        ("GET", "/etc/passwd", {}, None, 404, "application/json"),
        ("GET", "/../../etc/passwd", {}, None, 404, "application/json"),
        ("GET", "/api/v1/../../../etc/passwd", {}, None, 404, "application/json"),
        ("GET", "/snapshot.jpg/../../etc/shadow", {}, None, 404, "application/json"),
        ("POST", "/api/v1/state", {}, b"{}", 405, "application/json"),
        ("DELETE", "/stream.mjpg", {}, None, 405, "application/json"),
        ("GET", "/api/v1/state", {"Host": "attacker.example"}, None, 421, "application/json"),
        ("GET", "/api/v1/state", {"Host": "attacker.example:8080"}, None, 421, "application/json"),
        ("POST", "/api/v1/login", {"Origin": "http://attacker.example",
                                   "Content-Type": "application/json"},
         b'{"user": "a", "password": "b"}', 403, "application/json"),
        ("POST", "/api/v1/login", {"Content-Type": "application/json"}, b"{not json", 400,
         "application/json"),
        ("POST", "/api/v1/login", {"Content-Type": "application/json"}, b'{"user": 3}', 400,
         "application/json"),
        ("POST", "/api/v1/login", {}, b"x" * (65 * 1024), 413, "application/json"),
    ]

    def test_each_endpoint_answers_with_its_status(self):
        service = self.start()
        for method, path, headers, body, status, content_type in self.CASES:
            with self.subTest(method=method, path=path, headers=headers):
                response, data = service.request(method, path, body, {**self.HOST, **headers})
                self.assertEqual(response.status, status, data)
                self.assertEqual(response.getheader("Content-Type"), content_type)
        self.assertEqual(service.process.poll(), None, "lensd ended: " + service.stderr())

    def test_malformed_requests_are_refused_and_the_service_goes_on(self):
        service = self.start()
        for raw in [b"GARBAGE\r\n\r\n", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " +
                    b"a" * 9000 + b"\r\n\r\n", b"\x00\xff\x16\x03\x01\r\n\r\n"]:
            with self.subTest(raw=raw[:20]):
                with socket.create_connection(("127.0.0.1", service.port), timeout=10) as s:
                    s.sendall(raw)
                    answer = s.recv(65536)
                self.assertRegex(answer, rb"^HTTP/1\.1 (400|431) ")
        self.assertEqual(service.state()["capture"]["device"], "/dev/video0")

    def test_the_state_says_what_the_service_is_and_how_the_capture_goes(self):
        service = self.start()
        capture = service.wait_for_state("streaming")
        state = service.state()
        self.assertRegex(state["version"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(capture["device"], "/dev/video0")
        self.assertGreater(service.wait_for_capture(lambda c: c["fps"] > 0)["fps"], 20)
        self.assertEqual(capture["latencyMs"], 0, "nothing is encoded while nobody watches")
        stream = MjpegStream(service.port)
        self.addCleanup(stream.close)
        reader = threading.Thread(target=lambda: [stream.next_picture() for _ in range(75)], daemon=True)
        reader.start()
        # Milliseconds from a frame's capture to its publication: not zero, and not some other unit.
        latency = service.wait_for_capture(lambda c: c["latencyMs"] > 0)["latencyMs"]
        self.assertGreater(latency, 0)
        self.assertLess(latency, 5000)


class Credentials(LensdTestCase):
    def setUp(self):
        super().setUp()
        self.write_users(viewer="look-only", operator="s3cret-op")
        self.service = self.start("-v")

    def basic(self, user, password):
        token = base64.b64encode(f"{user}:{password}".encode()).decode()
        return {"Authorization": "Basic " + token}

    def test_without_credentials_nothing_is_served(self):
        for method, path in [("GET", "/stream.mjpg"), ("GET", "/snapshot.jpg"),
                             ("GET", "/api/v1/state"), ("POST", "/api/v1/tokens")]:
            with self.subTest(path=path):
                response, data = self.service.request(method, path)
                self.assertEqual(response.status, 401, data)
                self.assertNotIn(b"\xff\xd8", data)

    def test_basic_credentials_open_the_picture_to_players(self):
        response, picture = self.service.request("GET", "/snapshot.jpg",
                                                 headers=self.basic("viewer", "look-only"))
        self.assertEqual((response.status, picture[:2]), (200, b"\xff\xd8"))
        result = subprocess.run(["curl", "-sf", "-u", "operator:s3cret-op", "--max-time", "20",
                                 "-o", os.path.join(self.directory, "s.jpg"),
                                 f"http://127.0.0.1:{self.service.port}/snapshot.jpg"])
        self.assertEqual(result.returncode, 0)
        stream = MjpegStream(self.service.port, headers=self.basic("viewer", "look-only"))
        self.addCleanup(stream.close)
        self.assertIsNotNone(frame_codes(self.directory, [stream.next_picture()])[0])

    def test_the_login_sets_a_strict_httponly_cookie_that_opens_the_api(self):
        response, data = self.service.request(
            "POST", "/api/v1/login", json.dumps({"user": "operator", "password": "s3cret-op"}),
            {"Content-Type": "application/json", "Origin": f"http://127.0.0.1:{self.service.port}",
             "Host": f"127.0.0.1:{self.service.port}"})
        self.assertEqual(response.status, 200, data)
        self.assertEqual(json.loads(data), {"user": "operator", "role": "operator"})
        cookie = response.getheader("Set-Cookie")
        self.assertRegex(cookie, r"^lensd_session=[0-9a-f]{64};")
        for attribute in ["HttpOnly", "SameSite=Strict", "Path=/"]:
            self.assertIn(attribute, cookie)
        session = {"Cookie": cookie.split(";")[0]}
        self.assertEqual(self.service.state(**session)["version"], self.service.state(
            **session)["version"])
        token = cookie.split(";")[0].partition("=")[2]
        response, _ = self.service.request("GET", "/api/v1/state",
                                           headers={"Authorization": "Bearer " + token})
        self.assertEqual(response.status, 401, "a session cookie must not work as a bearer token")
        response, _ = self.service.request("POST", "/api/v1/logout", headers=session)
        self.assertEqual(response.status, 204)
        response, _ = self.service.request("GET", "/api/v1/state", headers=session)
        self.assertEqual(response.status, 401, "the cookie still works after the logout")

    def test_a_bearer_token_from_basic_credentials_opens_the_api_for_scripts(self):
        response, data = self.service.request("POST", "/api/v1/tokens",
                                              headers=self.basic("viewer", "look-only"))
        self.assertEqual(response.status, 201, data)
        answer = json.loads(data)
        self.assertEqual(answer["role"], "viewer")
        bearer = {"Authorization": "Bearer " + answer["token"]}
        self.assertIn("capture", self.service.state(**bearer))
        response, _ = self.service.request("GET", "/api/v1/state",
                                           headers={"Authorization": "Bearer " + "0" * 64})
        self.assertEqual(response.status, 401)
        response, _ = self.service.request("GET", "/api/v1/state",
                                           headers=self.basic("viewer", "look-only"))
        self.assertEqual(response.status, 401, "the API takes a token or a cookie, not Basic")

    def test_failed_logins_wait_longer_each_time_and_secrets_stay_out_of_the_log(self):
        wrong = {"user": "operator", "password": "guess"}
        timings = []
        for _ in range(3):
            started = time.monotonic()
            response, data = self.service.request("POST", "/api/v1/login", json.dumps(wrong),
                                                  {"Content-Type": "application/json"})
            timings.append(time.monotonic() - started)
            self.assertEqual(response.status, 401, data)
        # Held back 0.5 s, 1 s, 2 s.
        self.assertGreater(timings[2], 2.0, f"the third failure came back early: {timings}")
        self.assertGreater(timings[2], timings[0])
        # An attempt while a failure's answer is held back is turned away unchecked.
        held = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=20)
        self.addCleanup(held.close)
        held.request("GET", "/snapshot.jpg", headers=self.basic("operator", "guess2"))
        time.sleep(0.5)
        response, _ = self.service.request("GET", "/snapshot.jpg",
                                           headers=self.basic("operator", "s3cret-op"))
        self.assertEqual(response.status, 429)
        self.assertTrue(response.getheader("Retry-After"))
        self.assertEqual(held.getresponse().status, 401)
        log = self.service.stderr()
        for secret in ["guess", "s3cret-op", "look-only", "$y$"]:
            self.assertNotIn(secret, log)
        self.assertIn("/api/v1/login 401", log)


class Commands(LensdTestCase):
    TEXT = {"Content-Type": "text/plain"}
    # (script, frames on the bus): lensctl's frames for the same words.
    CASES = [
        ("zoom in --speed 3", ["f2 00 31"]),
        ("mirror on\nflip on", ["f2 30 01", "f2 31 01"]),
        ("# a script\nzoom out --speed 2\nsleep 0.1\nzoom stop", ["f2 00 22", "f2 00 00"]),
    ]

    def command(self, service, body, headers=None):
        response, data = service.request("POST", "/api/v1/command", body,
                                         {**self.TEXT, **(headers or {})})
        return response.status, json.loads(data)

    def test_a_script_sends_its_frames_in_order_and_the_state_says_what_was_told(self):
        service = self.start("-v")
        for script, frames in self.CASES:
            with self.subTest(script=script):
                before = len(service.bus_frames())
                status, answer = self.command(service, script)
                self.assertEqual(status, 200, answer)
                self.assertEqual([f["hex"] for f in answer["frames"]], frames)
                self.assertEqual(service.bus_frames()[before:], frames)
        told = service.state()["told"]
        self.assertEqual((told["mirror"], told["flip"], told["freeze"]), (True, True, None))
        log = service.stderr()
        for line in ["command 2: flip on", "sent f2 31 01  flip on", "command 4: zoom stop"]:
            self.assertIn(line, log, "-v logs each command and its frames")
        status, answer = self.command(service, json.dumps({"script": "mirror off"}),
                                      {"Content-Type": "application/json"})
        self.assertEqual((status, service.state()["told"]["mirror"]), (200, False))

    def test_bad_commands_are_refused_whole_and_send_nothing(self):
        self.write_users(viewer="pw-v", operator="pw-o")
        service = self.start()
        _, data = service.request("POST", "/api/v1/tokens", headers={
            "Authorization": "Basic " + base64.b64encode(b"operator:pw-o").decode()})
        operator = {"Authorization": "Bearer " + json.loads(data)["token"]}
        _, data = service.request("POST", "/api/v1/tokens", headers={
            "Authorization": "Basic " + base64.b64encode(b"viewer:pw-v").decode()})
        viewer = {"Authorization": "Bearer " + json.loads(data)["token"]}
        json_type = {"Content-Type": "application/json"}
        # (body, headers, status, what the answer says)
        cases = [
            ("zoom sideways", operator, 400, "command:1: zoom sideways"),
            ("mirror on\nzoom in --speed 99", operator, 400, "command:2:"),
            ("frobnicate", operator, 400, "command:1:"),
            ("", operator, 400, "no command"),
            ("sleep 40\nsleep 30", operator, 400, "60 s"),
            ("{not json", {**operator, **json_type}, 400, "script"),
            ('{"script": 7}', {**operator, **json_type}, 400, "script"),
            ("mirror on", {**operator, "Content-Type": "application/x-www-form-urlencoded"}, 415,
             "text/plain"),
            ("mirror on\n" * 10000, operator, 413, "too large"),
            ("mirror on", {**operator, "Origin": "http://attacker.example"}, 403, "Origin"),
            ("mirror on", viewer, 403, "operator"),
            ("mirror on", {}, 401, "credentials"),
            ("mirror on", {"Authorization": "Basic " + base64.b64encode(b"operator:pw-o")
                           .decode()}, 401, "credentials"),
        ]
        for body, headers, status, says in cases:
            with self.subTest(body=body[:30], headers=headers):
                response, data = service.request("POST", "/api/v1/command", body,
                                                 {**self.TEXT, **headers})
                self.assertEqual(response.status, status, data)
                self.assertIn(says, json.loads(data)["error"])
        self.assertEqual(service.bus_frames(), [], "a refused command reached the bus")
        status, answer = self.command(service, "mirror on", operator)
        self.assertEqual((status, service.bus_frames()), (200, ["f2 30 01"]))

    def test_the_bus_and_address_options_name_the_module_lensd_talks_to(self):
        # (options, the bus and address on the emulated bus's log, or the failure's words)
        cases = [([], "1\t0x1e"), (["--address", "31"], "address 0x1f on /dev/i2c-1"),
                 (["--bus", "/dev/i2c-7"], "no /dev/i2c-7")]
        for i, (options, where) in enumerate(cases):
            with self.subTest(options=options):
                directory = os.path.join(self.directory, str(i))
                os.mkdir(directory)
                service = Lensd(directory, *options)
                self.addCleanup(lambda: service.process.poll() is None and service.stop())
                status, answer = self.command(service, "mirror on")
                if status == 502:
                    self.assertIn(where, answer["error"])
                else:
                    with open(os.path.join(directory, "bus.log")) as f:
                        self.assertEqual(f.read().split("\t")[:2], where.split("\t"))
                service.stop()

    def test_without_the_bus_a_command_fails_with_what_to_do_and_the_picture_goes_on(self):
        service = self.start(I2C_EMU_FAULT="nodev")
        service.wait_for_state("streaming")
        status, answer = self.command(service, "mirror on\nflip on")
        self.assertEqual(status, 502, answer)
        self.assertEqual((answer["line"], answer["command"]), (1, "mirror on"))
        self.assertIn("I2C", answer["error"])
        self.assertIsNone(service.state()["told"]["mirror"])
        response, picture = service.request("GET", "/snapshot.jpg")
        self.assertEqual((response.status, picture[:2]), (200, b"\xff\xd8"))


def wait_until(condition, what, timeout=5):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never came: " + what)
        time.sleep(0.02)


async def next_message(socket, kind, timeout=5):
    """The next message of that type, skipping the others (the state is pushed any time)."""
    while True:
        message = json.loads(await asyncio.wait_for(socket.recv(), timeout))
        if message["type"] == kind:
            return message


class WebSocket(LensdTestCase):
    ZOOM_IN, ZOOM_STOP = "f2 00 31", "f2 00 00"

    def connect(self, service, headers=None, origin=None):
        return websockets.connect(f"ws://127.0.0.1:{service.port}/ws", extra_headers=headers,
                                  origin=origin, open_timeout=5, close_timeout=2)

    def test_the_state_is_pushed_on_another_clients_change_and_commands_answer_with_frames(self):
        service = self.start()

        async def run():
            async with self.connect(service) as socket:
                first = await next_message(socket, "state")
                self.assertIsNone(first["told"]["mirror"])
                self.assertIn("capture", first)
                await asyncio.to_thread(service.request, "POST", "/api/v1/command", "mirror on",
                                        {"Content-Type": "text/plain"})
                while not (await next_message(socket, "state"))["told"]["mirror"]:
                    pass
                await socket.send(json.dumps({"type": "command", "script": "flip on\nzoom stop"}))
                result = await next_message(socket, "result")
                self.assertEqual([f["hex"] for f in result["frames"]], ["f2 31 01", self.ZOOM_STOP])
        asyncio.run(run())
        self.assertEqual(service.bus_frames(), ["f2 30 01", "f2 31 01", self.ZOOM_STOP])

    def test_bad_messages_are_answered_or_closed_and_send_nothing(self):
        service = self.start()
        # (message, what the error says); the connection goes on after each.
        answered = [
            ("not json", "JSON object"),
            ('["command"]', "JSON object"),
            ('{"type": "dance"}', "unknown message type"),
            ('{"type": "command", "script": 7}', "script"),
            ('{"type": "command", "script": "zoom sideways"}', "command:1: zoom sideways"),
            ('{"type": "command", "script": "sleep 40\\nsleep 30"}', "60 s"),
        ]
        # (message, the close code): no longer a conversation.
        closed = [("x" * 100000, 1009), (b"\xff\xd8 binary", 1003)]

        async def run():
            async with self.connect(service) as socket:
                for message, says in answered:
                    with self.subTest(message=message):
                        await socket.send(message)
                        self.assertIn(says, (await next_message(socket, "error"))["message"])
            for message, code in closed:
                with self.subTest(message=message[:20]):
                    async with self.connect(service) as socket:
                        await socket.send(message)
                        with self.assertRaises(websockets.ConnectionClosed):
                            while True:
                                await asyncio.wait_for(socket.recv(), 5)
                        self.assertEqual(socket.close_code, code)
            async with self.connect(service) as socket:
                await next_message(socket, "state")
        asyncio.run(run())
        self.assertEqual(service.bus_frames(), [])
        self.assertIsNone(service.process.poll())

    def test_a_foreign_origin_and_missing_credentials_are_refused_and_a_viewer_cannot_command(self):
        self.write_users(viewer="pw-v")
        service = self.start()
        _, data = service.request("POST", "/api/v1/tokens", headers={
            "Authorization": "Basic " + base64.b64encode(b"viewer:pw-v").decode()})
        viewer = {"Authorization": "Bearer " + json.loads(data)["token"]}
        own = f"http://127.0.0.1:{service.port}"

        async def run():
            for headers, origin, status in [(viewer, "http://attacker.example", 403),
                                            ({}, own, 401)]:
                with self.subTest(origin=origin, headers=headers):
                    with self.assertRaises(websockets.InvalidStatusCode) as refused:
                        async with self.connect(service, headers, origin):
                            pass
                    self.assertEqual(refused.exception.status_code, status)
            async with self.connect(service, viewer, own) as socket:
                await next_message(socket, "state")
                await socket.send(json.dumps({"type": "command", "script": "mirror on"}))
                self.assertIn("operator", (await next_message(socket, "error"))["message"])
        asyncio.run(run())
        self.assertEqual(service.bus_frames(), [])

    def test_frames_come_as_binary_jpeg_messages_while_the_client_asks_for_them(self):
        service = self.start()
        service.wait_for_state("streaming")

        async def run():
            async with self.connect(service) as socket:
                await socket.send(json.dumps({"type": "frames"}))
                self.assertIn("frames needs", (await next_message(socket, "error"))["message"])
                await socket.send(json.dumps({"type": "frames", "on": True}))
                pictures = []
                while len(pictures) < 10:
                    message = await asyncio.wait_for(socket.recv(), 5)
                    if isinstance(message, bytes):
                        pictures.append(message)
                codes = frame_codes(self.directory, pictures)
                self.assertNotIn(None, codes)
                self.assertEqual(codes, sorted(set(codes)), "frames out of order or repeated")
                self.assertEqual(service.state()["clients"], 1)
                await socket.send(json.dumps({"type": "frames", "on": False}))
                await asyncio.sleep(0.5)  # a frame already on its way may still come
                while True:
                    try:
                        message = await asyncio.wait_for(socket.recv(), 0.05)
                    except asyncio.TimeoutError:
                        break
                late = []
                try:
                    while True:
                        late.append(await asyncio.wait_for(socket.recv(), 0.5))
                except asyncio.TimeoutError:
                    pass
                self.assertFalse([m for m in late if isinstance(m, bytes)], "frames after off")
                self.assertEqual(service.state()["clients"], 0)
        asyncio.run(run())

    def test_a_drive_stops_when_its_lease_ends_or_its_connection_closes(self):
        service = self.start()

        async def drive(then):
            async with self.connect(service) as socket:
                await socket.send(json.dumps({"type": "command", "script": "zoom in --speed 3"}))
                await next_message(socket, "result")
                await then(socket)

        async def close_at_once(socket):
            pass

        async def send_no_hold(socket):
            await asyncio.to_thread(wait_until, lambda: service.bus_frames()[-1:] == [self.ZOOM_STOP],
                                    "the stop frame after the lease")

        async def hold_for_a_second(socket):
            for _ in range(10):
                await socket.send(json.dumps({"type": "hold"}))
                await asyncio.sleep(0.1)
            self.assertEqual(service.bus_frames()[-1:], [self.ZOOM_IN], "a held drive was stopped")
            await send_no_hold(socket)

        for then in [close_at_once, send_no_hold, hold_for_a_second]:
            with self.subTest(then=then.__name__):
                before = len(service.bus_frames())
                asyncio.run(drive(then))
                wait_until(lambda: service.bus_frames()[before:] == [self.ZOOM_IN, self.ZOOM_STOP],
                           "the drive and its stop")


class Presets(LensdTestCase):
    TEXT = {"Content-Type": "text/plain"}
    # Every setting a preset keeps, as the operator would set it.
    SETTINGS = ("zoom to 1200\nfocus manual\nwb manual --red 7 --blue 9\n"
                "exposure manual --gain 40 --iris 5 --shutter 3\nwdr 20\ndnr off\n"
                "video-mode 2\naperture 1\nmirror on\nflip off\nfreeze off\n"
                "stabilizer on --level 2 --filter 1")
    OTHER = ("zoom to 10\nfocus auto\nwb auto\nexposure auto\nwdr off\ndnr 4\nvideo-mode 0\n"
             "aperture 3\nmirror off\nflip on\nstabilizer off")

    def call(self, service, method, path, body=None, headers=None):
        response, data = service.request(method, path, body, headers or {})
        return response.status, (json.loads(data) if data else None)

    def told_settings(self, service):
        told = service.state()["told"]
        return {k: v for k, v in told.items() if v is not None and k not in
                ("zoomDrive", "focusDrive", "zoomSpeed", "focusSpeed")}

    def test_a_recalled_preset_tells_the_module_every_setting_again_and_survives_a_restart(self):
        service = self.start("--state-dir", self.directory)
        self.assertEqual(self.call(service, "PUT", "/api/v1/presets/door")[0], 409,
                         "nothing known yet: nothing to save")
        self.assertEqual(self.call(service, "POST", "/api/v1/command", self.SETTINGS, self.TEXT)[0], 200)
        saved = self.told_settings(service)
        self.assertEqual((saved["focusMode"], saved["whiteBalanceMode"], saved["exposureMode"]),
                         ("manual", "manual", "manual"))
        status, answer = self.call(service, "PUT", "/api/v1/presets/door")
        self.assertEqual((status, answer["preset"]["slot"], answer["preset"]["told"]), (201, 1, saved))
        self.assertEqual(self.call(service, "PUT", "/api/v1/presets/gate")[0], 201)
        self.assertEqual(self.call(service, "PUT", "/api/v1/presets/door")[0], 200, "a replacement")
        self.assertEqual(service.state()["presets"], [{"name": "door", "slot": 1},
                                                      {"name": "gate", "slot": 2}])
        service.stop()

        service = self.start("--state-dir", self.directory)
        self.assertEqual([p["name"] for p in self.call(service, "GET", "/api/v1/presets")[1]["presets"]],
                         ["door", "gate"])
        self.assertEqual(self.call(service, "POST", "/api/v1/command", self.OTHER, self.TEXT)[0], 200)
        before = len(service.bus_frames())
        status, answer = self.call(service, "POST", "/api/v1/presets/door/recall")
        self.assertEqual(status, 200, answer)
        now = self.told_settings(service)
        self.assertEqual({name: now.get(name) for name in saved}, saved)
        self.assertEqual(service.bus_frames()[before:], [f["hex"] for f in answer["frames"]])

    def test_renames_deletes_and_bad_names_answer_with_their_status_and_send_nothing(self):
        service = self.start("--state-dir", self.directory)
        self.call(service, "POST", "/api/v1/command", "mirror on", self.TEXT)
        for name in ["a", "b"]:
            self.call(service, "PUT", "/api/v1/presets/" + name)
        sent = len(service.bus_frames())
        json_type = {"Content-Type": "application/json"}
        # (method, path, body, status)
        cases = [
            ("PUT", "/api/v1/presets/" + "x" * 33, None, 400),
            ("PUT", "/api/v1/presets/bad.name", None, 400),
            ("PUT", "/api/v1/presets/%2e%2e", None, 400),
            ("PUT", "/api/v1/presets/../../etc/passwd", None, 404),
            ("POST", "/api/v1/presets/nosuch/recall", None, 404),
            ("POST", "/api/v1/presets/bad!/recall", None, 400),
            ("PATCH", "/api/v1/presets/nosuch", '{"name": "c"}', 404),
            ("PATCH", "/api/v1/presets/a", '{"name": "b"}', 409),
            ("PATCH", "/api/v1/presets/a", '{"name": "no way"}', 400),
            ("PATCH", "/api/v1/presets/a", '{"nom": "c"}', 400),
            ("PATCH", "/api/v1/presets/a", "{not json", 400),
            ("DELETE", "/api/v1/presets/nosuch", None, 404),
            ("GET", "/api/v1/presets/a", None, 405),
            ("PATCH", "/api/v1/presets/a", '{"name": "A-1_z"}', 200),
            ("DELETE", "/api/v1/presets/b", None, 204),
        ]
        for method, path, body, status in cases:
            with self.subTest(method=method, path=path, body=body):
                self.assertEqual(self.call(service, method, path, body, json_type)[0], status)
        self.assertEqual(service.state()["presets"], [{"name": "A-1_z", "slot": 1}])
        self.assertEqual(len(service.bus_frames()), sent, "a refused request reached the bus")
        with open(os.path.join(self.directory, "presets.json")) as f:
            self.assertEqual([p["name"] for p in json.load(f)["presets"]], ["A-1_z"])

    def test_a_presets_file_lensd_cannot_read_stops_it_rather_than_being_overwritten(self):
        with open(os.path.join(self.directory, "presets.json"), "w") as f:
            f.write('{"presets": [{"name": "x", "told": {"focusMode": "sideways"}}]}')
        with self.assertRaises(AssertionError) as ended:
            self.start("--state-dir", self.directory)
        self.assertIn("presets.json", str(ended.exception))


class LeasesAndCancel(LensdTestCase):
    TEXT = {"Content-Type": "text/plain"}
    ZOOM_IN, ZOOM_STOP, FOCUS_STOP = "f2 00 31", "f2 00 00", "f2 04 00"

    def post(self, service, path, body, headers=None):
        response, data = service.request("POST", path, body, {**self.TEXT, **(headers or {})})
        return response.status, json.loads(data)

    def test_a_posted_drive_stops_when_its_lease_is_not_renewed(self):
        service = self.start()
        status, answer = self.post(service, "/api/v1/command", "zoom in --speed 3")
        self.assertEqual(status, 200, answer)
        lease = answer["lease"]
        for _ in range(8):  # held for 0.8 s
            time.sleep(0.1)
            status, held = self.post(service, "/api/v1/hold", json.dumps({"lease": lease}))
            self.assertEqual((status, held["ms"]), (200, 300))
        self.assertEqual(service.bus_frames(), [self.ZOOM_IN], "a held drive was stopped")
        wait_until(lambda: service.bus_frames() == [self.ZOOM_IN, self.ZOOM_STOP], "the stop frame")
        self.assertEqual(self.post(service, "/api/v1/hold", json.dumps({"lease": lease}))[0], 404)
        self.assertEqual(self.post(service, "/api/v1/hold", "{}")[0], 400)
        self.assertNotIn("lease", self.post(service, "/api/v1/command", "mirror on")[1])

    def test_a_cancelled_or_replaced_script_ends_and_stops_the_drive_it_started(self):
        self.write_users(operator="pw-o")
        service = self.start()
        tokens = []
        for _ in range(2):
            _, data = service.request("POST", "/api/v1/tokens", headers={
                "Authorization": "Basic " + base64.b64encode(b"operator:pw-o").decode()})
            tokens.append({"Authorization": "Bearer " + json.loads(data)["token"]})
        drive = "focus wide --speed 2\nsleep 30\nmirror on"
        for cancel in ["DELETE", "newer script"]:
            with self.subTest(cancel=cancel):
                before = len(service.bus_frames())
                answers = []
                running = threading.Thread(target=lambda: answers.append(
                    self.post(service, "/api/v1/command", drive, tokens[0])))
                running.start()
                wait_until(lambda: len(service.bus_frames()) > before, "the drive")
                # Another client's cancel touches nothing of this one.
                response, data = service.request("DELETE", "/api/v1/command", headers=tokens[1])
                self.assertEqual((response.status, json.loads(data)), (200, {"cancelled": 0}))
                if cancel == "DELETE":
                    response, data = service.request("DELETE", "/api/v1/command", headers=tokens[0])
                    self.assertEqual(json.loads(data), {"cancelled": 1})
                else:
                    self.assertEqual(self.post(service, "/api/v1/command", "flip on", tokens[0])[0], 200)
                running.join(timeout=10)
                status, answer = answers[0]
                self.assertEqual((status, answer["cancelled"]), (409, True), answer)
                self.assertEqual([f["hex"] for f in answer["frames"]][-1], self.FOCUS_STOP)
                self.assertNotIn("f2 30 01", service.bus_frames(), "the rest of the script ran")
        self.assertEqual(service.state(**tokens[0])["told"]["focusDrive"], 0)


class Load(LensdTestCase):
    STREAMS, CONTROLS, COMMANDS = 20, 50, 6

    def test_twenty_stream_clients_and_fifty_control_clients_are_all_served(self):
        self.write_users(operator="pw-o")
        service = self.start()
        basic = {"Authorization": "Basic " + base64.b64encode(b"operator:pw-o").decode()}
        tokens = []
        for _ in range(self.CONTROLS):
            response, data = service.request("POST", "/api/v1/tokens", headers=basic)
            self.assertEqual(response.status, 201, data)
            tokens.append({"Authorization": "Bearer " + json.loads(data)["token"]})
        service.wait_for_state("streaming", **tokens[0])
        stop = threading.Event()
        pictures, answers, failures = [0] * self.STREAMS, [], []

        def watch(i):
            try:
                stream = MjpegStream(service.port, headers=tokens[i])
                while not stop.is_set():
                    self.assertEqual(stream.next_picture()[:2], b"\xff\xd8")
                    pictures[i] += 1
                stream.close()
            except Exception as e:  # reported below, with the client's number
                failures.append(f"stream {i}: {e!r}")

        def control(i):
            try:
                for n in range(self.COMMANDS):
                    words = ["mirror on", "mirror off"][n % 2]
                    response, data = service.request("POST", "/api/v1/command", words,
                                                     {"Content-Type": "text/plain", **tokens[i]},
                                                     timeout=60)
                    answers.append((response.status, len(json.loads(data)["frames"])))
            except Exception as e:
                failures.append(f"control {i}: {e!r}")

        watchers = [threading.Thread(target=watch, args=(i,)) for i in range(self.STREAMS)]
        controls = [threading.Thread(target=control, args=(i,)) for i in range(self.CONTROLS)]
        for thread in watchers + controls:
            thread.start()
        for thread in controls:
            thread.join(timeout=120)
        time.sleep(1)
        stop.set()
        for thread in watchers:
            thread.join(timeout=30)
        self.assertEqual(failures, [])
        self.assertEqual(answers, [(200, 1)] * (self.CONTROLS * self.COMMANDS), "a command was lost")
        self.assertEqual(len(service.bus_frames()), self.CONTROLS * self.COMMANDS)
        self.assertNotIn(0, pictures, "a stream client got no picture")
        self.assertIsNone(service.process.poll(), "lensd ended under load")


class Tls(LensdTestCase):
    def test_with_a_certificate_and_key_it_speaks_https_only_and_everything_goes_over_it(self):
        certificate = os.path.join(self.directory, "cert.pem")
        key = os.path.join(self.directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", certificate], check=True, capture_output=True)
        self.write_users(operator="pw-o")
        service = self.start("-v", "--tls-certificate", certificate, "--tls-key", key)
        url = f"https://127.0.0.1:{service.port}"
        self.assertIn("listening on https://", service.stderr())

        def curl(*args):
            return subprocess.run(["curl", "-s", "--max-time", "20", "--cacert", certificate,
                                   "-u", "operator:pw-o", *args], capture_output=True)
        token = json.loads(curl("-X", "POST", url + "/api/v1/tokens").stdout)["token"]
        bearer = ["-H", "Authorization: Bearer " + token]
        self.assertEqual(json.loads(curl(*bearer, url + "/api/v1/state").stdout)["capture"]["device"],
                         "/dev/video0")
        answer = json.loads(curl(*bearer, "-H", "Content-Type: text/plain", "--data-binary",
                                 "mirror on", url + "/api/v1/command").stdout)
        self.assertEqual([f["hex"] for f in answer["frames"]], ["f2 30 01"])
        picture = curl(url + "/snapshot.jpg").stdout
        self.assertEqual(picture[:2], b"\xff\xd8")
        # Nothing in plain HTTP on that port; no certificate the client trusts, no answer.
        plain = subprocess.run(["curl", "-s", "--max-time", "10", f"http://127.0.0.1:{service.port}/"],
                               capture_output=True)
        self.assertNotEqual(plain.returncode, 0)
        self.assertNotEqual(subprocess.run(["curl", "-s", "--max-time", "10", url + "/"]).returncode, 0)

        async def run():
            context = ssl.create_default_context(cafile=certificate)
            async with websockets.connect(f"wss://127.0.0.1:{service.port}/ws", ssl=context,
                                          extra_headers={"Authorization": "Bearer " + token},
                                          open_timeout=10) as socket:
                self.assertTrue((await next_message(socket, "state"))["told"]["mirror"])
        asyncio.run(run())
        log = service.stderr()
        self.assertIn("127.0.0.1 POST /api/v1/command 200", log)
        with open(key) as f:
            self.assertNotIn(f.read().splitlines()[1], log, "the key reached the log")
        self.assertNotIn(token, log)


class SafeByDefault(LensdTestCase):
    def run_lensd(self, *args):
        return subprocess.run([LENSD, *args], capture_output=True, text=True, timeout=20,
                              env={**os.environ, "LD_PRELOAD": EMULATORS,
                                   "CAMERA_MODULE_STATE": os.path.join(self.directory, "cm")})

    def test_it_refuses_to_listen_beyond_the_loopback_without_users(self):
        for address in ["0.0.0.0", "::", "192.0.2.1"]:
            with self.subTest(address=address):
                result = self.run_lensd("--listen", address, "--port", "0",
                                        "--users", os.path.join(self.directory, "none"))
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertRegex(lines[0], rf"^lensd: refusing to listen on {re.escape(address)}: ")

    def test_a_users_file_others_can_read_is_refused(self):
        self.write_users(operator="pw")
        os.chmod(os.path.join(self.directory, "users"), 0o644)
        result = self.run_lensd("--port", "0", "--users", os.path.join(self.directory, "users"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("readable by everyone", result.stderr)

    def test_with_users_it_listens_beyond_the_loopback_and_asks_for_credentials(self):
        self.write_users(viewer="pw")
        service = self.start("--listen", "0.0.0.0")
        response, _ = service.request("GET", "/api/v1/state")
        self.assertEqual(response.status, 401)

    def test_help_and_bad_options(self):
        result = self.run_lensd("--help")
        self.assertEqual(result.returncode, 0)
        for option in ["--device", "--size", "--rate", "--listen", "--port", "--config", "--users"]:
            self.assertIn(option, result.stdout)
        for bad in [["--size", "960"], ["--rate", "0"], ["--port", "70000"], ["--bogus"],
                    ["--address", "120"], ["--tls-certificate", "/etc/hostname"],
                    ["--config", os.path.join(self.directory, "missing.conf")]]:
            with self.subTest(bad=bad):
                result = self.run_lensd(*bad)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith("lensd: "), result.stderr)

    def test_the_config_file_sets_the_options(self):
        config = os.path.join(self.directory, "lensd.conf")
        with open(config, "w") as f:
            f.write("# a comment\nsize = 640x480\nrate = 10\n")
        service = self.start("--config", config)
        capture = service.wait_for_state("streaming")
        self.assertEqual((capture["width"], capture["height"]), (640, 480))


class CameraFaults(LensdTestCase):
    def test_without_a_camera_the_service_runs_and_says_so(self):
        service = self.start(VIDEO_EMU_FAULT="nodev")
        capture = service.wait_for_state("absent")
        self.assertEqual(capture["state"], "absent")
        response, data = service.request("GET", "/snapshot.jpg")
        self.assertEqual(response.status, 503)
        self.assertIn(b"absent", data)

    def test_a_camera_unplugged_mid_stream_is_reported_and_the_stream_goes_on_until_it_is_back(self):
        service = self.start(VIDEO_EMU_FAULT="unplug", VIDEO_EMU_UNPLUG_AFTER="40",
                             VIDEO_EMU_REPLUG_AFTER_MS="2500")
        service.wait_for_state("streaming")
        stream = MjpegStream(service.port)
        self.addCleanup(stream.close)
        # Live frames, the placeholder while the camera is away, then live frames again. The
        # placeholder is one flat picture, a fraction of the size of a live frame.
        seen, placeholder, states = [], None, set()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and seen[-2:] != ["away", "live"]:
            picture = stream.next_picture()
            kind = "live" if len(picture) > 40000 else "away"
            if kind == "away":
                self.assertTrue(placeholder in (None, picture), "the placeholder is made once")
                placeholder = picture
                states.add(service.state()["capture"]["state"])
            if not seen or seen[-1] != kind:
                seen.append(kind)
        self.assertEqual(seen[:3], ["live", "away", "live"])
        self.assertEqual(placeholder[:2], b"\xff\xd8", "the placeholder is a JPEG")
        self.assertIn("unplugged", states)
        self.assertIsNone(service.process.poll())

    def test_a_camera_another_program_streams_from_is_busy_and_taken_when_it_lets_go(self):
        holder = self.start()
        holder.wait_for_state("streaming")
        other = os.path.join(self.directory, "second")
        os.mkdir(other)
        service = Lensd(other, CAMERA_MODULE_STATE=os.path.join(self.directory, "camera-module"))
        self.addCleanup(lambda: service.process.poll() is None and service.stop())
        capture = service.wait_for_state("busy")
        self.assertEqual(capture["state"], "busy", capture)
        # By its process on real hardware; the emulated device's descriptor names no node.
        self.assertRegex(capture["detail"],
                         rf"held by {holder.process.pid} \(lensd\)|another program has it")
        response, _ = service.request("GET", "/snapshot.jpg")
        self.assertEqual(response.status, 503)
        holder.stop()
        self.assertEqual(service.wait_for_state("streaming")["state"], "streaming")


if __name__ == "__main__":
    unittest.main()
