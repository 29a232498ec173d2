#!/usr/bin/env python3
"""What the program costs while it waits, and what a day of dictation leaves behind, measured from outside on the
real program in a private test desktop (Xvfb, openbox, xcompmgr, trayer, a session bus with an unlocked Secret
Service, PulseAudio with a virtual microphone) against the service stand-in on 127.0.0.1. Printed in one run:

  - private memory (Private_Clean + Private_Dirty, and its dirty part alone) and PSS of the program's process tree (the program, WebKit's
    web and network processes), signed in, main view shown, settled: the median of N fresh starts; the same for
    a bare WebKitGTK window pair (zz_bare_webview --pair: an 800x500 window and a hidden 220x44 transparent one
    sharing one web process, blank pages) in the same run;
  - idle CPU (% of one core, from the CPU time of the whole tree) and wake-ups per second (context switches of
    every thread of the tree, threads that come and go included) for: the program hidden on the main view from
    45 s after its start (three windows of 60 s, with an empty Scratchpad and with the dictations' cards),
    shown on the main view, shown on the Settings page and hidden there, and the bare pair. Each is measured
    once its page has settled (--settle seconds after the page was shown, or hidden), as a user leaves it, not
    while it is still drawing its arrival; each line names its page and the seconds since it was shown or
    hidden;
  - a recording: the hotkey held 72 s with a tone, the main window hidden; the tree's CPU and wake-ups over 60 s
    of it by process and thread, the pill window's repaints a second (X Damage) and the level events a second
    delivered to pages (the log's debug lines), beside the idle shown main view of the same start;
  - the web process's private memory at 0, 1, 50, 100 and 200 dictations (window hidden, as a tray tool is used;
    --dictate-on settings or main-shown for the other cases), then after a Scratchpad Clear and 2 minutes idle.
    A dictation is the real one: Caps Lock held on the "Xvfb keyboard" while a spoken word plays into the
    virtual microphone, the stand-in's fixed transcript stored and sent to the pages (auto-paste off: nothing
    here would take the paste, and the pages see the same events either way).

WebKit runs as a user runs it, with its default renderer (Mesa's llvmpipe here, as in virtual machines and
remote sessions), not under the tests' WEBKIT_DISABLE_DMABUF_RENDERER switch (ZZ_BENCH_KEEP_TEST_RENDERER=1
keeps the switch), and the session is kept in the private desktop's login keyring, unlocked as after a login.
The run starts by printing these conditions.

Every figure is printed with the 1-minute load average at the time it was taken: other work on the machine
disturbs CPU figures more than memory figures.

Usage: bench/shell/idle_memory.py --program P --standin S --xkeys K --bare B
       [--starts 5] [--dictations 200] [--settle 20] [--period 30] [--rest 120] [--artifacts DIR]
       [--hidden-windows 3] [--hidden-window 60] [--hold 72] [--record-window 60]
       [--dictate-on main|settings|main-shown] [--ready-line TEXT] [--program-env NAME=VALUE ...]
The whole run takes about 35 minutes; --starts 0, --dictations 0, --hidden-windows 0 or --hold 0 leaves a part out.
(ctest does not run it; build the targets zeru-zavuz, service-standin, zz-xkey and zz_bare_webview first.)
"""

import argparse
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "dictation"))
import dictation_e2e as e2e  # noqa: E402
from desktop import PrivateDesktop, wait_for  # noqa: E402

APP = e2e.APP_FOLDER
TICKS = os.sysconf("SC_CLK_TCK")
PAGE_LOADED = "page of window main finished loading"
# Every wait is for its condition, with a bound that a machine under heavy load still meets (at a load of 28, a
# window took more than 10 s to hide).
WAIT = 90


def load():
    return os.getloadavg()[0]


def keyring_state(desk):
    """The keyring the desktop's session bus offers, as the program finds it."""
    owned = desk.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.freedesktop.secrets"]).stdout
    if "boolean true" not in owned:
        return "no Secret Service on the session bus"
    locked = desk.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                       "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties.Get",
                       "string:org.freedesktop.Secret.Collection", "string:Locked"]).stdout
    if "boolean false" in locked:
        return "Secret Service on the session bus, default collection unlocked"
    if "boolean true" in locked:
        return "Secret Service on the session bus, default collection locked"
    return "Secret Service on the session bus, no default collection"


def renderer_state(env):
    if env.get("WEBKIT_DISABLE_DMABUF_RENDERER"):
        return "the tests' switch, WEBKIT_DISABLE_DMABUF_RENDERER=" + env["WEBKIT_DISABLE_DMABUF_RENDERER"]
    return "WebKit's default (WEBKIT_DISABLE_DMABUF_RENDERER not set)"


# ---- processes ---------------------------------------------------------------------------------------------
def tree(root):
    """The process and its descendants."""
    parents = {}
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                stat = (d / "stat").read_text()
                parents.setdefault(int(stat[stat.rfind(")") + 2:].split()[1]), []).append(int(d.name))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(parents.get(p, []))
    return out


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def memory(pid):
    """(private kB, PSS kB, private dirty kB) of one process. Private is every page only this process maps; its
    clean part is mostly library code that counts as private only while no other process maps the same pages
    (another WebKit program on the machine moves it by tens of megabytes), so the dirty part is given as well."""
    fields = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
            k, v = line.split(":", 1)
            fields[k] = int(v.split()[0])
    except OSError:
        return 0, 0, 0
    dirty = fields.get("Private_Dirty", 0)
    return fields.get("Private_Clean", 0) + dirty, fields.get("Pss", 0), dirty


def tree_memory(root):
    rows = [(p, comm(p), *memory(p)) for p in tree(root)]
    return sum(r[2] for r in rows), sum(r[3] for r in rows), sum(r[4] for r in rows), rows


def web_process(root):
    for p in tree(root):
        if comm(p).startswith("WebKitWebProces"):
            return p
    return None


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            stat = Path(f"/proc/{p}/stat").read_text()
            f = stat[stat.rfind(")") + 2:].split()
            total += int(f[11]) + int(f[12])  # utime, stime: every thread of the process
        except OSError:
            pass
    return total


def switches(pids):
    """{(pid, tid): context switches} for every thread."""
    return {k: v[2] for k, v in named_switches(pids).items()}


def named_switches(pids):
    """{(pid, tid): (process name, thread name, context switches)} for every thread."""
    out = {}
    for p in pids:
        pname = comm(p)
        for t in Path(f"/proc/{p}/task").glob("*"):
            try:
                s = (t / "status").read_text()
            except OSError:
                continue
            name = re.search(r"Name:\s+(.*)", s)
            out[(p, t.name)] = (pname, name.group(1) if name else "?",
                                sum(int(m) for m in re.findall(r"ctxt_switches:\s+(\d+)", s)))
    return out


def process_ticks(pids):
    """{pid: (name, CPU ticks)}: the CPU time of each process, its ended threads included."""
    return {p: (comm(p), cpu_ticks([p])) for p in pids}


def thread_costs(root, period, sample=0.2):
    """(% of one core, wake-ups/s, load average, {(process, thread): wake-ups/s}, {process: % of one core}) of
    the tree over `period` seconds. The tree and its threads are listed again every `sample` seconds, so threads
    that start and end within the period count too: the script engine's collector helpers ("HeapHelper") live
    a few seconds at a time, and counting only the threads alive throughout missed nine in ten wake-ups."""
    pids = tree(root)
    first = named_switches(pids)
    last = dict(first)
    p0, t0 = process_ticks(pids), time.monotonic()
    end = t0 + period
    while time.monotonic() < end:
        time.sleep(min(sample, max(0.0, end - time.monotonic())))
        last.update(named_switches(tree(root)))
    pids = tree(root)
    p1, t1 = process_ticks(pids), time.monotonic()
    dt = t1 - t0
    by_thread = {}
    for k, (pname, tname, n) in last.items():
        d = n - (first[k][2] if k in first else 0)  # a thread born in the period counts from its start
        by_thread[(pname, tname)] = by_thread.get((pname, tname), 0) + d / dt
    by_process = {}
    for p, (name, ticks) in p1.items():
        d = ticks - (p0[p][1] if p in p0 else 0)
        by_process[name] = by_process.get(name, 0) + 100.0 * d / TICKS / dt
    return sum(by_process.values()), sum(by_thread.values()), load(), by_thread, by_process


def idle_cost(root, period):
    """(% of one core, wake-ups/s, load average) of the tree over `period` seconds, every thread counted."""
    cpu, wakes, la, _, _ = thread_costs(root, period)
    return cpu, wakes, la


def top_threads(by_thread, n=8):
    """The `n` threads (by process and thread name) that woke most, as one line."""
    rows = sorted(by_thread.items(), key=lambda kv: -kv[1])[:n]
    return ", ".join(f"{p}/{t} {w:.1f}" for (p, t), w in rows if w >= 0.05)


# ---- frames a window paints --------------------------------------------------------------------------------
class DamageCounter:
    """Counts the X Damage reports of one window: each is one repaint of it (a frame its compositor drew and the
    toolkit put on screen). ctypes on libX11 and libXdamage, so the bench needs nothing built."""

    def __init__(self, display, window):
        import ctypes
        import ctypes.util
        self.c = ctypes
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xd = ctypes.CDLL(ctypes.util.find_library("Xdamage"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        ev_base, err_base = ctypes.c_int(), ctypes.c_int()
        self.xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        if not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(ev_base), ctypes.byref(err_base)):
            raise RuntimeError("no Damage extension")
        self.notify = ev_base.value  # XDamageNotify is the extension's first event
        self.xd.XDamageCreate.restype = ctypes.c_ulong
        self.xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.xd.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.damage = self.xd.XDamageCreate(self.dpy, int(window), 3)  # XDamageReportNonEmpty
        self.x.XFlush(self.dpy)

    def count(self, seconds):
        """Repaints over `seconds`: each report is acknowledged at once, so the next repaint reports again."""
        event = (self.c.c_long * 24)()
        n, end = 0, time.monotonic() + seconds
        while time.monotonic() < end:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, event)
                if event[0] & 0x7F == self.notify:
                    n += 1
                    self.xd.XDamageSubtract(self.dpy, self.damage, 0, 0)
            self.x.XFlush(self.dpy)
            time.sleep(0.002)
        return n

    def close(self):
        self.x.XCloseDisplay(self.dpy)


# ---- the bench ---------------------------------------------------------------------------------------------
class Bench:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.results = []  # printed lines, repeated at the end

    def say(self, line):
        print(line, flush=True)
        self.results.append(line)

    def settled_idle(self, pid, what, since, verb="shown"):
        """The idle cost of the tree over --period, from --settle seconds after its page was shown (or hidden) at
        `since` (time.monotonic()); one line naming the page and the seconds since."""
        time.sleep(max(0.0, self.args.settle - (time.monotonic() - since)))
        after = time.monotonic() - since
        cpu, wakes, la = idle_cost(pid, self.args.period)
        self.say(f"idle, {what}, from {after:.0f} s after it was {verb}, over {self.args.period:.0f} s: "
                 f"{cpu:5.2f} % of one core  {wakes:6.1f} wake-ups/s  (load {la:.2f})")

    def artifact(self, name):
        return (Path(self.args.artifacts) / name) if self.args.artifacts else self.root / name

    def start_desktop(self):
        self.desk = PrivateDesktop(self.root).__enter__()
        # WebKit as a user runs it: its default renderer (Mesa's llvmpipe here), not the tests' switch.
        if not os.environ.get("ZZ_BENCH_KEEP_TEST_RENDERER"):
            self.desk.env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        self.desk.spawn("xcompmgr", ["xcompmgr"])
        self.desk.spawn("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                   "--height", "32", "--SetDockType", "true", "--expand", "false"])
        wait_for(lambda: self.desk.run(["xdotool", "search", "--classname", "^trayer$"]).stdout.strip(), WAIT,
                 "trayer")
        e2e.TOOLS.update(program=self.args.program, standin=self.args.standin, xkeys=self.args.xkeys)
        self.standin = e2e.StandIn(self.desk)
        raw = self.root / "word-raw.wav"
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "170", "-w", str(raw), "note"], check=True)
        self.word = self.root / "word.wav"
        subprocess.run(["sox", str(raw), "-r", "48000", "-c", "2", str(self.word), "vol", "0.5"], check=True)

    # -- the program ------------------------------------------------------------------------------------------
    def log_text(self):
        logs = Path(self.desk.env["XDG_STATE_HOME"]) / APP / "logs"
        return "".join(f.read_text(errors="replace") for f in sorted(logs.glob("*"))) if logs.exists() else ""

    def start_program(self, *argv, debug=False, log_filter=None):
        folder = Path(self.desk.env["XDG_CONFIG_HOME"]) / APP
        folder.mkdir(parents=True, exist_ok=True)
        settings = folder / "settings.json"
        if not settings.exists():
            # No paste: nothing here takes it, and the paste's wait for a taker would only slow the dictations;
            # the pages see the same events either way.
            settings.write_text(json.dumps({"has_completed_onboarding": True, "auto_paste": False}))
        before = self.log_text().count(self.args.ready_line)
        env = {"ZERU_ZAVUZ_SERVICE_URL": self.standin.url, **self.args.program_env}
        if debug or log_filter:
            env["ZERU_ZAVUZ_LOG"] = log_filter or "debug"
        proc = self.desk.spawn("program", [self.args.program, *argv], env_extra=env)
        wait_for(lambda: self.log_text().count(self.args.ready_line) > before, WAIT, "the main page to load")
        return proc

    def main_window(self):
        """The main window's X id while it is shown (from the window manager's list of client windows)."""
        listed = self.desk.run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
        for w in re.findall(r"0x[0-9a-f]+", listed):
            if ('"main"' in self.desk.run(["xprop", "-id", w, "WM_WINDOW_ROLE"]).stdout
                    and "IsViewable" in self.desk.run(["xwininfo", "-id", w]).stdout):
                return str(int(w, 16))
        return None

    def sign_in(self):
        proc = self.start_program()
        wait_for(self.main_window, WAIT, "the main window")
        time.sleep(2)  # first paint and the e-mail field's focus
        e2e.xkeys(self.desk, "type", e2e.EMAIL)
        self.desk.screenshot(self.artifact("sign-in.png"))
        e2e.xkeys(self.desk, "tap", "Return")
        wait_for(lambda: self.standin.requests("/api/auth/email-otp/send-verification-otp"), WAIT,
                 "the code sent")
        time.sleep(0.5)
        e2e.xkeys(self.desk, "type", e2e.OTP)
        e2e.xkeys(self.desk, "tap", "Return")
        wait_for(lambda: self.desk.run(["secret-tool", "lookup", "service", APP, "account", "session"]).stdout,
                 WAIT, "the session in the credential store")
        time.sleep(2)
        self.desk.screenshot(self.artifact("signed-in.png"))
        self.desk.stop_process(proc)

    def tray_menu(self, downs):
        icon = wait_for(lambda: self.desk.run(["xdotool", "search", "--classname", "^main-tray$"]).stdout.split(),
                        WAIT, "the tray icon")[0]
        self.desk.run(["xdotool", "mousemove", "--window", icon, "8", "8", "click", "3"])
        time.sleep(0.7)
        self.desk.run(["xdotool", "key", *(["Down"] * downs), "Return"])

    def close_main_window(self):
        w = self.main_window()
        if w:
            # openbox's Alt+F4 asks the window to close (WM_DELETE_WINDOW), as its title bar's button does.
            self.desk.run(["xdotool", "windowactivate", "--sync", w, "key", "--clearmodifiers", "alt+F4"])
            wait_for(lambda: not self.main_window(), WAIT, "the main window to hide")

    def click_in_main_window(self, x_from_left, y_from_bottom):
        w = self.main_window()
        geo = self.desk.run(["xdotool", "getwindowgeometry", w]).stdout
        height = int(re.search(r"Geometry: \d+x(\d+)", geo).group(1))
        self.desk.run(["xdotool", "mousemove", "--window", w, str(x_from_left), str(height - y_from_bottom),
                       "click", "1"])

    # -- figures ------------------------------------------------------------------------------------------------
    def keep_smaps(self, pid, name):
        if self.args.artifacts:
            self.artifact(name).write_text(Path(f"/proc/{pid}/smaps").read_text())

    def settled_memory(self, proc, label, detail=False):
        time.sleep(self.args.settle)
        private, pss, dirty, rows = tree_memory(proc.pid)
        if detail:
            for pid, name, pr, ps, di in rows:
                self.say(f"    {label}: {name:<16} private {pr / 1024:7.1f} MB (dirty {di / 1024:6.1f})"
                         f"  PSS {ps / 1024:7.1f} MB")
        return private, pss, dirty

    def bare_pair(self):
        samples = []
        for i in range(self.args.starts):
            folder = self.root / f"bare-{i}"
            folder.mkdir()
            proc = self.desk.spawn("bare", [self.args.bare, str(folder), "--pair"], stdout=subprocess.PIPE)
            line = proc.stdout.readline().decode()
            if not line.startswith("ready"):
                raise RuntimeError(f"bare web view: {line!r}")
            shown = time.monotonic()
            samples.append(self.settled_memory(proc, "bare pair", detail=i == 0))
            if i == 0:
                self.settled_idle(proc.pid, "bare pair shown (blank pages)", shown)
            self.desk.stop_process(proc)
        return samples

    def bare_first_show(self):
        """The bare pair's web process before and after its transparent window's first show, with its first window
        drawn on the CPU and WebKit's settings as the program sets them: what starting the GL compositor for a
        transparent window costs WebKit itself."""
        folder = self.root / "bare-first-show"
        folder.mkdir()
        delay = 10.0
        env = {"JSC_useJIT": "false", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}
        proc = self.desk.spawn("bare", [self.args.bare, str(folder), "--pair", "--first-on-cpu", "--show-hide", "1",
                                        "--show-delay", str(int(delay * 1000))],
                               env_extra=env, stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode()
        if not line.startswith("ready"):
            raise RuntimeError(f"bare web view: {line!r}")
        time.sleep(delay - 2)
        web = web_process(proc.pid)
        before, _, before_dirty = memory(web)
        proc.stdout.readline()  # "events done": shown once and hidden again
        time.sleep(5)
        after, _, after_dirty = memory(web)
        self.say(f"bare pair, web process, its transparent window's first show: {before / 1024:.1f} -> "
                 f"{after / 1024:.1f} MB private (dirty {before_dirty / 1024:.1f} -> {after_dirty / 1024:.1f})"
                 f"  (load {load():.2f})")
        self.desk.stop_process(proc)

    def program_at_rest(self):
        samples = []
        for i in range(self.args.starts):
            proc = self.start_program()
            shown = time.monotonic()
            samples.append(self.settled_memory(proc, "program", detail=i == 0))
            if i == 0:
                self.desk.screenshot(self.artifact("main-view-idle.png"))
                self.settled_idle(proc.pid, "shown on the main view", shown)
                self.tray_menu(3)  # Settings
                # Arriving on a page draws for a few seconds (about 900 wake-ups a second for 3 s at a load
                # of 6); the settled page is what the user leaves open.
                shown = time.monotonic()
                time.sleep(3)
                self.desk.screenshot(self.artifact("settings-idle.png"))
                self.settled_idle(proc.pid, "shown on Settings", shown)
                self.close_main_window()
                self.settled_idle(proc.pid, "hidden on Settings", time.monotonic(), verb="hidden")
            self.desk.stop_process(proc)
        return samples

    def hidden_idle(self, what):
        """The program started as the user starts it, closed to the tray on the main view, from 45 s after its
        start: three windows of 60 s (--hidden-windows, --hidden-window)."""
        t_start = time.monotonic()
        proc = self.start_program()
        wait_for(self.main_window, WAIT, "the main window")
        time.sleep(3)
        self.desk.screenshot(self.artifact(f"hidden-idle-{what.split()[0]}-before.png"))
        self.close_main_window()
        hidden = time.monotonic()
        time.sleep(max(0.0, 45 - (time.monotonic() - t_start)))
        for i in range(self.args.hidden_windows):
            after = time.monotonic() - hidden
            cpu, wakes, la, threads, _ = thread_costs(proc.pid, self.args.hidden_window)
            self.say(f"idle, hidden on the main view, {what}, {self.args.hidden_window:.0f} s window {i + 1} from "
                     f"{after:.0f} s after it was hidden: {cpu:5.2f} % of one core  {wakes:6.1f} wake-ups/s  "
                     f"(load {la:.2f})")
            if i == 0:
                self.say(f"    wake-ups/s by thread: {top_threads(threads)}")
        self.desk.stop_process(proc)

    def keep_scratchpad(self):
        """A copy of the web storage (the Scratchpad) as it is now, for a later start with the same cards."""
        src = Path(self.desk.env["XDG_STATE_HOME"]) / APP / "webview"
        self.scratchpad_copy = self.root / "webview-copy"
        shutil.rmtree(self.scratchpad_copy, ignore_errors=True)
        shutil.copytree(src, self.scratchpad_copy)

    def restore_scratchpad(self):
        dst = Path(self.desk.env["XDG_STATE_HOME"]) / APP / "webview"
        shutil.rmtree(dst)
        shutil.copytree(self.scratchpad_copy, dst)

    def pill_window(self):
        """The pill's X id while it is shown."""
        tree_text = self.desk.run(["xwininfo", "-root", "-tree"]).stdout
        for w in re.findall(r"(0x[0-9a-f]+) [^\n]*220x44", tree_text):
            if ('"floating"' in self.desk.run(["xprop", "-id", w, "WM_WINDOW_ROLE"]).stdout
                    and "IsViewable" in self.desk.run(["xwininfo", "-id", w]).stdout):
                return w
        return None

    def recording_cost(self):
        """A 72 s hold of the hotkey with a tone into the microphone, the main window closed to the tray: the
        tree's CPU and wake-ups over 60 s of it, where they go (processes, threads), the times a second the
        pill's window is painted and the level events a second the pages get; beside the idle shown main view of
        the same start."""
        hold = self.args.hold
        tone = self.root / "tone.wav"
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", str(tone), "synth", str(hold + 2), "sine", "440",
                        "vol", "0.3"], check=True)
        filt = "info,app_lib::shell::events=debug"  # one line per event delivered to a page
        proc = self.start_program(log_filter=filt)
        wait_for(self.main_window, WAIT, "the main window")
        shown = time.monotonic()
        time.sleep(self.args.settle)
        after = time.monotonic() - shown
        cpu, wakes, la, _, _ = thread_costs(proc.pid, self.args.record_window)
        self.say(f"idle, shown on the main view, before the hold, from {after:.0f} s after it was shown, over "
                 f"{self.args.record_window:.0f} s: {cpu:5.2f} % of one core  {wakes:6.1f} wake-ups/s  "
                 f"(load {la:.2f})")
        self.close_main_window()  # a dictation as a tray tool is used: into another application
        time.sleep(5)
        player = None
        try:
            e2e.xkeys(self.desk, "down", "Caps_Lock")
            time.sleep(0.35)
            player = subprocess.Popen(["paplay", "-d", "dict_sink", str(tone)], env=self.desk.env)
            pill = wait_for(self.pill_window, WAIT, "the pill")
            time.sleep(max(0.0, (hold - self.args.record_window) / 2))
            self.desk.screenshot(self.artifact("recording-pill.png"))
            counter = DamageCounter(self.desk.env["DISPLAY"], int(pill, 16))
            frames_window = 5.0
            t0 = time.monotonic()
            frames = counter.count(frames_window)
            counter.close()
            events0 = self.log_text().count("event delivered: audio:volume")
            t_events = time.monotonic()
            cpu, wakes, la, threads, procs = thread_costs(proc.pid, self.args.record_window - (time.monotonic() - t0))
            levels = (self.log_text().count("event delivered: audio:volume") - events0) / (time.monotonic() - t_events)
            self.say(f"recording, pill shown, main window hidden, tone: {cpu:5.2f} % of one core  {wakes:6.1f} "
                     f"wake-ups/s over {self.args.record_window:.0f} s of a {hold:.0f} s hold  (load {la:.2f})")
            by_cpu = sorted(procs.items(), key=lambda kv: -kv[1])
            self.say("    CPU by process: " + ", ".join(f"{n} {c:.1f} %" for n, c in by_cpu))
            self.say(f"    wake-ups/s by thread: {top_threads(threads, 14)}")
            self.say(f"    the pill's window painted {frames / frames_window:.1f} times a second; "
                     f"\"audio:volume\" delivered to pages {levels:.1f} times a second")
        finally:
            if player:
                player.wait()
            e2e.xkeys(self.desk, "up", "Caps_Lock")
        time.sleep(5)
        self.desk.stop_process(proc)

    def dictate(self, n):
        db = Path(self.desk.env["XDG_CONFIG_HOME"]) / APP / "history.db"

        def rows():
            try:
                with sqlite3.connect(db) as c:
                    return c.execute("SELECT COUNT(*) FROM history").fetchone()[0]
            except sqlite3.Error:
                return 0

        have = rows()
        for i in range(n):
            e2e.xkeys(self.desk, "down", "Caps_Lock")
            time.sleep(0.35)  # past the hold threshold
            self.desk.play(self.word)
            e2e.xkeys(self.desk, "up", "Caps_Lock")
            wait_for(lambda: rows() > have + i, WAIT, f"dictation {have + i + 1} in the history")
            time.sleep(0.4)  # the result and "done" reach the pages

    def growth(self):
        # A start as the user makes it: the window opens on the main view; it is then closed (hidden) for the
        # dictations, so that the baseline has painted the main page once, as the Clear at the end will.
        shown = self.args.dictate_on == "main-shown"
        proc = self.start_program()
        wait_for(self.main_window, WAIT, "the main window")
        time.sleep(3)
        if self.args.dictate_on == "settings":
            self.tray_menu(3)
            time.sleep(2)
        if not shown:
            self.close_main_window()
        time.sleep(self.args.settle)
        web = web_process(proc.pid)
        where = {"main": "hidden", "settings": "hidden on Settings", "main-shown": "shown"}[self.args.dictate_on]
        done = 0
        base, _, base_dirty = memory(web)
        first = None  # after the first dictation, whose pill show starts WebKit's GL compositor
        self.keep_smaps(web, "web-smaps-0.txt")
        self.say(f"web process private memory, {where},   0 dictations: {base / 1024:6.1f} MB "
                 f"(dirty {base_dirty / 1024:6.1f})  (load {load():.2f})")
        for mark in self.args.marks:
            mark = min(mark, self.args.dictations)
            if mark <= done:
                continue
            t0 = time.monotonic()
            self.dictate(mark - done)
            each = (time.monotonic() - t0) / (mark - done)
            done = mark
            time.sleep(5)
            now, _, dirty = memory(web)
            if done == 1:
                first = (now, dirty)
            self.keep_smaps(web, f"web-smaps-{done}.txt")
            self.say(f"web process private memory, {where}, {done:3d} dictations: {now / 1024:6.1f} MB "
                     f"(dirty {dirty / 1024:6.1f})  (+{(now - base) / 1024:.1f} MB, dirty "
                     f"+{(dirty - base_dirty) / 1024:.1f} MB; {each:.1f} s a dictation; load {load():.2f})")
        self.desk.screenshot(self.artifact("after-dictations-hidden.png"))
        self.keep_scratchpad()  # for the hidden idle with these cards
        # Bring the window back with a second start, empty the Scratchpad, hide it again.
        if not shown:
            self.desk.run([self.args.program], env=dict(self.desk.env, ZERU_ZAVUZ_SERVICE_URL=self.standin.url))
        wait_for(self.main_window, WAIT, "the main window")
        time.sleep(2)
        self.desk.screenshot(self.artifact("scratchpad-full.png"))
        self.click_in_main_window(45, 28)  # "Clear", bottom left
        time.sleep(2)
        self.desk.screenshot(self.artifact("scratchpad-cleared.png"))
        self.close_main_window()
        time.sleep(self.args.rest)
        now, _, dirty = memory(web)
        self.keep_smaps(web, "web-smaps-cleared.txt")
        self.say(f"web process private memory after Clear and {self.args.rest:.0f} s idle: {now / 1024:6.1f} MB "
                 f"(dirty {dirty / 1024:6.1f})  (+{(now - base) / 1024:.1f} MB, dirty "
                 f"+{(dirty - base_dirty) / 1024:.1f} MB over 0 dictations; load {load():.2f})")
        if first:
            self.say(f"  over 1 dictation (after the pill's first show): {(now - first[0]) / 1024:+.1f} MB, "
                     f"dirty {(dirty - first[1]) / 1024:+.1f} MB")
        self.desk.stop_process(proc)

    def run(self):
        self.say(f"== idle and memory bench (load average at start {load():.2f})")
        self.start_desktop()
        self.say(f"renderer: {renderer_state(self.desk.env)}")
        self.say(f"keyring: {keyring_state(self.desk)}")
        self.say("desktop: Xvfb, openbox, xcompmgr, trayer, a private session bus, PulseAudio with a virtual "
                 "microphone")
        self.sign_in()
        self.say("signed in: each program figure is of the main view unless its line names another page")
        if self.args.hidden_windows:
            self.hidden_idle("empty Scratchpad")
        if self.args.hold:
            self.recording_cost()
        if self.args.starts:
            self.at_rest()
        if self.args.dictations:
            self.bare_first_show()
            self.growth()
            if self.args.hidden_windows:
                self.restore_scratchpad()
                self.hidden_idle(f"{self.args.dictations} cards")
        print("\n== summary")
        for line in self.results:
            print(line)

    def at_rest(self):
        bare = self.bare_pair()
        ours = self.program_at_rest()

        def med(samples, k):
            return statistics.median(s[k] for s in samples) / 1024

        la = load()
        self.say(f"memory at rest, median of {self.args.starts} fresh starts (load {la:.2f}):")
        self.say(f"  bare pair: private {med(bare, 0):6.1f} MB (dirty {med(bare, 2):6.1f})  PSS {med(bare, 1):6.1f} MB")
        self.say(f"  program, signed in, main view: private {med(ours, 0):6.1f} MB (dirty {med(ours, 2):6.1f})"
                 f"  PSS {med(ours, 1):6.1f} MB")
        self.say(f"  program over the bare pair: private {med(ours, 0) - med(bare, 0):+.1f} MB, "
                 f"dirty {med(ours, 2) - med(bare, 2):+.1f} MB")
        self.say("  samples, private (dirty) MB: bare " +
                 " ".join(f"{s[0] / 1024:.1f} ({s[2] / 1024:.1f})" for s in bare) +
                 "; program " + " ".join(f"{s[0] / 1024:.1f} ({s[2] / 1024:.1f})" for s in ours))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("program", "standin", "xkeys", "bare"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--starts", type=int, default=5, help="fresh starts for the memory at rest")
    ap.add_argument("--dictations", type=int, default=200)
    ap.add_argument("--settle", type=float, default=20,
                    help="seconds a page is left to settle after it was shown (or hidden) before its memory or "
                         "idle cost is read")
    ap.add_argument("--period", type=float, default=30, help="seconds of each idle CPU measurement")
    ap.add_argument("--rest", type=float, default=120, help="idle seconds after the Scratchpad Clear")
    ap.add_argument("--artifacts", help="folder for screenshots")
    ap.add_argument("--hidden-windows", type=int, default=3,
                    help="measurements of the program hidden on the main view, from 45 s after its start, with an "
                         "empty Scratchpad and (after the dictations) with their cards; 0 leaves them out")
    ap.add_argument("--hidden-window", type=float, default=60, help="seconds of each hidden measurement")
    ap.add_argument("--hold", type=float, default=72,
                    help="seconds the hotkey is held with a tone playing for the recording's cost; 0 leaves it out")
    ap.add_argument("--record-window", type=float, default=60,
                    help="seconds of the hold (and of the idle shown main view before it) that are measured")
    ap.add_argument("--marks", type=lambda t: [int(x) for x in t.split(",")], default=[1, 50, 100, 200],
                    help="dictation counts at which the web process's memory is read (the first dictation shows "
                         "the pill for the first time)")
    ap.add_argument("--dictate-on", choices=("main", "settings", "main-shown"), default="main",
                    help="the main window's page during the dictations (hidden, unless main-shown)")
    ap.add_argument("--ready-line", default=PAGE_LOADED,
                    help="the log text that marks a start (a build without the page's line: \"app ready\")")
    ap.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                    help="an environment variable for the program (and so its web processes); repeatable")
    args = ap.parse_args()
    args.program_env = dict(v.split("=", 1) for v in args.program_env)
    run_bench(Bench, args, "zz-idle-bench-")


def run_bench(bench_class, args, prefix):
    """Runs one bench in a temporary folder and stops its private desktop however the run ends (the other
    benches of this folder run theirs the same way)."""
    if args.artifacts:
        Path(args.artifacts).mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        bench = bench_class(args, Path(tmp))
        try:
            bench.run()
        finally:
            if hasattr(bench, "desk"):
                bench.desk.stop()


if __name__ == "__main__":
    main()
