#!/usr/bin/env python3
"""lensctl preset against a real lensd on the emulated camera: the presets the page shows,
from the shell.

Environment (set by the test registration): what tests/lensd/lensd_test.py takes, and LENSCTL.
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lensd"))
from lensd_test import LensdTestCase  # noqa: E402  the one way the suites start lensd

LENSCTL = os.environ["LENSCTL"]


class LensctlPreset(LensdTestCase):
    def lensctl(self, service, *words, env=None):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("LD_PRELOAD", "LENSCTL_SERVICE", "LENSCTL_CREDENTIALS")}
        if service is not None:
            environment["LENSCTL_SERVICE"] = f"http://127.0.0.1:{service.port}"
        environment.update(env or {})
        return subprocess.run([LENSCTL, "preset", *words], capture_output=True, text=True,
                              timeout=30, env=environment)

    def credentials(self, line):
        path = os.path.join(self.directory, "credentials-" + line.replace(":", "-"))
        with open(path, "w") as f:
            f.write("# for lensctl preset\n" + line + "\n")
        os.chmod(path, 0o600)
        return path

    def test_presets_saved_listed_recalled_renamed_and_deleted(self):
        service = self.start("--state-dir", self.directory)
        response, _ = service.request("POST", "/api/v1/command", body=b"mirror on\nvideo-mode 1",
                                      headers={"Content-Type": "text/plain"})
        self.assertEqual(response.status, 200)
        steps = [
            (["save", "door"], ""),
            (["save", "yard"], ""),
            (["list"], "1  door\n2  yard\n"),
            (["rename", "door", "gate"], ""),
            (["delete", "yard"], ""),
            (["list"], "1  gate\n"),
        ]
        for words, out in steps:
            with self.subTest(words=words):
                result = self.lensctl(service, *words)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, out)
        since = len(service.bus_frames())
        result = self.lensctl(service, "go", "gate")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("mirror on", result.stdout)
        self.assertIn("video mode 1", result.stdout)
        self.assertEqual(len(service.bus_frames()) - since, len(result.stdout.splitlines()),
                         "each frame the recall sent is printed")

    def test_each_failure_has_its_message_and_exit_status(self):
        self.write_users(operator="op-secret", viewer="view-secret")
        service = self.start("--state-dir", self.directory)
        operator = self.credentials("operator:op-secret")
        cases = [
            # (lensd or None, words, environment, exit status, in the message)
            (None, ["list"], {"LENSCTL_SERVICE": "http://127.0.0.1:9"}, 3, "cannot reach"),
            (service, ["list", "--service", "http://127.0.0.1:9"], {}, 3, "127.0.0.1:9"),
            (service, ["list"], {}, 4, "credentials"),
            (service, ["list"], {"LENSCTL_CREDENTIALS": self.credentials("operator:wrong")}, 4,
             "refused the credentials"),
            (service, ["save", "a b"], {}, 1, "not a preset name"),
            (service, ["go"], {}, 1, "lensctl preset list"),
            (service, ["fly", "x"], {}, 1, "lensctl preset list"),
            (service, ["list", "--credentials", "/nonexistent"], {}, 1, "USER:PASSWORD"),
            (service, ["go", "nowhere", "--credentials", operator], {}, 4, ""),
            (service, ["save", "door", "--credentials",
                       self.credentials("viewer:view-secret")], {}, 4, "operator"),
        ]
        for lensd, words, env, status, message in cases:
            with self.subTest(words=words, env=env):
                result = self.lensctl(lensd, *words, env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, "one line says it")
        result = self.lensctl(service, "list", env={"LENSCTL_CREDENTIALS": operator})
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        self.assertNotIn("op-secret", service.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
