#!/usr/bin/env python3
"""The program with the login keyring locked, in a private desktop whose keyring holds a session. Started at
login (hidden): the start completes while the desktop's unlock dialog waits, the user counts as signed out
until the keyring opens, and the session arrives by itself once it does: through that dialog, or (after a
Cancel) when another program unlocked the keyring and the main window is shown; the page then leaves the
sign-in page for the main view. A sign-in through the page while the keyring is locked raises the dialog
before the code goes for verification: answered, the new session replaces the old one; cancelled, the
sign-in fails, nothing is sent and nothing is stored. A keyring service that is activatable but never
answers holds up no start, and a keyring that stops answering (frozen) ends a sign-in before the code is
sent for verification and a sign-out before the service is asked, each at the keyring's bound.

Run by ctest (label e2e):
    keyring_e2e.py --program P --standin S --xkeys K [--artifacts DIR] [unittest args]
"""

import argparse
import datetime
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import PrivateDesktop, wait_for  # noqa: E402

TOOLS = {}
APP_FOLDER = "ai.razived.zeru-zavuz"
KEYRING_PASSWORD = "e2e-keyring-password"  # the one PrivateDesktop unlocks its keyring with
TOKEN = "zzs_keyring_e2e_token"
SESSION = {"token": TOKEN, "user": {"id": "usr_k", "email": "k@example.org", "name": "Kay"}}
DIALOG = "^Unlock Login Keyring$"
EMAIL = "k@example.org"
SIGN_OUT_BUTTON = (400, 404)  # in the main window, on the account page with the stand-in's free plan
OTP = "246810"


def xkeys(desk, *args):
    r = desk.run([TOOLS["xkeys"], *args])
    if r.returncode != 0:
        raise RuntimeError(f"xkeys {args}: {r.stderr}")


class Case(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zz-keyring-e2e-")
        cls.root = Path(cls.tmp.name)
        cls.desk = PrivateDesktop(cls.root).__enter__()
        # Any token: the keyring's session is one the stand-in never issued, and the main view asks the usage.
        cls.standin = cls.desk.spawn("standin", [TOOLS["standin"], "--port", "0", "--control", "--code", OTP,
                                                 "--accept-any-token"], stdout=subprocess.PIPE)
        line = cls.standin.stdout.readline().decode()
        cls.url = re.match(r"listening on (\S+)", line).group(1)
        folder = Path(cls.desk.env["XDG_CONFIG_HOME"]) / APP_FOLDER
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "settings.json").write_text(json.dumps({"has_completed_onboarding": True}))

    @classmethod
    def tearDownClass(cls):
        cls.desk.stop()
        if TOOLS.get("artifacts"):
            for f in cls.root.glob("*.png"):
                (Path(TOOLS["artifacts"]) / f"keyring-{f.name}").write_bytes(f.read_bytes())
        cls.tmp.cleanup()

    def setUp(self):
        self.program = None
        self.offset = len(self.log_text())
        # Each case counts its own requests (the stand-in serves the whole class).
        urllib.request.urlopen(urllib.request.Request(f"{self.url}/__standin/clear", method="POST"), timeout=10).close()
        self.unlock_if_locked()
        self.desk.run(["secret-tool", "clear", "service", APP_FOLDER, "account", "session"])

    def store_session_and_lock(self):
        """A stored session, then the login keyring locked, as after an auto-login."""
        stored = self.desk.run(["secret-tool", "store", "--label=session", "service", APP_FOLDER, "account",
                                "session"], input=json.dumps(SESSION, separators=(",", ":")))
        self.assertEqual(stored.returncode, 0, stored.stderr)
        self.lock()

    def stored_sessions(self):
        r = self.desk.run(["secret-tool", "search", "--all", "--unlock", "service", APP_FOLDER, "account",
                           "session"])
        return [json.loads(line.split(" = ", 1)[1]) for line in r.stdout.splitlines() if line.startswith("secret = ")]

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
        # Another program's write raises the dialog (secret-tool unlocks the collection); the user answers it.
        other = ["service", "zz-e2e-other-program", "account", "x"]
        p = subprocess.Popen(["secret-tool", "store", "--label=other", *other], env=self.desk.env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(b"other")
        p.stdin.close()
        wait_for(self.dialog, 20, "the unlock dialog of another program")
        self.answer_dialog(KEYRING_PASSWORD)
        p.wait(20)
        wait_for(lambda: not self.locked(), 10, "the keyring unlocked")
        self.desk.run(["secret-tool", "clear", *other])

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

    def standin_requests(self, path):
        with urllib.request.urlopen(f"{self.url}/__standin/requests?path={path}", timeout=10) as r:
            return json.loads(r.read())

    def sign_in_through_the_page(self, verified=True):
        """Address, Enter, code, Enter into the sign-in page of the shown main window; returns at the sign-in
        (with `verified` false, once the code has been typed and sent off)."""
        w = wait_for(lambda: self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "zeru"]).stdout.split(),
                     20, "the main window")[0]
        self.desk.run(["xdotool", "windowactivate", "--sync", w])
        time.sleep(1.5)  # the page's first paint and the e-mail field's focus
        xkeys(self.desk, "type", EMAIL)
        xkeys(self.desk, "tap", "Return")
        wait_for(lambda: self.standin_requests("/api/auth/email-otp/send-verification-otp"), 10, "the send-code")
        time.sleep(0.5)
        xkeys(self.desk, "type", OTP)
        xkeys(self.desk, "tap", "Return")
        if verified:
            wait_for(lambda: self.standin_requests("/api/auth/sign-in/email-otp"), 10, "the sign-in")

    def main_view_shown(self):
        """The main view asks the usage with the session's token as it appears (the sign-in page asks nothing;
        the start's warm-up request carries no token)."""
        return [r for r in self.standin_requests("/api/usage")
                if [TOKEN] == [v[len("Bearer "):] for k, v in r["headers"] if k.lower() == "authorization"]]

    def show_main_window(self):
        second = self.desk.spawn("second", [TOOLS["program"]], env_extra={"ZERU_ZAVUZ_SERVICE_URL": self.url})
        self.assertEqual(second.wait(20), 0)

    def assert_main_view_after_the_late_load(self, name):
        wait_for(self.main_view_shown, 20, "the main view with the loaded session")
        time.sleep(1)
        self.desk.screenshot(self.root / f"{name}.png")
        self.assertEqual(self.standin_requests("/api/auth/sign-out"), [])
        self.assertNotIn('auth:state {"state":"signed_out"}', self.log_text(), "the session stays")

    def signed_in_events(self):
        return [line for line in self.log_text().splitlines()
                if re.search(r'event delivered: auth:state \{("late":true,)?"state":"signed_in".*window="main"', line)]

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

    def keyring_pid(self):
        return next(p.pid for name, p in self.desk.procs if name == "keyring")

    def freeze_keyring(self):
        """SIGSTOP: gnome-keyring keeps its bus name and never answers, as a hung keyring does."""
        os.kill(self.keyring_pid(), signal.SIGSTOP)
        self.addCleanup(self.thaw_keyring)

    def thaw_keyring(self):
        os.kill(self.keyring_pid(), signal.SIGCONT)

    def with_keyring_frozen(self, act, step):
        """Runs `act` (a sign-in or sign-out press) with the keyring frozen, waits well beyond the 5 s bound
        and well within D-Bus's 25 s reply time-out, checks the step asked the keyring, and thaws it."""
        self.freeze_keyring()
        asked = self.keyring_calls()
        act()
        time.sleep(12)
        self.desk.screenshot(self.root / f"frozen-keyring-{step}.png")
        self.assertGreater(self.keyring_calls(), asked, f"the {step} asked the frozen keyring")
        self.thaw_keyring()
        time.sleep(2)

    def watch_keyring_calls(self):
        monitor = self.desk.spawn("keyring-calls", ["dbus-monitor", "--session",
                                                    "type='method_call',destination='org.freedesktop.secrets'"])
        self.addCleanup(self.desk.stop_process, monitor)
        time.sleep(1)  # dbus-monitor has become a monitor

    def keyring_calls(self):
        """The method calls the Secret Service has been sent since watch_keyring_calls."""
        text = (self.root / "keyring-calls.log").read_text(errors="replace")
        return len([line for line in text.splitlines() if line.startswith("method call")])

    def click_in_window(self, x, y):
        w = self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "zeru"]).stdout.split()[0]
        self.desk.run(["xdotool", "mousemove", "--window", w, str(x), str(y), "click", "1"])

    def signed_out_events(self):
        return [line for line in self.log_text().splitlines()
                if re.search(r'event delivered: auth:state \{"state":"signed_out"\}.*window="main"', line)]

    # ---- cases ------------------------------------------------------------------------------------
    def test_1_unlocked_through_the_dialog_at_the_start(self):
        self.store_session_and_lock()
        self.start("--autostart")
        self.assert_started_signed_out_with_the_dialog_up()
        self.assertTrue(self.answer_dialog(KEYRING_PASSWORD))
        self.wait_log(r" INFO app_lib: session token loaded from keyring")
        wait_for(self.signed_in_events, 15, "auth:state signed_in at the main page")
        self.assertIn('"late":true', self.signed_in_events()[0])
        self.assertIn('"email":"k@example.org"', self.signed_in_events()[0])
        # The page was left on the sign-in page by the start: it now shows the main view.
        self.show_main_window()
        self.assert_main_view_after_the_late_load("late-unlock-main-view")

    def test_2_cancelled_then_unlocked_elsewhere_loads_when_the_window_is_shown(self):
        self.store_session_and_lock()
        self.start("--autostart")
        self.assert_started_signed_out_with_the_dialog_up()
        self.assertTrue(self.answer_dialog(None))  # Cancel
        time.sleep(1)
        self.assertEqual(self.signed_in_events(), [])
        found = self.desk.run(["secret-tool", "search", "--all", "service", APP_FOLDER, "account", "session"])
        self.assertIn("attribute.account = session", found.stdout + found.stderr, "the stored entry is kept")
        self.unlock_if_locked()
        self.assertEqual(self.signed_in_events(), [], "nothing reads the keyring until it is needed")
        self.show_main_window()
        wait_for(self.signed_in_events, 15, "auth:state signed_in once the window is shown")
        self.assertIn(" INFO app_lib: session token loaded from keyring", self.log_text())
        self.assert_main_view_after_the_late_load("unlocked-elsewhere-main-view")

    def test_3_a_sign_in_through_the_dialog_replaces_the_locked_session(self):
        self.store_session_and_lock()
        self.start()
        self.assert_started_signed_out_with_the_dialog_up()
        self.assertTrue(self.answer_dialog(None))  # the user closes the start's dialog and signs in instead
        self.sign_in_through_the_page(verified=False)
        wait_for(self.dialog, 20, "the sign-in's unlock dialog")
        self.assertEqual(self.signed_in_events(), [], "the sign-in waits for the keyring")
        self.assertEqual(self.standin_requests("/api/auth/sign-in/email-otp"), [],
                         "the code waits for the keyring before it goes for verification")
        self.assertTrue(self.answer_dialog(KEYRING_PASSWORD))
        wait_for(lambda: self.standin_requests("/api/auth/sign-in/email-otp"), 10, "the sign-in")
        wait_for(self.signed_in_events, 15, "auth:state signed_in after the sign-in")
        sessions = self.stored_sessions()
        self.assertEqual(len(sessions), 1, "one entry: the new session replaced the old one")
        self.assertNotEqual(sessions[0]["token"], TOKEN)
        self.assertEqual(sessions[0]["user"]["email"], EMAIL)

    def test_4_a_cancelled_dialog_ends_the_sign_in_and_stores_nothing(self):
        self.start()
        self.wait_log(r"no persisted session")
        self.lock()  # locked while the program runs (the desktop's "lock keyring", a suspend)
        time.sleep(3)
        self.sign_in_through_the_page(verified=False)
        wait_for(self.dialog, 20, "the sign-in's unlock dialog")
        self.assertTrue(self.answer_dialog(None))
        time.sleep(2)
        self.desk.screenshot(self.root / "sign-in-cancelled.png")
        self.assertEqual(self.signed_in_events(), [])
        self.assertEqual(self.standin_requests("/api/auth/sign-in/email-otp"), [],
                         "no session is opened at the service for a keyring that stayed locked")
        self.assertTrue(self.locked())
        self.unlock_if_locked()
        self.assertEqual(self.stored_sessions(), [])

    def test_5_a_keyring_service_that_never_answers_holds_up_no_start(self):
        """org.freedesktop.secrets activatable on a bus of its own but never taking its name: "app ready"
        comes no later than 1 s after the same start with the working keyring."""
        def banner_to_ready():
            wait_for(lambda: re.search(r"app ready", self.log_text()), 40, "app ready")
            stamps = {}
            for line in self.log_text().splitlines():
                for key, pattern in (("start", "Zeru Zavuz startup"), ("ready", "app ready")):
                    if pattern in line:
                        stamps[key] = datetime.datetime.fromisoformat(line.split(" ", 1)[0].replace("Z", "+00:00"))
            return (stamps["ready"] - stamps["start"]).total_seconds()

        self.start("--autostart")
        working = banner_to_ready()
        self.wait_log(r"no persisted session")
        self.desk.stop_process(self.program)

        services = self.root / "hung-services"
        services.mkdir(exist_ok=True)
        (services / "org.freedesktop.secrets.service").write_text(
            "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 60\n")
        config = self.root / "hung-bus.conf"
        config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={self.root / "run" / "hung-bus"}</listen>
<servicedir>{services}</servicedir><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""")
        self.desk.spawn("hung-bus", ["dbus-daemon", "--nofork", f"--config-file={config}"])
        wait_for(lambda: (self.root / "run" / "hung-bus").exists(), 10, "the bus with the hung keyring")
        self.offset += len(self.log_text())
        self.program = self.desk.spawn("program", [TOOLS["program"], "--autostart"], env_extra={
            "ZERU_ZAVUZ_SERVICE_URL": self.url, "ZERU_ZAVUZ_LOG": "debug",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.root / 'run' / 'hung-bus'}"})
        hung = banner_to_ready()
        print(f"banner to app ready: working keyring {working:.3f} s, hung keyring {hung:.3f} s", file=sys.stderr)
        self.assertLessEqual(hung, working + 1.0)
        self.assertIn("global hotkey registered", self.log_text())
        # The read is cancelled at its bound: the keyring's thread is free again.
        self.wait_log(r" WARN app_lib: session keyring load failed: failed to read session token: "
                      r"the keyring did not answer within 5 s", 20)
        self.assertNotIn("no persisted session", self.log_text())


    def test_6_a_keyring_that_stops_answering_ends_sign_in_and_sign_out_at_the_bound(self):
        """gnome-keyring frozen while the program runs: a sign-in fails at the keyring's 5 s bound before the
        code is sent for verification, so no session is left open at the service, and a sign-out fails the
        same way before the service is asked. Both have ended well within D-Bus's own 25 s: thawed 12 s after
        the press, the keyring's answers to the calls it held change nothing."""
        self.start()
        self.wait_log(r"no persisted session")
        self.watch_keyring_calls()
        self.with_keyring_frozen(lambda: self.sign_in_through_the_page(verified=False), "sign-in")
        self.assertEqual(self.standin_requests("/api/auth/sign-in/email-otp"), [],
                         "the code went for verification with a keyring that could not take the session")
        self.assertEqual(self.signed_in_events(), [])
        self.assertEqual(self.stored_sessions(), [])

        # The code is still in its field: with the keyring answering, the next try signs in.
        xkeys(self.desk, "tap", "Return")
        wait_for(self.signed_in_events, 15, "auth:state signed_in")
        self.assertEqual(len(self.stored_sessions()), 1)
        # The main view's first button (the free plan's Upgrade) leads to the account page.
        wait_for(lambda: self.standin_requests("/api/usage"), 15, "the main view's usage")
        time.sleep(1)
        xkeys(self.desk, "tap", "Tab")
        xkeys(self.desk, "tap", "Return")
        time.sleep(1)
        self.desk.screenshot(self.root / "frozen-keyring-account.png")

        self.with_keyring_frozen(lambda: self.click_in_window(*SIGN_OUT_BUTTON), "sign-out")
        self.assertEqual(self.standin_requests("/api/auth/sign-out"), [],
                         "the service was asked to end a session the keyring could not forget")
        self.assertEqual(self.signed_out_events(), [])
        self.assertEqual(len(self.stored_sessions()), 1, "still signed in")

        # Answering again, the keyring lets the next press sign out.
        self.click_in_window(*SIGN_OUT_BUTTON)
        wait_for(self.signed_out_events, 15, "auth:state signed_out")
        self.assertEqual(len(self.standin_requests("/api/auth/sign-out")), 1)
        self.assertEqual(self.stored_sessions(), [])


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "standin", "xkeys"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--artifacts", help="folder for the screenshots kept after the run")
    args, rest = ap.parse_known_args()
    TOOLS.update(program=args.program, standin=args.standin, xkeys=args.xkeys)
    if args.artifacts:
        TOOLS["artifacts"] = args.artifacts
        Path(args.artifacts).mkdir(parents=True, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
