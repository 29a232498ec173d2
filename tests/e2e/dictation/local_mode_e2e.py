#!/usr/bin/env python3
"""`scripts/run`'s local mode, end to end, in a private desktop: the script starts the service stand-in in
its local mode and the program pointed at it; the test signs in through the page with the one-time code the
stand-in prints on the script's terminal, holds the hotkey while espeak-ng speaks into the virtual
microphone, and checks that the words pocketsphinx recognised are pasted into the focused window and kept in
history. A screenshot of the main window shows them in the Scratchpad. With --idle-seconds N (by hand; ctest
skips it, the benchmarks measure idle cost) it then hides the window and logs the program's idle CPU use over N
seconds. Ending the script ends the program and the stand-in, and nothing outlives it.

Run by ctest (label e2e):
    local_mode_e2e.py --run scripts/run --program P --standin S --xkeys K --paste-target T
                      [--artifacts DIR] [--idle-seconds N]
"""

import argparse
import json
import os
import re
import signal
import sqlite3
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import dictation_e2e as e2e  # noqa: E402
from desktop import PrivateDesktop, wait_for  # noqa: E402

ARGS = None
EMAIL = "someone@example.org"
# Words pocketsphinx's US English model gets from espeak-ng's voice (a real recogniser: compared loosely).
PHRASE = "one two three four five six seven"


def words(text):
    return re.findall(r"[a-z']+", text.lower())


def descendants(pid):
    """Every process below `pid`, from the kernel's child lists."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for task in Path(f"/proc/{p}/task").glob("*"):
            try:
                kids = [int(k) for k in (task / "children").read_text().split()]
            except OSError:
                continue
            out += kids
            todo += kids
    return out


def alive(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def cpu_ticks(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


class LocalMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zz-e2e-local-")
        cls.root = Path(cls.tmp.name)
        cls.desk = PrivateDesktop(cls.root).__enter__()
        # At full level the program has nothing to even out, so no peak is clipped on the way.
        cls.phrase, _ = e2e.make_phrase(cls.root, PHRASE, volume=1.0)
        cls.target = e2e.PasteTarget(cls.desk, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.desk.stop()
        cls.tmp.cleanup()

    def output(self):
        f = self.root / "run.log"
        return f.read_text(errors="replace") if f.exists() else ""

    def program_log(self):
        logs = Path(self.desk.env["XDG_STATE_HOME"]) / e2e.APP_FOLDER / "logs"
        return "".join(f.read_text(errors="replace") for f in sorted(logs.glob("zeru-zavuz.log.*")))

    def test_run_script_local_mode(self):
        config = Path(self.desk.env["XDG_CONFIG_HOME"]) / e2e.APP_FOLDER
        config.mkdir(parents=True, exist_ok=True)
        (config / "settings.json").write_text(json.dumps({"has_completed_onboarding": True}))
        env = {"ZZ_RUN_PROGRAM": ARGS.program, "ZZ_RUN_STANDIN": ARGS.standin, "ZERU_ZAVUZ_LOG": "debug"}
        self.assertNotIn("ZERU_ZAVUZ_SERVICE_URL", self.desk.env)
        run = self.desk.spawn("run", ["bash", ARGS.run], env_extra=env)
        try:
            self.drive(run)
        finally:
            self.desk.stop_process(run)
            (Path(ARGS.artifacts) / "local_mode_run.log").write_text(self.output())
            (Path(ARGS.artifacts) / "local_mode_program.log").write_text(self.program_log())

    def drive(self, run):
        url = wait_for(lambda: re.search(r"Local mode: the service stand-in runs at (\S+)\.", self.output()),
                       20, "the stand-in's address on the script's output").group(1)
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+$")
        wait_for(lambda: "app ready" in self.program_log(), 30, "the program to be ready")
        kids = descendants(run.pid)
        program = next(p for p in kids if comm(p) == "zeru-zavuz")
        standin = next(p for p in kids if comm(p) == "service-standin")
        self.assertIn(f"ZERU_ZAVUZ_SERVICE_URL={url}".encode(),
                      Path(f"/proc/{program}/environ").read_bytes().split(b"\0"))
        time.sleep(3)  # the page's first paint and the e-mail field's focus

        # Sign in through the page with the code the stand-in printed on the script's terminal.
        wait_for(lambda: self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "zeru"]).stdout.strip(),
                 20, "the main window")
        e2e.xkeys(self.desk, "type", EMAIL)
        e2e.xkeys(self.desk, "tap", "Return")
        code = wait_for(lambda: re.search(rf"one-time code for {re.escape(EMAIL)}: (\d{{6}})", self.output()),
                        15, "the one-time code on the script's output").group(1)
        time.sleep(0.5)
        e2e.xkeys(self.desk, "type", code)
        e2e.xkeys(self.desk, "tap", "Return")
        stored = wait_for(lambda: self.desk.run(["secret-tool", "lookup", "service", e2e.APP_FOLDER, "account",
                                                  "session"]).stdout, 15, "the session in the credential store")
        self.assertEqual(json.loads(stored)["user"]["email"], EMAIL)
        time.sleep(1)

        # Hold Caps Lock in the paste target while the phrase plays into the virtual microphone.
        self.target.clear()
        self.target.focus()
        e2e.xkeys(self.desk, "down", "Caps_Lock")
        time.sleep(0.45)
        self.desk.play(self.phrase)
        e2e.xkeys(self.desk, "up", "Caps_Lock")
        text = wait_for(lambda: self.target.text().strip(), 30, "recognised words in the paste target")
        heard = set(words(text))
        said = words(PHRASE)
        hits = [w for w in said if w in heard]
        print(f"said {PHRASE!r}, recognised {text!r} ({len(hits)} of {len(said)} words)", flush=True)
        self.assertGreaterEqual(len(hits), len(said) // 2 + 1, f"most words recognised: {text!r}")
        db = Path(self.desk.env["XDG_CONFIG_HOME"]) / e2e.APP_FOLDER / "history.db"
        rows = wait_for(lambda: sqlite3.connect(db).execute("SELECT text FROM history").fetchall(), 5,
                        "the history row")
        self.assertEqual([r[0] for r in rows], [text])

        # The main window with the dictation in its Scratchpad.
        self.desk.run(["xdotool", "search", "--class", "zeru", "windowactivate"])
        time.sleep(1.5)
        shot = Path(ARGS.artifacts) / "local_mode_scratchpad.png"
        self.desk.screenshot(shot)
        self.assertTrue(shot.exists())

        if ARGS.idle_seconds > 0:
            self.measure_idle_cpu(program)

        # Control+C on the script's terminal (SIGINT to its whole process group) ends the program as Quit does,
        # then the stand-in and the script's own helpers; the script ends with 130 and nothing outlives it.
        everything = descendants(run.pid)
        self.assertTrue([p for p in everything if comm(p).startswith("WebKit")], "the program's web processes")
        os.killpg(run.pid, signal.SIGINT)
        self.assertEqual(run.wait(20), 130)
        gone = wait_for(lambda: not [p for p in everything if alive(p)], 5, "every process of the script to end")
        self.assertTrue(gone)
        self.assertFalse(alive(program) or alive(standin))
        self.assertEqual(self.program_log().count(" INFO app_lib: received SIGTERM \u2014 quitting"), 1)

    def measure_idle_cpu(self, program):
        """CPU of the program with its window hidden, from utime + stime over a quiet period (logged only)."""
        ids = self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "zeru"]).stdout.split()
        for wid in ids:
            self.desk.run(["xdotool", "windowclose", wid])  # closing the main window hides it
        wait_for(lambda: not self.desk.run(["xdotool", "search", "--onlyvisible", "--class", "zeru"]).stdout.strip(),
                 10, "the main window hidden")
        time.sleep(5)  # settle
        procs = [program] + [p for p in descendants(program) if comm(p).startswith("WebKit")]
        hz = os.sysconf("SC_CLK_TCK")
        before = {p: cpu_ticks(p) for p in procs}
        t0 = time.monotonic()
        time.sleep(ARGS.idle_seconds)
        seconds = time.monotonic() - t0
        used = {p: (cpu_ticks(p) - before[p]) / hz for p in procs}
        parts = ", ".join(f"{comm(p)} {100 * used[p] / seconds:.2f} %" for p in procs)
        print(f"idle CPU with the window hidden over {seconds:.0f} s: program {100 * used[program] / seconds:.2f} % "
              f"of one core ({parts}; load average {os.getloadavg()[0]:.1f})", flush=True)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for name in ("run", "program", "standin", "xkeys", "paste-target"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--artifacts", default=tempfile.gettempdir())
    ap.add_argument("--idle-seconds", type=float, default=0)
    ARGS, rest = ap.parse_known_args()
    e2e.TOOLS.update(program=ARGS.program, standin=ARGS.standin, xkeys=ARGS.xkeys, paste_target=ARGS.paste_target)
    Path(ARGS.artifacts).mkdir(parents=True, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
