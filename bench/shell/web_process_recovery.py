#!/usr/bin/env python3
"""What one crash of the web process costs the user: the real program, signed in, in the e2e tests' private
desktop (Xvfb, openbox, xcompmgr, trayer) against the service stand-in on 127.0.0.1. WebKitWebProcess is
killed once (SIGKILL, as the OOM killer would) with the main window on screen, and once with the pill on screen
(a recording held on Caps Lock, the main window closed to the tray); each case on a fresh start, with WebKit's
default renderer and with WEBKIT_DISABLE_DMABUF_RENDERER=1. Printed for each, with the load average:

  - the WARN lines "web process of window … crashed; loading its page again" per window (one each is a
    recovery; more is a crash loop),
  - the seconds from the kill until both pages have finished loading again,
  - the web processes after that (one, new) and whether it was still the same one --watch seconds later,
  - the CPU the process tree used over that watch (% of one core; with the pill shown a recording runs).

Usage: bench/shell/web_process_recovery.py --program P --standin S --xkeys K [--watch 20] [--artifacts DIR]
(ctest does not run it; build the targets zeru-zavuz, service-standin and zz-xkey first. About 3 minutes.)
"""

import argparse
import os
import re
import signal
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import idle_memory as im  # noqa: E402
from idle_memory import e2e, wait_for  # noqa: E402

CRASHED = re.compile(r"WARN app_lib::shell: web process of window (\w+) \w[^;]*; loading its page again")
LOADED = re.compile(r"INFO app_lib::shell: page of window (\w+) finished loading")


class Recovery(im.Bench):
    def window_shown(self, role):
        listed = self.desk.run(["xwininfo", "-root", "-tree"]).stdout
        for w in re.findall(r"^\s+(0x[0-9a-f]+)", listed, re.M):
            if (f'"{role}"' in self.desk.run(["xprop", "-id", w, "WM_WINDOW_ROLE"]).stdout
                    and "IsViewable" in self.desk.run(["xwininfo", "-id", w]).stdout):
                return w
        return None

    def web_processes(self, proc):
        return [p for p in im.tree(proc.pid) if im.comm(p).startswith("WebKitWebProces")]

    def case(self, shown, switch):
        name = f"{shown} shown, {'WEBKIT_DISABLE_DMABUF_RENDERER=1' if switch else 'default renderer'}"
        if switch:
            self.desk.env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
        else:
            self.desk.env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        proc = self.start_program()
        wait_for(lambda: "floating pill pre-created hidden" in self.log_text(), 30, "the pill")
        wait_for(lambda: self.log_text().count("page of window floating finished loading"), 30, "the pill's page")
        wait_for(lambda: self.window_shown("main"), 20, "the main window")
        held = False
        if shown == "pill":
            self.close_main_window()
            e2e.xkeys(self.desk, "down", "Caps_Lock")
            held = True
            wait_for(lambda: self.window_shown("floating"), 20, "the pill")
        time.sleep(2)  # drawn on screen
        before = self.web_processes(proc)
        mark = len(self.log_text())
        killed = time.monotonic()
        os.kill(before[0], signal.SIGKILL)

        def loaded_again():
            return {m.group(1) for m in LOADED.finditer(self.log_text()[mark:])} >= {"main", "floating"}

        try:
            wait_for(loaded_again, 30, "both pages loaded again", interval=0.02)
            back = f"{time.monotonic() - killed:5.2f} s"
        except TimeoutError:
            back = "not within 30 s"
        after = self.web_processes(proc)
        cpu, _, la = im.idle_cost(proc.pid, self.args.watch)
        self.desk.screenshot(self.artifact(f"{shown}-{'switch' if switch else 'default'}.png"))
        later = self.web_processes(proc)
        if held:
            e2e.xkeys(self.desk, "up", "Caps_Lock")
        crashed = [m.group(1) for m in CRASHED.finditer(self.log_text()[mark:])]
        per_window = ", ".join(f"{w} {crashed.count(w)}" for w in ("main", "floating"))
        self.say(f"{name}: WARN lines {per_window}; pages back after {back}; web processes {len(before)} -> "
                 f"{len(after)} ({'new' if after and after[0] not in before else 'same'}), "
                 f"{'unchanged' if later == after else 'changed'} {self.args.watch:.0f} s later; "
                 f"tree CPU {cpu:5.2f} % of one core{' (recording)' if held else ''} (load {la:.2f})")
        self.desk.stop_process(proc)

    def run(self):
        self.start_desktop()
        self.sign_in()
        for switch in (False, True):
            for shown in ("main", "pill"):
                self.case(shown, switch)
        print("\n".join(["", "summary:", *self.results]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--xkeys", required=True)
    ap.add_argument("--watch", type=float, default=20, help="seconds watched after the pages are back")
    ap.add_argument("--artifacts", help="folder for screenshots")
    args = ap.parse_args()
    # What the idle bench's helpers read.
    args.program_env, args.ready_line = {}, im.PAGE_LOADED
    im.run_bench(Recovery, args, "zz-recovery-bench-")


if __name__ == "__main__":
    main()
