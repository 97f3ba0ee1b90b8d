#!/usr/bin/env python3
"""lensd as an MQTT device, against Debian's mosquitto broker started here on a port of its own
(never a system service), with paho-mqtt as the outside client: several cameras on one broker,
retained states, the broker going away and coming back, the last will, bad payloads, TLS,
credentials, the drive lease, and Home Assistant's discovery documents field by field.

    mqtt_test.py [unittest arguments, e.g. a test class]

Environment (set by the test registration): LENSD, VV_I2C_EMULATOR, VV_VIDEO_EMULATOR.
"""
import json
import os
import pwd
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lensd"))
from lensd_test import LENSD, Lensd, wait_until  # noqa: E402

PREFIX = "vezevizevovar"
MIRROR_ON = "f2 30 01"  # the emulated bus log's frame for "mirror on"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """Debian's mosquitto on the loopback, configured by the test; stopped and started at will."""

    def __init__(self, directory, extra="", anonymous=True):
        self.directory = directory
        self.port = free_port()
        self.config = os.path.join(directory, "mosquitto.conf")
        with open(self.config, "w") as f:
            # As root, mosquitto would become the mosquitto user, who cannot read the test's files.
            f.write(f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                    f"listener {self.port} 127.0.0.1\npersistence false\n"
                    f"allow_anonymous {'true' if anonymous else 'false'}\n{extra}")
        self.log = os.path.join(directory, "mosquitto.log")
        self.process = None
        self.start()

    def start(self):
        with open(self.log, "a") as log:
            self.process = subprocess.Popen(["mosquitto", "-c", self.config, "-v"],
                                            stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("mosquitto did not start: " + open(self.log).read())
                time.sleep(0.05)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class Client:
    """A paho client that keeps every message: the retained ones it finds and those that come."""

    def __init__(self, broker, topics=("#",), port=None, **tls):
        self.messages = queue.Queue()
        self.seen = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id=f"test-{time.monotonic_ns()}", clean_session=True)
        if tls:
            self.client.tls_set(**tls)
        connected = threading.Event()
        self.client.on_connect = lambda c, u, f, rc: ([c.subscribe(t, qos=1) for t in topics],
                                                      connected.set())
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port or broker.port)
        self.client.loop_start()
        if not connected.wait(10):
            raise AssertionError("the test's client could not connect")
        time.sleep(0.2)  # the retained messages arrive with the subscription

    def _on_message(self, client, userdata, message):
        with self.lock:
            self.seen.append((message.topic, message.payload, message.retain))

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    def latest(self, topic):
        with self.lock:
            for t, payload, _ in reversed(self.seen):
                if t == topic:
                    return payload
        return None

    def on(self, topic):
        with self.lock:
            return [payload for t, payload, _ in self.seen if t == topic]

    def wait_for(self, topic, wanted=None, timeout=10):
        """The latest payload on topic once it is there (and equals wanted, if given)."""
        def found():
            latest = self.latest(topic)
            return latest is not None and (wanted is None or latest == wanted)
        wait_until(found, f"{topic} = {wanted!r}; seen {self.latest(topic)!r}", timeout)
        return self.latest(topic)

    def clear(self):
        with self.lock:
            self.seen.clear()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class MqttTestCase(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="lensd-mqtt-test-")
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def broker(self, extra="", anonymous=True):
        broker = Broker(self.directory, extra, anonymous)
        self.addCleanup(broker.stop)
        return broker

    def client(self, broker, *args, **kwargs):
        client = Client(broker, *args, **kwargs)
        self.addCleanup(client.close)
        return client

    def camera(self, name, broker_port, *args, **env):
        """A lensd on its own emulated camera and bus, with the MQTT front on."""
        directory = os.path.join(self.directory, name)
        os.makedirs(directory, exist_ok=True)
        service = Lensd(directory, "--state-dir", directory, "--mqtt-host", "127.0.0.1",
                        "--mqtt-port", str(broker_port), "--mqtt-camera-id", name,
                        "--mqtt-reconnect-max", "1", "--mqtt-sensor-interval", "1",
                        "--mqtt-page-url", f"http://{name}.example:8080/", *args,
                        CAMERA_MODULE_STATE=os.path.join(directory, "camera-module"), **env)
        self.addCleanup(lambda: service.process.poll() is None and service.stop())
        self.state(service)  # serving: its signal handlers are in place
        return service

    def wait_online(self, client, name, timeout=10):
        client.wait_for(f"{PREFIX}/{name}/availability", b"online", timeout)

    def state(self, service):
        response, data = service.request("GET", "/api/v1/state")
        self.assertEqual(response.status, 200, data)
        return json.loads(data)


# Home Assistant's schema for each component, from mqtt-discovery.md: the keys it requires,
# and the type each key it knows must have. Keys outside these are dropped by Home Assistant,
# so a key here that is missing from a document, or one of the wrong type, is a fault.
COMMON = {"name": str, "unique_id": str, "availability_topic": str, "device": dict,
          "origin": dict, "entity_category": str, "icon": str}
SCHEMA = {
    "switch": ({"command_topic"}, {"command_topic": str, "state_topic": str, "payload_on": str,
                                   "payload_off": str}),
    "select": ({"command_topic", "options"}, {"command_topic": str, "state_topic": str,
                                              "options": list}),
    "number": ({"command_topic"}, {"command_topic": str, "state_topic": str, "min": int,
                                   "max": int, "step": int, "mode": str}),
    "button": ({"command_topic"}, {"command_topic": str, "payload_press": str}),
    "sensor": ({"state_topic"}, {"state_topic": str, "unit_of_measurement": str,
                                 "state_class": str}),
    "camera": ({"topic"}, {"topic": str}),
}
DEVICE_KEYS = {"identifiers", "connections", "name", "manufacturer", "model", "serial_number",
               "sw_version", "hw_version", "configuration_url", "via_device"}
ORIGIN_KEYS = {"name", "sw_version", "support_url"}


def discovery(client, name):
    """The camera's discovery documents by (component, object id)."""
    documents = {}
    with client.lock:
        seen = list(client.seen)
    for topic, payload, _ in seen:
        parts = topic.split("/")
        if parts[0] == "homeassistant" and len(parts) == 5 and parts[2] == name and parts[4] == "config":
            if payload:
                documents[(parts[1], parts[3])] = json.loads(payload)
            else:
                documents.pop((parts[1], parts[3]), None)
    return documents


class SeveralCameras(MqttTestCase):
    NAMES = ["cam1", "cam2", "cam3"]

    def setUp(self):
        super().setUp()
        self.mosquitto = self.broker()
        self.services = {name: self.camera(name, self.mosquitto.port) for name in self.NAMES}
        self.watcher = self.client(self.mosquitto)
        for name in self.NAMES:
            self.wait_online(self.watcher, name)

    def test_each_camera_appears_with_its_own_device_and_entities(self):
        wait_until(lambda: all(len(discovery(self.watcher, n)) > 30 for n in self.NAMES),
                   "every camera's discovery")
        ids = set()
        for name in self.NAMES:
            documents = discovery(self.watcher, name)
            for (component, object_id), document in documents.items():
                where = f"{name} {component}/{object_id}"
                self.assertIn(component, SCHEMA, where)
                required, types = SCHEMA[component]
                self.assertLessEqual(required, set(document), where + ": a required key is missing")
                for key, value in document.items():
                    wanted = types.get(key, COMMON.get(key))
                    self.assertIsNotNone(wanted, f"{where}: {key} is no key of a {component}")
                    self.assertIsInstance(value, wanted, f"{where}: {key}")
                self.assertEqual(document["unique_id"], f"{name}_{object_id}", where)
                self.assertNotIn(document["unique_id"], ids, where + ": unique_id repeated")
                ids.add(document["unique_id"])
                self.assertEqual(document["availability_topic"], f"{PREFIX}/{name}/availability")
                device = document["device"]
                self.assertLessEqual(set(device), DEVICE_KEYS, where + ": unknown device keys")
                self.assertEqual(device["identifiers"], [f"vezevizevovar_{name}"], where)
                for key in ("name", "model", "sw_version"):
                    self.assertTrue(device[key], f"{where}: device {key}")
                self.assertEqual(device["configuration_url"], f"http://{name}.example:8080/")
                self.assertLessEqual(set(document["origin"]), ORIGIN_KEYS, where)
                self.assertEqual(document["origin"]["name"], "lensd")
                for key in ("command_topic", "state_topic", "topic"):
                    if key in document:
                        self.assertTrue(document[key].startswith(f"{PREFIX}/{name}/"), where)
                if component == "number":
                    self.assertLess(document["min"], document["max"], where)
                if component == "sensor" and "entity_category" in document:
                    self.assertEqual(document["entity_category"], "diagnostic", where)
            components = {c for c, _ in documents}
            self.assertEqual(components, {"switch", "select", "number", "button", "sensor"})
            for switch in ("mirror", "flip", "freeze", "stabilizer", "wdr", "dnr"):
                self.assertEqual(documents[("switch", switch)]["payload_on"], "ON")
            self.assertEqual(documents[("select", "focus_mode")]["options"], ["auto", "manual", "other"])
            self.assertEqual(documents[("select", "white_balance")]["options"], ["auto", "push", "manual"])
            self.assertEqual((documents[("number", "zoom_position")]["min"],
                              documents[("number", "zoom_position")]["max"]), (0, 16383))
            self.assertEqual((documents[("number", "zoom_speed")]["min"],
                              documents[("number", "zoom_speed")]["max"]), (1, 15))
            for button in ("stop", "zoom_in", "focus_near", "white_balance_push"):
                self.assertIn(("button", button), documents)
            self.assertIn(("sensor", "fps"), documents)
            self.assertIn(("sensor", "clients"), documents)

    def test_a_set_reaches_only_its_own_cameras_bus_and_its_state_is_retained(self):
        self.watcher.publish(f"{PREFIX}/cam2/mirror/set", "ON")
        self.watcher.wait_for(f"{PREFIX}/cam2/mirror/state", b"ON")
        wait_until(lambda: MIRROR_ON in self.services["cam2"].bus_frames(), "mirror on at cam2")
        time.sleep(0.3)
        self.assertEqual(self.services["cam1"].bus_frames(), [])
        self.assertEqual(self.services["cam3"].bus_frames(), [])
        self.watcher.publish(f"{PREFIX}/cam3/focus_mode/set", "manual")
        self.watcher.publish(f"{PREFIX}/cam3/zoom_position/set", "1500")
        self.watcher.wait_for(f"{PREFIX}/cam3/zoom_position/state", b"1500")
        self.watcher.wait_for(f"{PREFIX}/cam3/focus_mode/state", b"manual")
        wait_until(lambda: json.loads(self.watcher.latest(f"{PREFIX}/cam3/state"))["told"]["zoomPosition"] == 1500,
                   "the state JSON with the zoom position")

        # A client arriving later finds the states retained.
        late = self.client(self.mosquitto)
        self.assertEqual(late.latest(f"{PREFIX}/cam2/mirror/state"), b"ON")
        self.assertEqual(late.latest(f"{PREFIX}/cam3/zoom_position/state"), b"1500")
        self.assertEqual(late.latest(f"{PREFIX}/cam1/availability"), b"online")
        state = json.loads(late.latest(f"{PREFIX}/cam2/state"))
        self.assertIs(state["told"]["mirror"], True)
        self.assertEqual(state["mqtt"]["state"], "connected")
        self.assertEqual(self.state(self.services["cam2"])["mqtt"]["state"], "connected")
        self.assertIsNone(late.latest(f"{PREFIX}/cam1/mirror/state"), "cam1 was told nothing")

    def test_the_command_topic_takes_operator_language_lines(self):
        self.watcher.publish(f"{PREFIX}/cam1/command", "flip on\nwb manual --red 12")
        self.watcher.wait_for(f"{PREFIX}/cam1/flip/state", b"ON")
        self.watcher.wait_for(f"{PREFIX}/cam1/red_gain/state", b"12")
        self.watcher.wait_for(f"{PREFIX}/cam1/white_balance/state", b"manual")

    def test_the_broker_going_and_coming_back_gets_everything_republished(self):
        wait_until(lambda: len(discovery(self.watcher, "cam1")) > 30, "cam1's discovery")
        self.watcher.publish(f"{PREFIX}/cam1/mirror/set", "ON")
        self.watcher.wait_for(f"{PREFIX}/cam1/mirror/state", b"ON")
        self.watcher.close()
        self.mosquitto.stop()
        wait_until(lambda: self.state(self.services["cam1"])["mqtt"]["state"] == "disconnected",
                   "the state saying the broker is gone")
        self.assertEqual(self.state(self.services["cam1"])["told"]["mirror"], True,
                         "the service works on without its broker")
        self.mosquitto.start()  # no persistence: the retained messages went with it
        watcher = self.client(self.mosquitto)
        for name in self.NAMES:
            self.wait_online(watcher, name, timeout=15)
            watcher.wait_for(f"{PREFIX}/{name}/state")
        watcher.wait_for(f"{PREFIX}/cam1/mirror/state", b"ON")
        wait_until(lambda: len(discovery(watcher, "cam2")) > 30, "cam2's discovery again")
        self.assertIn("MQTT not connected: lost the broker", self.services["cam1"].stderr())
        self.assertIn("MQTT connected to 127.0.0.1", self.services["cam1"].stderr())

    def test_a_killed_service_goes_offline_through_its_will_and_a_stopped_one_says_so(self):
        self.services["cam1"].process.send_signal(signal.SIGKILL)
        self.services["cam1"].process.wait()
        self.watcher.wait_for(f"{PREFIX}/cam1/availability", b"offline", timeout=10)
        self.services["cam2"].stop()
        self.watcher.wait_for(f"{PREFIX}/cam2/availability", b"offline", timeout=10)
        self.assertEqual(self.watcher.latest(f"{PREFIX}/cam3/availability"), b"online")

    def test_home_assistant_coming_online_gets_the_discovery_again(self):
        topic = "homeassistant/switch/cam3/mirror/config"
        self.watcher.wait_for(topic)
        self.watcher.publish(topic, "", retain=True)  # as if Home Assistant had lost it
        self.watcher.clear()
        self.watcher.publish("homeassistant/status", "online")
        document = json.loads(self.watcher.wait_for(topic, timeout=5))
        self.assertEqual(document["command_topic"], f"{PREFIX}/cam3/mirror/set")
        self.watcher.wait_for(f"{PREFIX}/cam3/state")


class PresetsAndPicture(MqttTestCase):
    def test_presets_are_buttons_recalled_by_ptz_and_go_with_their_preset(self):
        broker = self.broker()
        service = self.camera("cam1", broker.port)
        client = self.client(broker)
        self.wait_online(client, "cam1")
        client.publish(f"{PREFIX}/cam1/mirror/set", "ON")
        client.wait_for(f"{PREFIX}/cam1/mirror/state", b"ON")
        response, data = service.request("PUT", "/api/v1/presets/door")
        self.assertEqual(response.status, 201, data)
        button = json.loads(client.wait_for("homeassistant/button/cam1/preset_door/config"))
        self.assertEqual((button["command_topic"], button["payload_press"]),
                         (f"{PREFIX}/cam1/ptz", "preset_door"))

        client.publish(f"{PREFIX}/cam1/mirror/set", "OFF")
        client.wait_for(f"{PREFIX}/cam1/mirror/state", b"OFF")
        client.publish(f"{PREFIX}/cam1/ptz", "preset_door")
        client.wait_for(f"{PREFIX}/cam1/mirror/state", b"ON")
        self.assertEqual(service.bus_frames().count(MIRROR_ON), 2)

        response, _ = service.request("DELETE", "/api/v1/presets/door")
        self.assertEqual(response.status, 204)
        client.wait_for("homeassistant/button/cam1/preset_door/config", b"")

    def test_pictures_go_to_the_camera_entity_at_their_interval(self):
        broker = self.broker()
        self.camera("cam1", broker.port, "--mqtt-picture-interval", "1")
        client = self.client(broker)
        document = json.loads(client.wait_for("homeassistant/camera/cam1/picture/config"))
        self.assertEqual(document["topic"], f"{PREFIX}/cam1/picture")
        picture = client.wait_for(f"{PREFIX}/cam1/picture", timeout=15)
        self.assertEqual(picture[:2], b"\xff\xd8", "a JPEG file")


class BadPayloads(MqttTestCase):
    CASES = [
        # (topic below the camera, payload, what the error says)
        ("nosuch/set", b"ON", "no control named 'nosuch'"),
        ("mirror/set", b"on", "mirror takes ON or OFF"),
        ("zoom_position/set", b"99999", "out of range"),
        ("zoom_position/set", b"-3", "takes a whole number"),
        ("zoom_speed/set", b"16", "out of range"),
        ("focus_mode/set", b"sideways", "focus_mode takes auto, manual, other"),
        ("mirror/set", b"\xff\xfeON", "not UTF-8"),
        ("command", b"mirror on\nzoom in --speed 99", "command:2"),
        ("command", b"mirror on\n" + b"#" * (1024 * 1024), "at most 16384"),
        ("mirror/set", b"O" * (1024 * 1024), "at most 64"),
        ("command", b"\xc3\x28", "not UTF-8"),
        ("ptz", b"PAN_LEFT", "ptz takes ZOOM_IN"),
        ("ptz", b"preset_nosuch", "no preset named 'nosuch'"),
    ]

    def test_each_refused_payload_gets_an_error_and_sends_nothing(self):
        broker = self.broker()
        service = self.camera("cam1", broker.port)
        client = self.client(broker)
        self.wait_online(client, "cam1")
        for below, payload, says in self.CASES:
            with self.subTest(topic=below, payload=payload[:20]):
                client.clear()
                client.publish(f"{PREFIX}/cam1/{below}", payload)
                error = json.loads(client.wait_for(f"{PREFIX}/cam1/error", timeout=5))
                self.assertEqual(error["topic"], f"{PREFIX}/cam1/{below}")
                self.assertIn(says, error["error"])
                self.assertEqual(len(client.on(f"{PREFIX}/cam1/error")), 1)
        time.sleep(0.3)
        self.assertEqual(service.bus_frames(), [], "a refused payload sent a frame")
        self.assertEqual(service.process.poll(), None)


class DriveLease(MqttTestCase):
    ZOOM_IN_SPEED_1, ZOOM_STOP = "f2 00 11", "f2 00 00"
    FOCUS_MANUAL, FOCUS_TELE, FOCUS_STOP = "f2 04 c0", "f2 04 31", "f2 04 00"

    def test_a_drive_stops_by_itself_one_lease_after_its_payloads_last_repeat(self):
        broker = self.broker()
        service = self.camera("cam1", broker.port)  # the lease's default: 1 s
        client = self.client(broker)
        self.wait_online(client, "cam1")
        client.publish(f"{PREFIX}/cam1/zoom_speed/set", "1")
        client.wait_for(f"{PREFIX}/cam1/zoom_speed/state", b"1")

        # Repeated for twice the lease: one drive frame and no stop, then the stop by itself.
        started = time.monotonic()
        while time.monotonic() - started < 2:
            client.publish(f"{PREFIX}/cam1/ptz", "ZOOM_IN")
            time.sleep(0.2)
        self.assertEqual(service.bus_frames(), [self.ZOOM_IN_SPEED_1])
        wait_until(lambda: service.bus_frames() == [self.ZOOM_IN_SPEED_1, self.ZOOM_STOP], "the zoom's stop", 4)

        # FOCUS_FAR is the tele drive, in manual focus.
        client.publish(f"{PREFIX}/cam1/ptz", "FOCUS_FAR")
        wait_until(lambda: service.bus_frames()[2:] == [self.FOCUS_MANUAL, self.FOCUS_TELE, self.FOCUS_STOP],
                   "focus manual, tele and its stop", 4)


class Credentials(MqttTestCase):
    def test_credentials_from_a_file_let_it_in_and_wrong_ones_are_logged_without_the_secret(self):
        passwords = os.path.join(self.directory, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "lensd", "s3cret-word"], check=True)
        broker = self.broker(f"password_file {passwords}\n", anonymous=False)
        secret = os.path.join(self.directory, "mqtt-password")
        with open(secret, "w") as f:
            f.write("s3cret-word\n")
        good = self.camera("cam1", broker.port, "--mqtt-user", "lensd", "--mqtt-password-file", secret, "-v")
        bad = self.camera("cam2", broker.port, "--mqtt-user", "lensd", "--mqtt-password", "wrong-word")
        wait_until(lambda: self.state(good)["mqtt"]["state"] == "connected", "cam1 connected", 10)
        wait_until(lambda: "refused" in self.state(bad)["mqtt"]["detail"], "cam2 refused", 10)
        self.assertIn("the broker refused", bad.stderr())
        for service in (good, bad):
            self.assertNotIn("s3cret-word", service.stderr())
            self.assertNotIn("wrong-word", service.stderr())
            self.assertNotIn("s3cret-word", json.dumps(self.state(service)))


class Tls(MqttTestCase):
    def openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.directory)

    def make_ca(self, name):
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                     "-subj", f"/CN={name}", "-keyout", f"{name}.key", "-out", f"{name}.crt")
        return os.path.join(self.directory, f"{name}.crt")

    def test_a_tls_broker_is_reached_with_its_ca_and_refused_with_another(self):
        ca = self.make_ca("test-ca")
        wrong_ca = self.make_ca("other-ca")
        self.openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                     "-keyout", "server.key", "-out", "server.csr")
        with open(os.path.join(self.directory, "san.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        self.openssl("x509", "-req", "-in", "server.csr", "-CA", "test-ca.crt", "-CAkey", "test-ca.key",
                     "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt")
        tls_port = free_port()
        d = self.directory
        broker = self.broker(f"listener {tls_port} 127.0.0.1\ncafile {ca}\n"
                             f"certfile {d}/server.crt\nkeyfile {d}/server.key\n")
        good = self.camera("cam1", tls_port, "--mqtt-ca-file", ca)
        bad = self.camera("cam2", tls_port, "--mqtt-ca-file", wrong_ca)
        client = self.client(broker, port=tls_port, ca_certs=ca)
        self.wait_online(client, "cam1")
        client.publish(f"{PREFIX}/cam1/mirror/set", "ON")
        wait_until(lambda: MIRROR_ON in good.bus_frames(), "mirror on over TLS")
        wait_until(lambda: "TLS failed" in bad.stderr(), "a log line on the wrong CA", 10)
        self.assertRegex(bad.stderr(), r"MQTT not connected: .*TLS failed \(.*certificate verify failed.*\); "
                                       r"check mqtt-ca-file .*other-ca\.crt")
        self.assertEqual(self.state(bad)["mqtt"]["state"], "disconnected")
        self.assertIsNone(client.latest(f"{PREFIX}/cam2/availability"))


class NoBroker(MqttTestCase):
    def test_the_service_works_on_without_its_broker_and_mqtt_is_off_unless_named(self):
        service = self.camera("cam1", free_port())
        wait_until(lambda: "cannot reach the broker" in service.stderr(), "the log saying so")
        self.assertEqual(self.state(service)["mqtt"]["state"], "disconnected")
        response, _ = service.request("POST", "/api/v1/command", body="mirror on",
                                      headers={"Content-Type": "text/plain"})
        self.assertEqual(response.status, 200)
        plain = Lensd(os.path.join(self.directory), "--state-dir", self.directory)
        self.addCleanup(plain.stop)
        self.assertEqual(self.state(plain)["mqtt"]["state"], "disabled")
        self.assertNotIn("MQTT", plain.stderr())


if __name__ == "__main__":
    unittest.main()
