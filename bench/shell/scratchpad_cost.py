#!/usr/bin/env python3
"""What the Scratchpad's length costs, measured from outside on the real program in idle_memory.py's private test
desktop (Xvfb, openbox, xcompmgr, trayer, PulseAudio with a virtual microphone) against the service stand-in on
127.0.0.1, for one or more builds in the same run. For each build it prints:

  - the web process's CPU time per dictation, with the main window hidden (as a tray tool is used): the median of
    N real dictations (Caps Lock held on the "Xvfb keyboard" while a spoken word plays into the virtual
    microphone) with 25 cards listed, and again with 225, and their ratio. Each dictation's figure runs from just
    before the key goes down until 1 s after its history row is stored (the result, "done" and the Scratchpad's
    storage write have reached the page by then): the sum of every web-process thread's run time
    (/proc/<pid>/task/*/schedstat, nanoseconds). The first dictation after each start (the pill's first show
    starts WebKit's compositor) is left out.
  - the main view's settle time with 200 cards: the main window shown on Settings, its "Back" button clicked
    through XTest, and the time from that click to the last repaint of the window (XDamage on the main window's X
    window, the last damage report before 1.5 s without one), with the time to the first repaint beside it; the
    median of N. React draws the page in one step on a click, so the last repaint comes after the last card
    entered the page and its frame was drawn (the level meter draws its first frame after that): an outside view
    of "the last card in the DOM and two animation frames". The pointer stays where "Back" was, over the status
    line, which has no hover look. Beside it, the web process's CPU time from the click to 1.5 s after
    the last repaint, which a loaded machine disturbs less than the wall time.

The Scratchpad is filled by writing the page's web storage ("voice-assistant-history" in the view's
localstorage file) while the program is stopped, with the stand-in's transcript, so the cards are those real
dictations make. WebKit runs with its default renderer, as users run it.

Usage: bench/shell/scratchpad_cost.py --standin S --xkeys K --build NAME=PROGRAM [--build NAME=PROGRAM ...]
       [--dictations 20] [--settles 9] [--artifacts DIR] [--program-env NAME=VALUE ...]
e.g. --build old=/work/old-build/src/zeru-zavuz --build new=build/src/zeru-zavuz. About 4 minutes a build.
(ctest does not run it; build the targets zeru-zavuz, service-standin and zz-xkey first.)
"""

import argparse
import ctypes
import json
import re
import select
import sqlite3
import statistics
import sys
import time
import types
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import idle_memory as im  # noqa: E402

e2e = im.e2e
wait_for = im.wait_for
HISTORY_KEY = "voice-assistant-history"


def load():
    return im.load()


def run_time_ns(pid):
    """Run time of every live thread of the process, in nanoseconds."""
    total = 0
    for t in Path(f"/proc/{pid}/task").glob("*"):
        try:
            total += int((t / "schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


# ---- X: a click through XTest and the window's repaints through XDamage ------------------------------------
class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class Repaints:
    """Damage reports of one X window, each stamped with the monotonic time it was read."""

    def __init__(self, display, window):
        self.x = ctypes.CDLL("libX11.so.6")
        self.damage = ctypes.CDLL("libXdamage.so.1")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for f in ("XPending", "XConnectionNumber", "XFlush"):
            getattr(self.x, f).argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int)]
        self.damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.damage.XDamageCreate.restype = ctypes.c_ulong
        self.xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_ulong]
        self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        base, err = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(err)):
            raise RuntimeError("no XDamage extension")
        self.notify = base.value  # XDamageNotify is the extension's first event
        self.damage.XDamageCreate(self.dpy, window, 0)  # XDamageReportRawRectangles: one report per repaint
        self.x.XFlush(self.dpy)
        self.fd = self.x.XConnectionNumber(self.dpy)

    def drain(self, quiet=0.0):
        """Reads reports until none came for `quiet` seconds; returns (time, width, height) of each."""
        times = []
        ev = XEvent()
        while True:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(ev))
                if ev.type == self.notify:
                    d = ctypes.cast(ctypes.byref(ev), ctypes.POINTER(DamageNotify)).contents
                    times.append((time.monotonic(), d.width, d.height))
            if not select.select([self.fd], [], [], quiet)[0] and not self.x.XPending(self.dpy):
                return times

    def click(self):
        """Clicks where the pointer is; returns the time the click was sent."""
        self.drain()
        self.xtest.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.x.XFlush(self.dpy)
        time.sleep(0.03)
        self.drain()
        self.xtest.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x.XFlush(self.dpy)
        return time.monotonic()

    def close(self):
        self.x.XCloseDisplay(self.dpy)


# ---- the bench ---------------------------------------------------------------------------------------------
class Bench(im.Bench):
    def storage_file(self):
        return (Path(self.desk.env["XDG_STATE_HOME"]) / im.APP / "webview" / "localstorage" /
                "zeru_localhost_0.localstorage")

    def seed(self, cards):
        """The Scratchpad as `cards` dictations of the stand-in's transcript would leave it (program stopped)."""
        f = self.storage_file()
        f.parent.mkdir(parents=True, exist_ok=True)
        with sqlite3.connect(f) as c:
            c.execute("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                      "value BLOB NOT NULL ON CONFLICT FAIL)")
            value = json.dumps([e2e.TRANSCRIPT] * cards, ensure_ascii=False, separators=(",", ":"))
            c.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)", (HISTORY_KEY, value.encode("utf-16-le")))

    def start_with(self, program, cards):
        self.seed(cards)
        self.args.program = program
        proc = self.start_program()
        wait_for(self.main_window, 60, "the main window")
        time.sleep(3)
        return proc

    def cpu_per_dictation(self, name, program, cards):
        proc = self.start_with(program, cards)
        self.close_main_window()
        time.sleep(3)
        web = im.web_process(proc.pid)
        self.dictate(1)  # the pill's first show starts the compositor: not counted
        time.sleep(2)
        samples = []
        for _ in range(self.args.dictations):
            before = run_time_ns(web)
            self.dictate_one()
            samples.append((run_time_ns(web) - before) / 1e6)
        self.desk.stop_process(proc)
        med = statistics.median(samples)
        self.say(f"{name}: web-process CPU per dictation, hidden, {cards:3d} cards: median {med:6.1f} ms of "
                 f"{len(samples)} (min {min(samples):.1f}, max {max(samples):.1f})  (load {load():.2f})")
        return med

    def dictate_one(self):
        self.dictate(1)  # returns 0.4 s after the history row
        time.sleep(0.6)  # the result, "done" and the storage write have reached the page by then

    def settle(self, name, program, cards=200):
        proc = self.start_with(program, cards)
        w = self.main_window()
        geo = self.desk.run(["xdotool", "getwindowgeometry", w]).stdout
        width = int(re.search(r"Geometry: (\d+)x", geo).group(1))
        back = (width - 24 - 26, 16 + 13)  # the Settings page's "Back", top right
        watch = Repaints(self.desk.env["DISPLAY"], int(w))
        web = im.web_process(proc.pid)
        settled, first, cpu = [], [], []
        try:
            for i in range(self.args.settles + 1):
                self.tray_menu(3)  # Settings
                time.sleep(2.5)
                if i == 0:
                    self.desk.screenshot(self.artifact(f"{name}-settings.png"))
                self.desk.run(["xdotool", "mousemove", "--window", w, str(back[0]), str(back[1])])
                time.sleep(0.5)
                cpu_before = run_time_ns(web)
                sent = watch.click()
                times = [t for t, _, _ in watch.drain(quiet=1.5) if t >= sent]
                cpu.append((run_time_ns(web) - cpu_before) / 1e6)
                if i == 0:  # the first return also loads the view's code paths: left out
                    self.desk.screenshot(self.artifact(f"{name}-main-{cards}.png"))
                    cpu.pop()
                    continue
                if not times:
                    raise RuntimeError("no repaint after the click (did it miss the Back button?)")
                first.append((times[0] - sent) * 1000)
                settled.append((times[-1] - sent) * 1000)
        finally:
            watch.close()
        self.desk.stop_process(proc)
        self.say(f"{name}: main view with {cards} cards, click on Back -> last repaint: median "
                 f"{statistics.median(settled):6.1f} ms of {len(settled)} (min {min(settled):.1f}, max "
                 f"{max(settled):.1f}); first repaint {statistics.median(first):.1f} ms; web-process CPU meanwhile "
                 f"{statistics.median(cpu):.1f} ms  (load {load():.2f})")

    def run(self):
        self.say(f"== Scratchpad cost bench (load average at start {load():.2f})")
        self.start_desktop()
        self.sign_in()
        for name, program in self.args.builds:
            low = self.cpu_per_dictation(name, program, 25)
            high = self.cpu_per_dictation(name, program, 225)
            self.say(f"{name}: 225 cards over 25: {100 * (high / low - 1):+.1f} %")
            self.settle(name, program)
        print("\n== summary")
        for line in self.results:
            print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--xkeys", required=True)
    ap.add_argument("--build", action="append", required=True, metavar="NAME=PROGRAM",
                    help="a build's program, measured in the order given; repeatable")
    ap.add_argument("--dictations", type=int, default=20, help="measured dictations at each Scratchpad length")
    ap.add_argument("--settles", type=int, default=9, help="measured returns to the main view")
    ap.add_argument("--artifacts", help="folder for screenshots")
    ap.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE")
    ap.add_argument("--ready-line", default=im.PAGE_LOADED)
    a = ap.parse_args()
    args = types.SimpleNamespace(
        builds=[tuple(b.split("=", 1)) for b in a.build], program=a.build[0].split("=", 1)[1], standin=a.standin, xkeys=a.xkeys,
        dictations=a.dictations, settles=a.settles, artifacts=a.artifacts, ready_line=a.ready_line,
        program_env=dict(v.split("=", 1) for v in a.program_env))
    im.run_bench(Bench, args, "zz-scratchpad-bench-")


if __name__ == "__main__":
    main()
