#!/usr/bin/env python3
"""The whole dictation, end to end, in a private desktop: sign in through the page, hold the hotkey while a
phrase plays into the virtual microphone, release it, and check everything the dictation leaves behind
(the WAV the service received, the text in the focused window, the clipboard, the history row, the log and
the order of the events the page received). Variants: toggle mode, Escape, a second dictation while the
first is still being transcribed, a service failure, and failures while the main window is hidden, which a
stand-in notification service on the desktop's bus records.

Run by ctest (label e2e) with the paths of the built programs:
    dictation_e2e.py --program P --standin S --xkeys K --paste-target T --notifications N [unittest args]

The hold-mode case logs two latencies: the key release to the first bytes of the request at the stand-in,
and the answer's last byte leaving the stand-in to the text appearing in the paste target. `--repeat 5` runs
only that case, with five dictations in a row, and prints the medians (timings are logged, never asserted).
"""

import argparse
import datetime
import json
import math
import os
import re
import signal
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import PrivateDesktop, wait_for  # noqa: E402

TOOLS = {}
APP_FOLDER = "ai.razived.zeru-zavuz"
OTP = "246810"
TRANSCRIPT = "hello from the stand-in"
EMAIL = "e2e@example.org"
PHRASE = "hello world this is a dictation test"
ARTIFACTS = None  # folder for screenshots and logs kept after the run
TIMINGS = {"stop_to_request_ms": [], "answer_to_text_ms": []}
REPEAT = 1  # dictations in the hold-mode case


def monotonic_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


class StandIn:
    """The service stand-in as a process, scripted over its control API."""

    def __init__(self, desk, extra_args=()):
        self.desk = desk
        self.proc = desk.spawn("standin", [TOOLS["standin"], "--port", "0", "--control", "--code", OTP,
                                           "--transcript", TRANSCRIPT, *extra_args], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        m = re.match(r"listening on (\S+)", line)
        if not m:
            raise RuntimeError(f"stand-in did not start: {line!r}")
        self.url = m.group(1)

    def _call(self, method, path, body=None):
        req = urllib.request.Request(self.url + path, data=body, method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.read()

    def script(self, **reply):
        self._call("POST", "/__standin/script", json.dumps(reply).encode())

    def requests(self, path=""):
        return json.loads(self._call("GET", "/__standin/requests?path=" + path))

    def body(self, path, index):
        return self._call("GET", f"/__standin/body?path={path}&index={index}")

    def clear(self):
        self._call("POST", "/__standin/clear")


class Program:
    """The real program, with the desktop's folders and the stand-in's address."""

    def __init__(self, desk, standin, settings=None, args=()):
        self.desk = desk
        folder = Path(desk.env["XDG_CONFIG_HOME"]) / APP_FOLDER
        folder.mkdir(parents=True, exist_ok=True)
        base = {"has_completed_onboarding": True}
        base.update(settings or {})
        (folder / "settings.json").write_text(json.dumps(base, indent=2))
        self.started_ns = monotonic_ns()
        self.offset = 0
        self.offset = len(self.log_text())  # every run appends to the same day's file
        self.proc = desk.spawn("program", [TOOLS["program"], *args],
                               env_extra={"ZERU_ZAVUZ_SERVICE_URL": standin.url, "ZERU_ZAVUZ_LOG": "debug"})

    def log_text(self):
        logs = Path(self.desk.env["XDG_STATE_HOME"]) / APP_FOLDER / "logs"
        day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        f = logs / f"zeru-zavuz.log.{day}"
        return f.read_text(errors="replace")[self.offset:] if f.exists() else ""

    def wait_log(self, pattern, timeout=20):
        return wait_for(lambda: re.search(pattern, self.log_text()), timeout, f"log line {pattern!r}")

    def delivered_events(self, window="main"):
        """(event, payload) pairs in the order one window's page received them, from the shell's DEBUG lines."""
        out = []
        for line in self.log_text().splitlines():
            m = re.search(r"event delivered: (\S+) (\{.*\}) window=\"([^\"]*)\"", line)
            if m and m.group(3) == window:
                out.append((m.group(1), m.group(2)))
        return out

    def stop(self):
        return self.desk.stop_process(self.proc)


class Notifications:
    """The stand-in notification service on the desktop's bus: the Notify calls it got, and the user's click."""

    def __init__(self, desk, root):
        self.desk = desk
        self.log = Path(root) / "notifications.jsonl"
        self.log.write_text("")
        self.proc = desk.spawn("notifications", [TOOLS["notifications"], str(self.log)])
        wait_for(lambda: self.calls("ready"), 10, "the notification service")

    def calls(self, event="notify"):
        lines = [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]
        return [c for c in lines if c["event"] == event]

    def wait_count(self, n, timeout=20):
        return wait_for(lambda: len(self.calls()) >= n and self.calls(), timeout, f"{n} notification(s)")

    def click(self, nid, action="default"):
        r = self.desk.run(["gdbus", "call", "--session", "-d", "org.freedesktop.Notifications",
                           "-o", "/org/freedesktop/Notifications",
                           "-m", "ai.razived.zz.NotificationStandIn.Click", str(nid), action])
        if r.returncode != 0:
            raise RuntimeError(f"click: {r.stderr}")

    def stop(self):
        self.desk.stop_process(self.proc)


class PasteTarget:
    """A text window of our own that records what is pasted into it."""

    def __init__(self, desk, root):
        self.desk = desk
        self.out = Path(root) / "paste-target.txt"
        self.proc = desk.spawn("paste-target", [TOOLS["paste_target"], str(self.out), "e2e paste target"])
        wait_for(lambda: self.window_id(), 10, "the paste target's window")

    def window_id(self):
        r = self.desk.run(["xdotool", "search", "--name", "^e2e paste target$"])
        ids = r.stdout.split()
        return ids[0] if ids else None

    def focus(self):
        # One search can come back empty while another window comes or goes: wait for an answer.
        wid = wait_for(self.window_id, 10, "the paste target's window")
        self.desk.run(["xdotool", "windowactivate", "--sync", wid])
        wait_for(lambda: self.desk.run(["xdotool", "getactivewindow"]).stdout.strip() == str(int(wid)), 5,
                 "the paste target to have the focus")

    def text(self):
        return self.out.read_text() if self.out.exists() else ""

    def clear(self):
        self.out.write_text("")


def xkeys(desk, *args):
    r = desk.run([TOOLS["xkeys"], *args])
    if r.returncode != 0:
        raise RuntimeError(f"xkeys {args}: {r.stderr}")
    return r.stdout


def release_and_stamp(desk, key):
    """Releases `key` and returns the monotonic time (ns) at which the X server had the release."""
    return int(xkeys(desk, "up", key, "stamp").split()[-1])


def set_clipboard(desk, text):
    p = desk.spawn("xclip", ["xclip", "-selection", "clipboard", "-i", "-loops", "0"], stdin=subprocess.PIPE)
    p.stdin.write(text.encode())
    p.stdin.close()
    wait_for(lambda: get_clipboard(desk) == text, 5, "the clipboard to be set")


def get_clipboard(desk):
    r = desk.run(["xclip", "-selection", "clipboard", "-o"], timeout=5)
    return r.stdout if r.returncode == 0 else None


def stamp_of(log, pattern):
    """The time of the first log line matching `pattern`."""
    for line in log.splitlines():
        if re.search(pattern, line):
            return datetime.datetime.strptime(line.split()[0], "%Y-%m-%dT%H:%M:%S.%fZ")
    raise AssertionError(f"no log line {pattern!r}")


def wav_facts(data):
    """rate, channels, bits, seconds and the loudness figure the program evens out (speech RMS)."""
    import io
    with wave.open(io.BytesIO(data)) as w:
        rate, ch, width, frames = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
        pcm = w.readframes(frames)
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm[: len(pcm) // 2 * 2])
    levels = []
    for i in range(0, len(samples), 1600):
        win = samples[i:i + 1600]
        levels.append(math.sqrt(sum(s * s for s in win) / max(len(win), 1)))
    levels.sort(reverse=True)
    k = max(len(levels) // 3, 2)
    speech = sum(levels[1:k + 1]) / k if len(levels) >= 3 else 0.0
    return {"rate": rate, "channels": ch, "bits": width * 8, "seconds": frames / rate, "speech_rms": speech}


def make_phrase(root, text, volume=0.35):
    raw, out = Path(root) / "phrase-raw.wav", Path(root) / "phrase.wav"
    subprocess.run(["espeak-ng", "-v", "en-us+klatt6", "-s", "150", "-w", str(raw), text], check=True)
    # Quieter than espeak speaks, so the program's loudness step has something to even out.
    subprocess.run(["sox", str(raw), "-r", "48000", "-c", "2", str(out), "vol", str(volume), "pad", "0.2", "0.2"],
                   check=True)
    with wave.open(str(out)) as w:
        return out, w.getnframes() / w.getframerate()


class Dictation(unittest.TestCase):
    """One private desktop for all cases; the program is started afresh for each one."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zz-e2e-")
        cls.root = Path(cls.tmp.name)
        cls.desk = PrivateDesktop(cls.root).__enter__()
        cls.phrase, cls.phrase_seconds = make_phrase(cls.root, PHRASE)
        cls.standin = StandIn(cls.desk)
        cls.target = PasteTarget(cls.desk, cls.root)
        cls.signed_in = False
        cls.program = None

    @classmethod
    def tearDownClass(cls):
        if cls.program:
            cls.program.stop()
        cls.desk.stop()
        if ARTIFACTS:
            for f in cls.root.glob("*.png"):
                (Path(ARTIFACTS) / f.name).write_bytes(f.read_bytes())
        cls.tmp.cleanup()

    def setUp(self):
        self.standin.clear()
        if self.signed_in:
            # The stand-in forgets issued tokens on clear; the stored session must stay valid.
            self.standin._call("POST", "/__standin/token", self.token.encode())
        self.target.clear()

    def tearDown(self):
        if self.program:
            self.desk.screenshot(self.root / f"{self.id().split('.')[-1]}.png")
            if ARTIFACTS:
                (Path(ARTIFACTS) / f"{self.id().split('.')[-1]}.log").write_text(self.program.log_text())
            self.program.stop()
            type(self).program = None

    # ---- steps ----------------------------------------------------------------------------------------
    def start_program(self, settings=None, args=()):
        type(self).program = Program(self.desk, self.standin, settings, args)
        self.program.wait_log(r"app ready", 30)
        # The pages subscribe to the events once they have loaded; events sent before that reach nobody.
        time.sleep(3)
        return self.program

    def sign_in_through_the_page(self):
        """The sign-in page takes the focus on each step: type the address, Enter, the code, Enter."""
        p = self.program
        wait_for(lambda: self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "zeru"]).stdout.strip(),
                 20, "the main window")
        time.sleep(1.5)  # the page's first paint and the e-mail field's focus
        xkeys(self.desk, "type", EMAIL)
        xkeys(self.desk, "tap", "Return")
        wait_for(lambda: self.standin.requests("/api/auth/email-otp/send-verification-otp"), 10, "the send-code")
        time.sleep(0.5)
        xkeys(self.desk, "type", OTP)
        xkeys(self.desk, "tap", "Return")
        wait_for(lambda: self.standin.requests("/api/auth/sign-in/email-otp"), 10, "the sign-in")
        p.wait_log(r'auth:state', 10)
        stored = wait_for(lambda: self.desk.run(["secret-tool", "lookup", "service", APP_FOLDER, "account",
                                                  "session"]).stdout, 10, "the session in the credential store")
        type(self).token = json.loads(stored)["token"]
        type(self).signed_in = True

    def hold_hotkey_while_speaking(self, key="Caps_Lock"):
        self.target.focus()
        xkeys(self.desk, "down", key)
        time.sleep(0.45)  # past the 300 ms hold, so the recording runs before the phrase starts
        self.desk.play(self.phrase)
        return release_and_stamp(self.desk, key)

    def wait_for_text(self, text, timeout=15):
        """Waits for `text` in the paste target; returns the monotonic time (ns) it was first seen."""
        wait_for(lambda: text in self.target.text(), timeout, f"{text!r} in the paste target", interval=0.001)
        return monotonic_ns()

    # ---- cases ------------------------------------------------------------------------------------------
    def test_1_hold_mode_dictation(self):
        set_clipboard(self.desk, "what the user had copied")
        self.start_program()
        self.sign_in_through_the_page()
        for run in range(REPEAT):
            if run:
                wait_for(lambda: get_clipboard(self.desk) == "what the user had copied", 5, "the clipboard restored")
                self.setUp()
                time.sleep(0.5)
            release_ns = self.hold_hotkey_while_speaking()
            seen_ns = self.wait_for_text(TRANSCRIPT)
            reqs = self.standin.requests("/api/transcribe")
            self.assertEqual(len(reqs), 1, "one transcription request")
            stop_ms = (reqs[0]["head_ns"] - release_ns) / 1e6
            answer_ms = (seen_ns - reqs[0]["answered_ns"]) / 1e6
            TIMINGS["stop_to_request_ms"].append(stop_ms)
            TIMINGS["answer_to_text_ms"].append(answer_ms)
            print(f"dictation {run + 1}: key release -> request's first bytes {stop_ms:.1f} ms, "
                  f"answer's last byte -> text in the target {answer_ms:.1f} ms "
                  f"(phrase {self.phrase_seconds:.2f} s)", flush=True)

        facts = wav_facts(self.standin.body("/api/transcribe", 0))
        self.assertEqual((facts["rate"], facts["channels"], facts["bits"]), (16000, 1, 16))
        self.assertGreater(facts["seconds"], self.phrase_seconds)
        self.assertLess(facts["seconds"], self.phrase_seconds + 1.5)
        self.assertAlmostEqual(facts["speech_rms"], 5190, delta=5190 * 0.08, msg="the audio was evened out")

        wait_for(lambda: get_clipboard(self.desk) == "what the user had copied", 5, "the clipboard restored")
        db = Path(self.desk.env["XDG_CONFIG_HOME"]) / APP_FOLDER / "history.db"
        # The row is stored right after the paste thread ends, just before the result event.
        rows = wait_for(lambda: sqlite3.connect(db).execute("SELECT text, duration_ms FROM history").fetchall(),
                        5, "the history row")
        self.assertEqual([r[0] for r in rows][-1:], [TRANSCRIPT])
        self.assertEqual(len(rows), REPEAT)

        log = self.program.log_text()
        self.assertNotIn(self.token, log, "the session token never reaches the log")
        states = [json.loads(p)["state"] for e, p in self.program.delivered_events() if e == "recording:state"]
        self.assertEqual(states[-3:], ["recording", "recognizing", "done"][-3:])
        kinds = [e for e, _ in self.program.delivered_events()
                 if e in ("recording:state", "transcription:result")]
        self.assertEqual(kinds[-4:], ["recording:state", "recording:state", "transcription:result",
                                      "recording:state"])

    def test_2_toggle_mode(self):
        self.start_program({"recording_mode": "toggle"})
        self.target.focus()
        # Both taps of a double press from one process: two starts of the tool on a busy machine can be
        # more than the double press's 400 ms apart.
        double_press = ["tap", "Caps_Lock", "sleep", "100", "tap", "Caps_Lock"]
        xkeys(self.desk, *double_press)
        self.program.wait_log(r"recording:state.*recording", 5)
        self.desk.play(self.phrase)
        xkeys(self.desk, *double_press)
        self.wait_for_text(TRANSCRIPT)
        self.assertEqual(len(self.standin.requests("/api/transcribe")), 1)

    def test_3_escape_cancels(self):
        self.start_program()
        self.target.focus()
        xkeys(self.desk, "down", "Caps_Lock")
        time.sleep(0.6)
        xkeys(self.desk, "tap", "Escape")
        time.sleep(0.3)
        xkeys(self.desk, "up", "Caps_Lock")
        time.sleep(1.5)
        self.assertEqual(self.standin.requests("/api/transcribe"), [], "a cancelled recording sends nothing")
        states = [json.loads(p)["state"] for e, p in self.program.delivered_events() if e == "recording:state"]
        self.assertEqual(states[-2:], ["recording", "idle"])
        self.assertEqual(self.target.text(), "")

    def test_4_second_dictation_while_the_first_is_transcribed(self):
        set_clipboard(self.desk, "copied before both")
        self.start_program()
        self.standin.script(path="/api/transcribe", body=json.dumps(self._result("first words")), delay_ms=2500)
        self.standin.script(path="/api/transcribe", body=json.dumps(self._result("second words")))
        self.hold_hotkey_while_speaking()
        self.program.wait_log(r"recording:state.*recognizing", 5)
        self.hold_hotkey_while_speaking()
        wait_for(lambda: "first words" in self.target.text() and "second words" in self.target.text(), 20,
                 "both texts pasted")
        text = self.target.text()
        self.assertLess(text.index("first words"), text.index("second words"), "pasted in order")
        wait_for(lambda: get_clipboard(self.desk) == "copied before both", 5, "the clipboard restored once")

    def test_5_service_failure_reaches_the_banner(self):
        self.start_program()
        self.standin.script(path="/api/transcribe", status=429,
                            body=json.dumps({"request_id": None, "error": "rate_limited",
                                             "message": "Slow down", "retry_after_seconds": 30}))
        self.hold_hotkey_while_speaking()
        self.program.wait_log(r"event delivered: transcription:error .*rate_limited", 15)
        self.desk.run(["xdotool", "search", "--class", "zeru", "windowactivate"])
        time.sleep(0.5)
        self.assertEqual(self.target.text(), "")

    def shown_windows(self):
        """The program's windows on screen (the pill is hidden between dictations). A window that goes away
        while xdotool walks the tree can make one search come back empty: callers wait for an answer."""
        return self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "zeru"]).stdout.split()

    def main_window_shown(self):
        return bool(self.shown_windows())

    def test_6_failures_while_the_window_is_hidden_raise_notifications(self):
        """Started at login (hidden): a refused start, refused and failed dictations and a withheld paste reach
        the desktop's notification service with the banner's sentence, one notification replacing the last; a
        click shows the main window, and while it is shown the banner alone tells the user."""
        notes = Notifications(self.desk, self.root)
        self.addCleanup(notes.stop)
        lookup = ["secret-tool", "lookup", "service", APP_FOLDER, "account", "session"]
        session = self.desk.run(lookup).stdout
        self.assertTrue(session, "signed in by the first case")

        # Signed out: the hotkey's start is refused for want of a session.
        self.desk.run(["secret-tool", "clear", "service", APP_FOLDER, "account", "session"])
        self.start_program(args=["--autostart"])
        self.assertFalse(self.main_window_shown())
        self.target.focus()
        xkeys(self.desk, "down", "Caps_Lock", "sleep", "600", "up", "Caps_Lock")
        [refused] = notes.wait_count(1)
        self.assertEqual(refused["body"], "Your session expired. Please sign in again.")
        self.assertEqual((refused["app_name"], refused["summary"]), ("Zeru Zavuz", "Zeru Zavuz"))
        self.assertEqual(refused["actions"][0], "default")
        self.assertEqual(refused["hints"]["image-data"]["width"], 64)
        self.assertEqual(self.standin.requests("/api/transcribe"), [])
        self.program.stop()
        type(self).program = None
        store = self.desk.spawn("secret-tool", ["secret-tool", "store", "--label=Zeru Zavuz session", "service",
                                                APP_FOLDER, "account", "session"], stdin=subprocess.PIPE)
        store.stdin.write(session.encode())
        store.stdin.close()
        self.assertEqual(store.wait(10), 0)

        # Signed in, hidden: a 402 raises the payment sentence; a 429 replaces it.
        self.start_program(args=["--autostart"])
        self.standin.script(path="/api/transcribe", status=402,
                            body=json.dumps({"request_id": None, "error": "payment_required",
                                             "message": "Free quota used up", "retry_after_seconds": None}))
        self.hold_hotkey_while_speaking()
        payment = notes.wait_count(2)[1]
        self.assertEqual(payment["body"], "Free quota exhausted. Upgrade to keep transcribing.")
        self.assertEqual(payment["replaces_id"], 0, "a new run starts a notification of its own")
        self.standin.script(path="/api/transcribe", status=429,
                            body=json.dumps({"request_id": None, "error": "rate_limited",
                                             "message": "Slow down", "retry_after_seconds": 30}))
        self.hold_hotkey_while_speaking()
        limited = notes.wait_count(3)[2]
        self.assertEqual(limited["body"], "Too many requests. Try again in 30s.")
        self.assertEqual((limited["replaces_id"], limited["id"]), (payment["id"], payment["id"]))
        self.assertEqual(self.target.text(), "")

        # A click on it shows the main window; while it is shown the banner tells the user, nothing else does.
        notes.click(limited["id"])
        wait_for(self.main_window_shown, 10, "the main window shown by the click")
        self.standin.script(path="/api/transcribe", status=402,
                            body=json.dumps({"request_id": None, "error": "payment_required", "message": "x"}))
        self.hold_hotkey_while_speaking()
        self.program.wait_log(r"desktop notification skipped \(main window shown\): Free quota exhausted", 20)
        self.assertEqual(len(notes.calls()), 3)

        # Minimised, a dictation whose paste is withheld (a screen locker holds the keyboard) is told too.
        wid = wait_for(self.shown_windows, 10, "the main window's id")[0]
        self.desk.run(["xdotool", "windowminimize", "--sync", wid])
        wait_for(lambda: not self.main_window_shown(), 10, "the main window minimised")
        self.standin.script(path="/api/transcribe", body=json.dumps(self._result("kept in history")), delay_ms=2500)
        self.hold_hotkey_while_speaking()
        locker = self.desk.spawn("locker", [TOOLS["xkeys"], "grab", "6000"])
        self.addCleanup(self.desk.stop_process, locker)
        withheld = notes.wait_count(4)[3]
        self.assertEqual(withheld["body"],
                         "Not pasted: another application held the keyboard. The text is in History.")
        self.assertEqual(withheld["replaces_id"], limited["id"])
        self.assertEqual(self.target.text(), "")

    def test_7_own_main_window_focused(self):
        """Dictating while the program's own main view has the focus: nothing there takes the paste, so the stop
        does not wait for a fetch of the pasted text that never comes (it would hold the stop past 2 s)."""
        set_clipboard(self.desk, "copied before the dictation")
        self.start_program()
        main = wait_for(self.shown_windows, 20, "the main window")[0]
        self.desk.run(["xdotool", "windowactivate", "--sync", main])
        wait_for(lambda: self.desk.run(["xdotool", "getactivewindow"]).stdout.strip() == main, 5,
                 "the main window to have the focus")
        xkeys(self.desk, "down", "Caps_Lock")
        time.sleep(0.45)
        self.desk.play(self.phrase)
        xkeys(self.desk, "up", "Caps_Lock")
        self.program.wait_log(r"transcription complete", 15)
        log = self.program.log_text()
        stopped = stamp_of(log, r"recording stopped, awaiting transcribe response")
        done = stamp_of(log, r"transcription complete")
        stop_s = (done - stopped).total_seconds()
        print(f"main window focused: stop to delivered {stop_s * 1000:.0f} ms", flush=True)
        # About 0.35 s; waiting for the fetch made it 2.35 s. The bound is generous for a loaded machine.
        self.assertLess(stop_s, 1.5)
        self.assertTrue("focus in our own window without a text field" in log, "the paste's DEBUG line")
        wait_for(lambda: get_clipboard(self.desk) == "copied before the dictation", 5, "the clipboard restored")
        self.assertEqual(self.target.text(), "", "the paste target never had the focus")

    def test_8_term_during_a_recording_drops_it(self):
        """TERM while a recording runs ends the program as the tray's Quit does: one INFO line, the recording
        dropped (nothing sent, no history row), and an exit of its own with code 143."""
        self.start_program()
        db = Path(self.desk.env["XDG_CONFIG_HOME"]) / APP_FOLDER / "history.db"
        rows_before = sqlite3.connect(db).execute("SELECT COUNT(*) FROM history").fetchone()[0]
        self.target.focus()
        xkeys(self.desk, "down", "Caps_Lock")
        try:
            self.program.wait_log(r"recording:state.*recording", 10)
            self.program.proc.send_signal(signal.SIGTERM)
            code = self.program.proc.wait(15)
        finally:
            xkeys(self.desk, "up", "Caps_Lock")
        self.assertEqual(code, 143, "an exit of its own (a death by the signal reads -15)")
        log = self.program.log_text()
        self.assertEqual(log.count(" INFO app_lib: received SIGTERM \u2014 quitting"), 1, log)
        time.sleep(1)  # a request the recording's end would have sent
        self.assertEqual(self.standin.requests("/api/transcribe"), [], "a dropped recording sends nothing")
        self.assertEqual(sqlite3.connect(db).execute("SELECT COUNT(*) FROM history").fetchone()[0], rows_before)
        self.assertEqual(self.target.text(), "")

    @staticmethod
    def _result(text):
        return {"request_id": "r", "text": text, "duration_ms": 2000, "billed_seconds": 2,
                "quota": {"plan": "free", "minutes_used": 1, "minutes_quota": 30,
                          "period_resets_at": "2030-01-01T00:00:00Z"}}


def main():
    global ARTIFACTS, REPEAT
    ap = argparse.ArgumentParser()
    for name in ("program", "standin", "xkeys", "paste-target", "notifications"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--artifacts")
    ap.add_argument("--repeat", type=int, default=1, help="dictations in the hold-mode case (runs only it)")
    args, rest = ap.parse_known_args()
    REPEAT = max(args.repeat, 1)
    if REPEAT > 1 and not [a for a in rest if not a.startswith("-")]:
        rest = [*rest, "Dictation.test_1_hold_mode_dictation"]
    TOOLS.update(program=args.program, standin=args.standin, xkeys=args.xkeys, paste_target=args.paste_target,
                 notifications=args.notifications)
    ARTIFACTS = args.artifacts
    if ARTIFACTS:
        Path(ARTIFACTS).mkdir(parents=True, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    for k, v in TIMINGS.items():
        if v:
            print(f"timing {k}: median {statistics.median(v):.1f} ms over {len(v)} "
                  f"(min {min(v):.1f}, max {max(v):.1f}; load average {os.getloadavg()[0]:.1f})")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
