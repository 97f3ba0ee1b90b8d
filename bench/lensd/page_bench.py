#!/usr/bin/python3
"""The page's two figures, in Debian's chromium driven by Selenium, on lensd and the emulated camera.

    page_bench.py --build DIR [--trials N]

DIR is the bench build that lensd_bench.py takes. First picture: from the navigation's start
to the first animation frame at which the live picture has a size (performance.now(), which
counts from the navigation's start; a frame is about 16 ms, so that is the figure's grain).
Click to frame: from the click as the page gets it (a capture listener's wall-clock time) to
the emulated bus's log line of its frame; beside it, from just before Selenium's click call,
which adds the driver's own dispatch to the browser.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lensd_bench import BusWatch, Server, percentile  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

FIRST_PICTURE = """
(function () {
  function look() {
    const picture = document.getElementById('picture');
    if (picture && picture.naturalWidth > 0) { window.firstPictureMs = performance.now(); return; }
    requestAnimationFrame(look);
  }
  requestAnimationFrame(look);
  // The click as the page gets it, in wall-clock milliseconds.
  document.addEventListener('click', () => {
    window.clickEpochMs = performance.timeOrigin + performance.now();
  }, true);
})();
"""


def browser(profile):
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1280,800"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--trials", type=int, default=20)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="vv-page-bench.")
    server = Server("lensd", os.path.abspath(args.build), work)
    driver = None
    try:
        server.wait_ready()
        watch = BusWatch(server.bus_log)
        driver = browser(os.path.join(work, "profile"))
        driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FIRST_PICTURE})
        url = f"http://127.0.0.1:{server.port}/"
        first = []
        for _ in range(args.trials):
            driver.get("about:blank")
            driver.get(url)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                value = driver.execute_script("return window.firstPictureMs")
                if value is not None:
                    first.append(float(value))
                    break
                time.sleep(0.02)
        time.sleep(0.5)  # the page's WebSocket is open and has its first state
        mirror = driver.find_element(By.ID, "mirror")
        click, driven = [], []
        wall_minus_monotonic = time.time_ns() - time.monotonic_ns()
        for _ in range(args.trials):
            t0 = time.monotonic_ns()
            mirror.click()
            seen = watch.after(t0, "mirror")
            clicked = driver.execute_script("return window.clickEpochMs")
            if seen and clicked is not None:
                driven.append((seen - t0) / 1e6)
                click.append((seen + wall_minus_monotonic) / 1e6 - float(clicked))
            time.sleep(0.1)
        print(f"page: first picture after navigation, p50 {percentile(first, 50):.0f} ms, "
              f"p95 {percentile(first, 95):.0f} ms ({len(first)} of {args.trials}); target 300 ms")
        print(f"page: click on Mirror to its frame on the bus, p50 {percentile(click, 50):.1f} ms, "
              f"p95 {percentile(click, 95):.1f} ms ({len(click)} of {args.trials}); target p95 20 ms; "
              f"from Selenium's call, p50 {percentile(driven, 50):.1f} ms, p95 {percentile(driven, 95):.1f} ms")
    finally:
        if driver is not None:
            driver.quit()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
