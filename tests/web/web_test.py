#!/usr/bin/env python3
"""lensd's page in a real browser: Debian's chromium, headless, driven by Selenium through
/usr/bin/chromedriver, against lensd on the emulated bus and camera. Controls are found as an
operator with a screen reader finds them: the group by its name, then the control by its
accessible name.

    web_test.py [unittest arguments, e.g. a test class]

Environment (set by the test registration): what tests/lensd/lensd_test.py takes, and
VV_PICTURE_PROBE (prints a picture's frame code and status line), VV_SCREENSHOTS (where the
desktop and phone screenshots go).
"""
import base64
import gzip
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lensd"))
from lensd_test import LensdTestCase  # noqa: E402  the one way the suites start lensd

from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

PROBE = os.environ["VV_PICTURE_PROBE"]
SCREENSHOTS = os.environ.get("VV_SCREENSHOTS", "")
DESKTOP = (1280, 800)
PHONE = (360, 740)


def wait_until(what, condition, timeout=10, every=0.05):
    """condition()'s first true value, or a failure naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s in vain for {what}")
        time.sleep(every)


class PageTestCase(LensdTestCase):
    """A lensd of the test's own and browsers on it, each checked for a clean console."""

    def start(self, *args, **env):
        return super().start("--state-dir", self.directory, *args, **env)

    def browser(self, service, size=DESKTOP, path="/"):
        options = webdriver.ChromeOptions()
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.directory)
        self.downloads = os.path.join(self.directory, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={profile}"):
            options.add_argument(flag)
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.addCleanup(self.quit, driver)
        self.addCleanup(self.assert_console_clean, driver)
        # The page's own size (a window's would include the browser's frame), a phone's as one.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": size[0], "height": size[1], "deviceScaleFactor": 1,
            "mobile": size[0] < 600})
        driver.get(f"http://127.0.0.1:{service.port}{path}")
        driver.expected_console = []
        return driver

    @staticmethod
    def quit(driver):
        try:
            driver.quit()
        except Exception:  # a browser the test killed
            pass

    def assert_console_clean(self, driver):
        try:
            entries = driver.get_log("browser")
        except Exception:  # the window was closed on purpose
            return
        ours = [e["message"] for e in entries if e["level"] in ("SEVERE", "WARNING")
                and not any(allowed in e["message"] for allowed in driver.expected_console)]
        self.assertEqual(ours, [], "the console has errors or warnings")

    # ---- what the page shows ----

    def group(self, driver, name):
        for fieldset in driver.find_elements(By.TAG_NAME, "fieldset"):
            if fieldset.accessible_name == name:
                self.assertEqual(fieldset.aria_role, "group")
                return fieldset
        self.fail(f"no group named {name!r}")

    def control(self, driver, group, name):
        found = [e for e in self.group(driver, group).find_elements(
            By.CSS_SELECTOR, "button, input, select") if e.accessible_name == name]
        self.assertEqual(len(found), 1, f"{group} / {name}: want exactly one control")
        return found[0]

    def wait_for_picture(self, driver):
        wait_until("the picture", lambda: driver.execute_script(
            "return document.getElementById('picture').naturalWidth > 0"), timeout=20)

    def picture(self, driver):
        """The frame the page shows now, as (frame code, status line)."""
        data = driver.execute_script("""
            const img = document.getElementById('picture');
            const canvas = document.createElement('canvas');
            canvas.width = img.naturalWidth;
            canvas.height = img.naturalHeight;
            canvas.getContext('2d').drawImage(img, 0, 0);
            return canvas.toDataURL('image/png');""")
        path = os.path.join(self.directory, "shown.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data.partition(",")[2]))
        code, _, status = subprocess.run([PROBE, path], capture_output=True, text=True,
                                         check=True).stdout.rstrip("\n").partition("\t")
        return (None if code == "-" else int(code)), status

    def wait_for_status(self, driver, part, timeout=10):
        def shown():
            status = self.picture(driver)[1]
            return part in status and status
        return wait_until(f"{part!r} in the picture's status line", shown, timeout=timeout,
                          every=0.2)

    def connected(self, driver):
        wait_until("the WebSocket", lambda: driver.execute_script(
            "return document.getElementById('readout').textContent.includes('fps')"))

    # ---- what the bus received ----

    def bus_words(self, service):
        """What each frame on the emulated bus meant, in the bus log's words."""
        path = os.path.join(service.directory, "bus.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.rstrip("\n").split("\t")[-1] for line in f if line.strip()]

    def wait_for_words(self, service, since, wanted, timeout=5):
        """The words sent since the log held `since` frames, once they include all wanted."""
        def arrived():
            words = self.bus_words(service)[since:]
            return all(any(w.startswith(want) for w in words) for want in wanted) and words
        return wait_until(f"{wanted} on the bus (had {self.bus_words(service)[since:]})",
                          arrived, timeout=timeout)

    def screenshot(self, driver, name):
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            driver.save_screenshot(os.path.join(SCREENSHOTS, name))


class ThePicture(PageTestCase):
    def test_the_page_shows_the_moving_picture_and_the_capture_readout(self):
        service = self.start()
        driver = self.browser(service)
        self.wait_for_picture(driver)
        self.connected(driver)
        first, status = self.picture(driver)
        self.assertIsNotNone(first, "the page's picture carries no readable frame code")
        self.assertIn("ZOOM", status)
        time.sleep(0.5)
        later, _ = self.picture(driver)
        self.assertGreater(later, first + 5, "the picture does not move")
        self.assertRegex(driver.find_element(By.ID, "readout").text, r"^960×720 · \d+\.\d fps")

    def test_screenshots_of_the_desktop_and_the_phone(self):
        service = self.start()
        for size, name in ((DESKTOP, "web-desktop.png"), (PHONE, "web-phone.png")):
            driver = self.browser(service, size)
            self.wait_for_picture(driver)
            self.connected(driver)
            Select(self.control(driver, "White balance", "Mode")).select_by_visible_text("Manual")
            self.wait_for_status(driver, "WB MAN")
            driver.execute_script("document.activeElement.blur()")
            time.sleep(0.5)  # a frame or two of the new settings
            self.screenshot(driver, name)
            # On a phone the picture and the zoom's drive buttons are in reach without scrolling.
            if size == PHONE:
                self.assertTrue(driver.execute_script("const e = document.documentElement; "
                                                      "return e.scrollWidth <= e.clientWidth"),
                                "it scrolls sideways")
                button = self.control(driver, "Zoom", "In")
                self.assertLess(button.rect["y"] + button.rect["height"], PHONE[1])
            driver.quit()

    def test_the_picture_says_why_it_is_gone_and_comes_back_by_itself(self):
        service = self.start(VIDEO_EMU_FAULT="unplug", VIDEO_EMU_UNPLUG_AFTER="40",
                             VIDEO_EMU_REPLUG_AFTER_MS="2500")
        driver = self.browser(service)
        driver.expected_console = ["stream.mjpg"]  # the stream the unplugging ended
        notice = driver.find_element(By.ID, "no-signal")
        wait_until("the no-signal notice", lambda: "unplugged" in notice.text, timeout=20)
        wait_until("the picture back", lambda: not notice.is_displayed(), timeout=20)

        def moving():
            first = self.picture(driver)[0]
            time.sleep(0.3)
            later = self.picture(driver)[0]
            return first is not None and later is not None and later > first
        wait_until("the picture moving again", moving, timeout=20)

    def test_the_page_is_built_in_compressed_cached_and_small(self):
        service = self.start()
        total = 0
        for path, kind in (("/", "text/html"), ("/app.js", "text/javascript"),
                           ("/app.css", "text/css"), ("/favicon.svg", "image/svg+xml")):
            response, body = service.request("GET", path, headers={"Accept-Encoding": "gzip"})
            self.assertEqual(response.status, 200, path)
            self.assertTrue(response.getheader("Content-Type").startswith(kind), path)
            self.assertEqual(response.getheader("Content-Encoding"), "gzip", path)
            gzip.decompress(body)
            total += len(body)
            etag = response.getheader("ETag")
            again, empty = service.request("GET", path, headers={"Accept-Encoding": "gzip",
                                                                 "If-None-Match": etag})
            self.assertEqual((again.status, empty), (304, b""), path)
            plain, text = service.request("GET", path)
            self.assertIsNone(plain.getheader("Content-Encoding"), path)
            self.assertEqual(text, gzip.decompress(body), path)
            self.assertNotEqual(plain.getheader("ETag"), etag, "an ETag names one encoding")
        self.assertLess(total, 60 * 1024, "the page is over 60 KB compressed")
        refused, _ = service.request("GET", "/", headers={"Accept-Encoding": "gzip;q=0, br"})
        self.assertIsNone(refused.getheader("Content-Encoding"), "gzip;q=0 refuses gzip")
        self.assertIn("default-src 'self'", service.request("GET", "/")[0].getheader(
            "Content-Security-Policy"))
        self.assertEqual(service.request("GET", "/app.js.map")[0].status, 404)
        self.assertEqual(service.request("POST", "/app.js", body=b"")[0].status, 405)


# (group, control, what to do with it, the words each new frame starts with, status line part)
CONTROL_CASES = [
    ("Focus", "Focus mode", "Manual", ["focus mode 1"], "FOCUS MAN"),
    ("Focus", "Stop", "click", ["focus stop"], None),
    ("Zoom", "Zoom mode", "Positioning", [], None),
    ("Zoom", "Position", "end", [], None),
    ("Zoom", "Go to position", "click",
     ["zoom position high byte 0x3f", "zoom position low byte 0xff", "zoom go to position"],
     "ZOOM 30.0X"),
    ("Zoom", "Zoom mode", "Continuous A", [], None),
    ("Zoom", "Stop", "click", ["zoom stop"], None),
    ("White balance", "Mode", "One-push", ["white balance: push mode", "white balance: push"],
     "WB ONE-PUSH"),
    ("White balance", "Push to set", "click", ["white balance: push"], None),
    ("White balance", "Mode", "Manual", ["white balance: manual gains"], "WB MAN"),
    ("White balance", "Red gain", "right", ["white balance: manual red gain 11"], "R11"),
    ("White balance", "Blue gain", "left", ["white balance: manual blue gain 9"], "B9"),
    ("Exposure", "Manual exposure", "click", ["manual exposure on"], "AE MAN"),
    ("Exposure", "Gain", "right", ["manual gain 33"], "GAIN 33"),
    ("Exposure", "Iris", "left", ["iris 6"], "IRIS 6"),
    ("Exposure", "Shutter", "Setting 3", ["shutter 3"], "SHUT 3"),
    ("Image enhancement", "Wide dynamic range", "click", ["wide dynamic range on"], "WDR"),
    ("Image enhancement", "WDR level", "right", ["wide dynamic range level 2"], "WDR 2"),
    ("Image enhancement", "Noise reduction", "click", ["noise reduction on"], "DNR"),
    ("Image enhancement", "DNR level", "right", ["noise reduction level 2"], "DNR 2"),
    ("Image enhancement", "Video mode", "Mode 1", ["video mode 1"], "MODE 1"),
    ("Image enhancement", "Aperture gain", "Level 3", ["aperture gain 3"], "APERTURE 3"),
    ("Image enhancement", "Mirror", "click", ["mirror on"], "MIRROR"),
    ("Image enhancement", "Flip", "click", ["flip on"], "FLIP"),
    ("Image enhancement", "Freeze", "click", ["freeze on"], "FREEZE"),
    ("Image enhancement", "Freeze", "click", ["freeze off"], None),
    ("Image stabilizer", "Stabilizer on", "click", ["image stabilizer on"], "STAB"),
    ("Image stabilizer", "Level", "Level 1", ["image stabilizer level 1"], "STAB 1/"),
    ("Image stabilizer", "Filter", "Filter 0", ["image stabilizer filter 0"], "/0"),
]

# Controls live only in their mode, as the panel has them: (group, control, live at the start).
SENSITIVE_AT_START = [
    ("Zoom", "In", True), ("Zoom", "Position", False), ("Zoom", "Go to position", False),
    ("Focus", "Tele", False), ("Focus", "Focus speed", False),
    ("White balance", "Push to set", False), ("White balance", "Red gain", False),
    ("Exposure", "Gain", False), ("Exposure", "Shutter", False),
    ("Image enhancement", "WDR level", False), ("Image enhancement", "Mirror", True),
    ("Image stabilizer", "Level", False), ("Picture", "Snapshot", True),
]


class Controls(PageTestCase):
    def act(self, element, action):
        if action == "click":
            element.click()
        elif action in ("right", "left", "end"):
            element.send_keys({"right": Keys.ARROW_RIGHT, "left": Keys.ARROW_LEFT,
                               "end": Keys.END}[action])
        else:
            Select(element).select_by_visible_text(action)

    def test_each_control_sends_its_frames_and_the_picture_follows(self):
        service = self.start()
        driver = self.browser(service)
        self.wait_for_picture(driver)
        self.connected(driver)
        for group, name, live in SENSITIVE_AT_START:
            self.assertEqual(self.control(driver, group, name).is_enabled(), live,
                             f"{group} / {name} at the start")
        for group, name, action, words, status in CONTROL_CASES:
            with self.subTest(group=group, control=name, action=action):
                element = self.control(driver, group, name)
                self.assertTrue(element.is_enabled(), f"{group} / {name} is greyed")
                since = len(self.bus_words(service))
                self.act(element, action)
                if words:
                    sent = self.wait_for_words(service, since, words)
                    self.assertEqual(len(sent), len(words), f"other frames too: {sent}")
                else:
                    time.sleep(0.3)
                    self.assertEqual(self.bus_words(service)[since:], [], "sent a frame")
                if status:
                    self.wait_for_status(driver, status, timeout=20)
        # What was chosen opened the controls of its mode.
        for group, name in (("White balance", "Red gain"), ("Exposure", "Shutter"),
                            ("Image stabilizer", "Filter"), ("Focus", "Tele")):
            self.assertTrue(self.control(driver, group, name).is_enabled(), f"{group} / {name}")
        self.assertFalse(self.control(driver, "White balance", "Push to set").is_enabled())

    def test_two_browsers_see_each_others_changes(self):
        service = self.start()
        first = self.browser(service)
        second = self.browser(service)
        for driver in (first, second):
            self.connected(driver)
        self.control(first, "Image enhancement", "Mirror").click()
        mirror = self.control(second, "Image enhancement", "Mirror")
        wait_until("the mirror ticked on the other page", mirror.is_selected)
        Select(self.control(second, "White balance", "Mode")).select_by_visible_text("Manual")
        red = self.control(first, "White balance", "Red gain")
        wait_until("manual white balance on the other page", red.is_enabled)
        red.send_keys(Keys.END)
        wait_until("the red gain on the other page", lambda: self.control(
            second, "White balance", "Red gain").get_attribute("value") == "20")

    def test_the_snapshot_downloads_a_jpeg_named_with_the_date_and_time(self):
        service = self.start()
        driver = self.browser(service)
        self.wait_for_picture(driver)
        self.control(driver, "Picture", "Snapshot").click()
        name = wait_until("the download", lambda: [
            n for n in os.listdir(self.downloads) if n.endswith(".jpg")])[0]
        self.assertRegex(name, r"^snapshot-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.jpg$")
        with open(os.path.join(self.downloads, name), "rb") as f:
            self.assertEqual(f.read(2), b"\xff\xd8")


class HoldsAndKeys(PageTestCase):
    def page(self):
        service = self.start()
        driver = self.browser(service)
        self.connected(driver)
        return service, driver

    def test_a_held_button_drives_until_released(self):
        service, driver = self.page()
        for group, name, drive, stop in (("Zoom", "In", "zoom in, speed 3", "zoom stop"),
                                         ("Focus", "Tele", "focus tele, speed 3", "focus stop")):
            with self.subTest(group=group, control=name):
                if group == "Focus":
                    Select(self.control(driver, "Focus", "Focus mode")).select_by_visible_text(
                        "Manual")
                    wait_until("the focus buttons live", self.control(driver, "Focus", name).is_enabled)
                since = len(self.bus_words(service))
                button = self.control(driver, group, name)
                ActionChains(driver).click_and_hold(button).perform()
                self.wait_for_words(service, since, [drive])
                time.sleep(0.8)  # well past the lease: the page's holds keep it going
                self.assertNotIn(stop, self.bus_words(service)[since:], "stopped while held")
                ActionChains(driver).release(button).perform()
                self.wait_for_words(service, since, [drive, stop])

    def test_keys_drive_while_down_and_auto_repeat_is_ignored(self):
        service, driver = self.page()
        body = driver.find_element(By.TAG_NAME, "body")
        body.click()
        since = len(self.bus_words(service))
        ActionChains(driver).key_down("+").key_up("+").key_down("i").perform()
        self.wait_for_words(service, since, ["zoom in, speed 4"])
        driver.execute_script("""document.dispatchEvent(new KeyboardEvent('keydown',
            {key: 'i', code: 'KeyI', repeat: true, bubbles: true}));""")
        time.sleep(0.6)
        self.assertEqual(self.bus_words(service)[since:], ["zoom in, speed 4"])
        ActionChains(driver).key_up("i").perform()
        self.wait_for_words(service, since, ["zoom stop"])

        for key, words in (("m", ["mirror on"]), ("m", ["mirror off"]), ("v", ["flip on"]),
                           ("z", ["freeze on"]), ("w", ["white balance: push mode",
                                                        "white balance: push"])):
            since = len(self.bus_words(service))
            ActionChains(driver).send_keys(key).perform()
            self.wait_for_words(service, since, words)
            time.sleep(0.3)  # the state of the toggle back before the next key reads it

        since = len(self.bus_words(service))
        ActionChains(driver).key_down(Keys.ARROW_RIGHT).perform()
        self.wait_for_words(service, since, ["focus mode 1", "focus tele, speed 4"])
        ActionChains(driver).send_keys(" ").perform()
        self.wait_for_words(service, since, ["focus stop"])
        ActionChains(driver).key_up(Keys.ARROW_RIGHT).perform()

        # A field with the keyboard keeps its keys.
        since = len(self.bus_words(service))
        self.control(driver, "Presets", "Name").send_keys("mvz")
        time.sleep(0.5)
        self.assertEqual(self.bus_words(service)[since:], [])

        ActionChains(driver).send_keys(Keys.ESCAPE).perform()
        body.click()
        ActionChains(driver).send_keys("?").perform()
        dialog = driver.find_element(By.ID, "keys")
        wait_until("the key list", dialog.is_displayed)
        for key in ("zoom in", "focus far", "mirror", "white-balance push", "recall that preset"):
            self.assertIn(key, dialog.text)

    def test_closing_the_tab_mid_drive_stops_the_lens(self):
        service, driver = self.page()
        driver.switch_to.new_window("tab")
        driver.get(f"http://127.0.0.1:{service.port}/")
        self.connected(driver)
        since = len(self.bus_words(service))
        driver.find_element(By.TAG_NAME, "body").click()
        ActionChains(driver).key_down("o").perform()
        self.wait_for_words(service, since, ["zoom out, speed 3"])
        driver.close()
        self.wait_for_words(service, since, ["zoom out, speed 3", "zoom stop"])
        driver.switch_to.window(driver.window_handles[0])

    def test_a_browser_killed_mid_drive_leaves_the_stop_to_the_lease(self):
        service, driver = self.page()
        driver.find_element(By.TAG_NAME, "body").click()
        since = len(self.bus_words(service))
        ActionChains(driver).key_down("i").perform()
        self.wait_for_words(service, since, ["zoom in, speed 3"])
        # The page gets no chance to send a stop: only the service's lease can.
        children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(driver.service.process.pid)],
                                  capture_output=True, text=True).stdout.split()
        for pid in children:
            os.kill(int(pid), signal.SIGKILL)
        self.wait_for_words(service, since, ["zoom in, speed 3", "zoom stop"], timeout=5)


class Presets(PageTestCase):
    def presets_shown(self, driver):
        try:
            return [e.accessible_name for e in self.group(driver, "Presets").find_elements(
                By.CSS_SELECTOR, "li button.recall")]
        except StaleElementReferenceException:  # redrawn as it was read
            return None

    def save(self, driver, name):
        field = self.control(driver, "Presets", "Name")
        field.clear()
        field.send_keys(name)
        self.control(driver, "Presets", "Save").click()

    def test_presets_are_saved_recalled_renamed_and_deleted_and_outlive_a_restart(self):
        service = self.start()
        driver = self.browser(service)
        self.connected(driver)
        self.control(driver, "Image enhancement", "Mirror").click()
        self.wait_for_status(driver, "MIRROR")
        self.save(driver, "door")
        wait_until("the preset listed", lambda: self.presets_shown(driver) == ["door"])
        other = self.browser(service)
        wait_until("the preset on another page", lambda: self.presets_shown(other) == ["door"])

        self.control(driver, "Image enhancement", "Mirror").click()
        self.wait_for_words(service, 0, ["mirror off"])
        since = len(self.bus_words(service))
        self.control(driver, "Presets", "door").click()
        self.wait_for_words(service, since, ["mirror on"])

        driver.refresh()
        self.connected(driver)
        wait_until("the preset after a reload", lambda: self.presets_shown(driver) == ["door"])
        self.control(driver, "Image enhancement", "Mirror").click()
        wait_until("the mirror off", lambda: not self.control(
            driver, "Image enhancement", "Mirror").is_selected())
        since = len(self.bus_words(service))
        driver.find_element(By.TAG_NAME, "body").click()
        ActionChains(driver).send_keys("1").perform()
        self.wait_for_words(service, since, ["mirror on"])

        # The page tries the service while it is away, as it should.
        driver.expected_console = other.expected_console = ["ERR_CONNECTION_REFUSED", "/ws"]
        service.stop()
        service = self.start()
        driver.get(f"http://127.0.0.1:{service.port}/")
        self.connected(driver)
        wait_until("the preset after a restart", lambda: self.presets_shown(driver) == ["door"])

        self.control(driver, "Presets", "Rename door").click()
        field = self.control(driver, "Presets", "New name for door")
        field.clear()
        field.send_keys("gate", Keys.ENTER)
        wait_until("the renamed preset", lambda: self.presets_shown(driver) == ["gate"])
        self.control(driver, "Presets", "Delete gate").click()
        driver.switch_to.alert.accept()
        wait_until("no presets", lambda: self.presets_shown(driver) == [])

    def test_a_bad_name_is_refused_in_the_page(self):
        service = self.start()
        driver = self.browser(service)
        self.connected(driver)
        self.save(driver, "no spaces")
        time.sleep(0.5)
        self.assertEqual(self.presets_shown(driver), [])
        self.assertFalse(driver.execute_script(
            "return document.getElementById('preset-name').validity.valid"))


class Credentials(PageTestCase):
    def setUp(self):
        super().setUp()
        self.write_users(operator="op-secret", viewer="view-secret")

    def log_in(self, driver, user, password):
        driver.find_element(By.ID, "login-user").send_keys(user)
        driver.find_element(By.ID, "login-password").send_keys(password, Keys.ENTER)

    def test_wrong_credentials_get_nothing(self):
        service = self.start()
        driver = self.browser(service)
        # The page learns that it must ask for a login, and a wrong one is refused.
        driver.expected_console = ["status of 401"]
        form = driver.find_element(By.ID, "login")
        wait_until("the login form", form.is_displayed)
        self.assertFalse(driver.find_element(By.ID, "app").is_displayed())
        self.log_in(driver, "operator", "wrong")
        error = driver.find_element(By.ID, "login-error")
        wait_until("the refusal", lambda: "Wrong" in error.text, timeout=15)
        self.assertFalse(driver.find_element(By.ID, "app").is_displayed())
        self.assertEqual(driver.get_cookies(), [])
        for path in ("/stream.mjpg", "/api/v1/state", "/api/v1/presets"):
            self.assertEqual(service.request("GET", path)[0].status, 401, path)

    def test_a_viewer_sees_the_picture_and_cannot_command(self):
        service = self.start()
        driver = self.browser(service)
        driver.expected_console = ["status of 401", "status of 403"]
        wait_until("the login form", driver.find_element(By.ID, "login").is_displayed)
        self.log_in(driver, "viewer", "view-secret")
        self.wait_for_picture(driver)
        self.connected(driver)
        self.assertFalse(self.control(driver, "Image enhancement", "Mirror").is_enabled())
        self.assertTrue(self.control(driver, "Picture", "Snapshot").is_enabled())
        since = len(self.bus_words(service))
        # Even a command forced past the greyed controls is refused by the service.
        driver.execute_script("""document.dispatchEvent(new KeyboardEvent('keydown',
            {key: 'm', code: 'KeyM', bubbles: true}));""")
        driver.execute_script("""const ws = new WebSocket(`ws://${location.host}/ws`);
            ws.onopen = () => ws.send(JSON.stringify({type: 'command', script: 'mirror on'}));""")
        time.sleep(1)
        self.assertEqual(self.bus_words(service)[since:], [])

    def test_an_operator_logs_in_and_commands(self):
        service = self.start()
        driver = self.browser(service)
        driver.expected_console = ["status of 401"]
        wait_until("the login form", driver.find_element(By.ID, "login").is_displayed)
        self.log_in(driver, "operator", "op-secret")
        self.wait_for_picture(driver)
        self.connected(driver)
        self.control(driver, "Image enhancement", "Mirror").click()
        self.wait_for_words(service, 0, ["mirror on"])
        self.wait_for_status(driver, "MIRROR")
        driver.refresh()  # the session outlives a reload
        self.connected(driver)
        self.assertFalse(driver.find_element(By.ID, "login").is_displayed())


if __name__ == "__main__":
    unittest.main(verbosity=2)
