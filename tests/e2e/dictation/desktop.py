"""A private desktop for the end-to-end tests: its own X server, window manager, session bus with an
unlocked Secret Service, sound server with a virtual microphone, and folders, all under one temporary
directory. Nothing it starts outlives it, and it never touches the real user's keyring, sound server or home.

    with PrivateDesktop(root) as desk:
        desk.spawn(["some-program"])          # runs with desk.env (DISPLAY, bus, XDG folders, sound server)
        desk.play("phrase.wav")               # into the virtual microphone
"""

import os
import signal
import subprocess
import time
from pathlib import Path

HEADLESS_PA = """\
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=dict_sink sink_properties=device.description=Dictation-Test-Sink
load-module module-remap-source source_name=virtual_mic master=dict_sink.monitor source_properties=device.description=Virtual-Microphone
set-default-sink dict_sink
set-default-source virtual_mic
"""


def wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError(f"timed out after {timeout} s waiting for {what}")


class PrivateDesktop:
    def __init__(self, root: Path, width=1920, height=1080):
        self.root = Path(root)
        self.size = (width, height)
        self.procs = []  # (name, Popen), stopped in reverse order
        self.env = {}

    # ---- set-up -------------------------------------------------------------------------------------
    def __enter__(self):
        try:
            self._folders()
            self._xserver()
            self._window_manager()
            self._session_bus()
            self._keyring()
            self._sound()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _folders(self):
        home = self.root / "home"
        run = self.root / "run"
        for d in (home, run, self.root / "config", self.root / "state", self.root / "data", self.root / "cache"):
            d.mkdir(parents=True, exist_ok=True)
        run.chmod(0o700)
        keep = {k: os.environ[k] for k in ("PATH", "LANG", "TERM") if k in os.environ}
        self.env = {
            **keep,
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_STATE_HOME": str(self.root / "state"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_RUNTIME_DIR": str(run),
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GDK_BACKEND": "x11",
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }

    def _start(self, name, argv, **kw):
        with open(self.root / f"{name}.log", "ab") as log:  # the child keeps its own copy
            p = subprocess.Popen(argv, env=kw.pop("env", self.env), stdout=kw.pop("stdout", log),
                                 stderr=subprocess.STDOUT if "stdout" not in kw else log,
                                 stdin=kw.pop("stdin", subprocess.DEVNULL), start_new_session=True, **kw)
        self.procs.append((name, p))
        return p

    def _xserver(self):
        r, w = os.pipe()
        w_, h_ = self.size
        with open(self.root / "xvfb.log", "ab") as log:
            p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{w_}x{h_}x24", "-noreset",
                                  "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log,
                                 start_new_session=True)
        os.close(w)
        self.procs.append(("xvfb", p))
        number = b""
        with os.fdopen(r, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start (see xvfb.log)")
        self.env["DISPLAY"] = ":" + number.decode()

    def _window_manager(self):
        self._start("openbox", ["openbox", "--sm-disable"])
        wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                        capture_output=True, text=True).stdout.find("window id") >= 0,
                 10, "openbox")

    def _session_bus(self):
        address = f"unix:path={self.root / 'run' / 'bus'}"
        self._start("dbus", ["dbus-daemon", "--session", "--nofork", f"--address={address}"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        wait_for(lambda: (self.root / "run" / "bus").exists(), 10, "the session bus")

    def _keyring(self):
        p = self._start("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                        stdin=subprocess.PIPE)
        p.stdin.write(b"e2e-keyring-password")
        p.stdin.close()
        wait_for(lambda: subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                         "string:org.freedesktop.secrets"], env=self.env, capture_output=True,
                                        text=True).stdout.find("true") >= 0, 10, "the Secret Service")

    def _sound(self):
        pa = self.root / "headless.pa"
        pa.write_text(HEADLESS_PA)
        self._start("pulseaudio", ["pulseaudio", "-n", "-F", str(pa), "--daemonize=no", "--exit-idle-time=-1",
                                   "--disallow-exit=yes", "--log-target=stderr"])
        wait_for(lambda: self.run(["pactl", "info"]).returncode == 0, 10, "the sound server")
        # Without a low-latency reader on the monitor the null sink renders in 2 s blocks and captures lag.
        self._start("keeper", ["parec", "--latency-msec=20", "-d", "dict_sink.monitor"],
                    stdout=subprocess.DEVNULL)

    # ---- use ----------------------------------------------------------------------------------------
    def run(self, argv, **kw):
        return subprocess.run(argv, env=kw.pop("env", self.env), capture_output=True, text=True, **kw)

    def spawn(self, name, argv, env_extra=None, **kw):
        env = dict(self.env, **(env_extra or {}))
        return self._start(name, argv, env=env, **kw)

    def play(self, wav):
        """Plays a WAV into the virtual microphone; returns when it has played out."""
        return self.run(["paplay", "-d", "dict_sink", str(wav)])

    def screenshot(self, path):
        self.run(["import", "-window", "root", str(path)])

    def stop_process(self, proc, timeout=5):
        if proc.poll() is not None:
            return proc.returncode
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return proc.wait()

    def stop(self):
        for _, p in reversed(self.procs):
            self.stop_process(p)
        self.procs.clear()
