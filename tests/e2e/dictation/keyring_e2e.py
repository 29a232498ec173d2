#!/usr/bin/env python3
"""The program started at login (hidden) while the login keyring is locked, in a private desktop whose
keyring holds a session: the start completes while the desktop's unlock dialog waits, the user counts as
signed out until the keyring opens, and the session arrives by itself once it does: through that dialog, or
(after a Cancel) when another program unlocked the keyring and the main window is shown.

Run by ctest (label e2e):
    keyring_e2e.py --program P --standin S [unittest args]
"""

import argparse
import datetime
import json
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import PrivateDesktop, wait_for  # noqa: E402

TOOLS = {}
APP_FOLDER = "ai.razived.zeru-zavuz"
KEYRING_PASSWORD = "e2e-keyring-password"  # the one PrivateDesktop unlocks its keyring with
TOKEN = "zzs_keyring_e2e_token"
SESSION = {"token": TOKEN, "user": {"id": "usr_k", "email": "k@example.org", "name": "Kay"}}
DIALOG = "^Unlock Login Keyring$"


class Case(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zz-keyring-e2e-")
        cls.root = Path(cls.tmp.name)
        cls.desk = PrivateDesktop(cls.root).__enter__()
        cls.standin = cls.desk.spawn("standin", [TOOLS["standin"], "--port", "0", "--control"],
                                     stdout=subprocess.PIPE)
        line = cls.standin.stdout.readline().decode()
        cls.url = re.match(r"listening on (\S+)", line).group(1)
        folder = Path(cls.desk.env["XDG_CONFIG_HOME"]) / APP_FOLDER
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "settings.json").write_text(json.dumps({"has_completed_onboarding": True}))

    @classmethod
    def tearDownClass(cls):
        cls.desk.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.program = None
        self.offset = len(self.log_text())
        # A stored session, then the login keyring locked, as after an auto-login.
        self.unlock_if_locked()
        stored = self.desk.run(["secret-tool", "store", "--label=session", "service", APP_FOLDER, "account",
                                "session"], input=json.dumps(SESSION, separators=(",", ":")))
        self.assertEqual(stored.returncode, 0, stored.stderr)
        self.lock()

    def tearDown(self):
        self.desk.screenshot(self.root / f"{self.id().split('.')[-1]}.png")
        if self.program:
            self.desk.stop_process(self.program)
        self.answer_dialog(KEYRING_PASSWORD)

    # ---- the keyring ------------------------------------------------------------------------------
    def secrets(self, method, *args, path="/org/freedesktop/secrets", iface="org.freedesktop.Secret.Service"):
        return self.desk.run(["gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o", path, "-m",
                              f"{iface}.{method}", *args])

    def lock(self):
        r = self.secrets("Lock", "['/org/freedesktop/secrets/collection/login']")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.locked())

    def locked(self):
        r = self.secrets("Get", "org.freedesktop.Secret.Collection", "Locked",
                         path="/org/freedesktop/secrets/collection/login", iface="org.freedesktop.DBus.Properties")
        return "true" in r.stdout

    def dialog(self):
        r = self.desk.run(["xdotool", "search", "--onlyvisible", "--name", DIALOG])
        return r.stdout.split()[0] if r.stdout.split() else None

    def answer_dialog(self, password=None):
        """Types the password and Return into the open dialog, or presses Escape (its Cancel)."""
        w = self.dialog()
        if not w:
            return False
        self.desk.run(["xdotool", "windowactivate", "--sync", w])
        if password:
            self.desk.run(["xdotool", "type", "--delay", "30", password])
            self.desk.run(["xdotool", "key", "Return"])
        else:
            self.desk.run(["xdotool", "key", "Escape"])
        wait_for(lambda: not self.dialog(), 15, "the dialog to close")
        return True

    def unlock_if_locked(self):
        if not self.locked():
            return
        # Another program's read raises the dialog (secret-tool's lookup unlocks); the user answers it.
        p = subprocess.Popen(["secret-tool", "lookup", "service", APP_FOLDER, "account", "session"],
                             env=self.desk.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self.dialog, 20, "the unlock dialog of another program")
        self.answer_dialog(KEYRING_PASSWORD)
        p.wait(20)
        wait_for(lambda: not self.locked(), 10, "the keyring unlocked")

    # ---- the program ------------------------------------------------------------------------------
    def log_text(self):
        logs = Path(self.desk.env["XDG_STATE_HOME"]) / APP_FOLDER / "logs"
        day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        f = logs / f"zeru-zavuz.log.{day}"
        return f.read_text(errors="replace")[getattr(self, "offset", 0):] if f.exists() else ""

    def wait_log(self, pattern, timeout=30):
        return wait_for(lambda: re.search(pattern, self.log_text()), timeout, f"log line {pattern!r}")

    def start(self, *args):
        self.program = self.desk.spawn("program", [TOOLS["program"], *args],
                                       env_extra={"ZERU_ZAVUZ_SERVICE_URL": self.url, "ZERU_ZAVUZ_LOG": "debug"})

    def signed_in_events(self):
        return [line for line in self.log_text().splitlines()
                if re.search(r'event delivered: auth:state \{"state":"signed_in".*window="main"', line)]

    def assert_started_signed_out_with_the_dialog_up(self):
        # The start completes while the dialog waits: no wait on the keyring.
        wait_for(self.dialog, 30, "the unlock dialog")
        self.wait_log(r"app ready", 15)
        self.assertIsNotNone(self.dialog(), "ready while the unlock dialog still waits for the user")
        log = self.log_text()
        self.assertIn("global hotkey registered", log)
        self.assertIn(" WARN app_lib: session keyring load failed: failed to read session token: "
                      "the keyring is locked", log)
        self.assertNotIn("no persisted session", log)
        self.assertNotIn(TOKEN, log)
        self.assertTrue(self.locked())
        # The pages subscribe to the events once they have loaded; meanwhile no session is announced.
        time.sleep(3)
        self.assertEqual(self.signed_in_events(), [])

    # ---- cases ------------------------------------------------------------------------------------
    def test_1_unlocked_through_the_dialog_at_the_start(self):
        self.start("--autostart")
        self.assert_started_signed_out_with_the_dialog_up()
        self.assertTrue(self.answer_dialog(KEYRING_PASSWORD))
        self.wait_log(r" INFO app_lib: session token loaded from keyring")
        wait_for(self.signed_in_events, 15, "auth:state signed_in at the main page")
        self.assertIn('"email":"k@example.org"', self.signed_in_events()[0])

    def test_2_cancelled_then_unlocked_elsewhere_loads_when_the_window_is_shown(self):
        self.start("--autostart")
        self.assert_started_signed_out_with_the_dialog_up()
        self.assertTrue(self.answer_dialog(None))  # Cancel
        time.sleep(1)
        self.assertEqual(self.signed_in_events(), [])
        found = self.desk.run(["secret-tool", "search", "--all", "service", APP_FOLDER, "account", "session"])
        self.assertIn("attribute.account = session", found.stdout + found.stderr, "the stored entry is kept")
        self.unlock_if_locked()
        self.assertEqual(self.signed_in_events(), [], "nothing reads the keyring until it is needed")
        second = self.desk.spawn("second", [TOOLS["program"]], env_extra={"ZERU_ZAVUZ_SERVICE_URL": self.url})
        self.assertEqual(second.wait(20), 0)
        wait_for(self.signed_in_events, 15, "auth:state signed_in once the window is shown")
        self.assertIn(" INFO app_lib: session token loaded from keyring", self.log_text())


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "standin"):
        ap.add_argument("--" + name, required=True)
    args, rest = ap.parse_known_args()
    TOOLS.update(program=args.program, standin=args.standin)
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
