# A private headless desktop for end-to-end tests, and fixture apps run in it.
"""Usage:

    with Session() as session:             # scripts/desktop-session start
        app = start_gtk_app(session, "Title")
        app.send("title Other")
        app.expect("title Other")
        app.stop()                         # ended by its pid
    # the session is stopped: every process it started is gone

start_qt_app and start_fake_atspi_app start the other fixture apps the same
way.

session.env is the environment for clients of the session (the caller's own
environment with the session's variables); session.vars holds only the
session's variables as written to DIR/env.
"""

import json
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SCRIPT = REPO / "scripts" / "desktop-session"
GTK_APP = REPO / "tests" / "fixtures" / "gtk_app.py"
GTK4_APP = REPO / "tests" / "fixtures" / "gtk4_app.py"
X11_WINDOW = REPO / "tests" / "fixtures" / "x11_window.py"
QT_APP = REPO / "tests" / "fixtures" / "qt_app.py"
FAKE_ATSPI_APP = REPO / "tests" / "fixtures" / "fake_atspi_app.py"
PYTHON = "/usr/bin/python3"  # the interpreter that has gi and dbus

# The variables desktop-session strips from the inherited environment: they
# would send clients to another desktop or keep GTK off the accessibility bus.
FOREIGN_VARS = ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE")

SCRIPT_TIMEOUT = 180  # seconds; the script bounds its own waits far below this


class DesktopError(Exception):
    pass


def end_process(proc, grace=2.0):
    """Ends a child process by its pid: SIGTERM, then SIGKILL; always reaped."""
    if proc.poll() is None:
        try:
            os.kill(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
    close_streams(proc)


def close_streams(proc):
    """Closes our ends of a child's standard streams."""
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass


class Session:
    """One desktop session in its own directory (a fresh temporary one unless
    DIRECTORY is given; a temporary one is removed on stop). SCREEN
    ("WxHxDEPTH") and XVFB_ARGS (a list) change the X server's screen and
    command line; WM names the window manager (openbox by default)."""

    def __init__(self, directory=None, screen=None, xvfb_args=(), wm=None):
        self.owns_dir = directory is None
        self.dir = Path(directory) if directory else None
        self.server_env = {}
        if screen:
            self.server_env["DESKTOP_SESSION_SCREEN"] = screen
        if xvfb_args:
            self.server_env["DESKTOP_SESSION_XVFB_ARGS"] = shlex.join(xvfb_args)
        if wm:
            self.server_env["DESKTOP_SESSION_WM"] = wm
        self.vars = {}
        self.env = {}

    @property
    def runtime_dir(self):
        return self.vars["XDG_RUNTIME_DIR"]

    def start(self):
        if self.dir is None:
            self.dir = Path(tempfile.mkdtemp(prefix="e2e-desktop-"))
        done = subprocess.run([str(SCRIPT), "start", str(self.dir)],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=SCRIPT_TIMEOUT,
                              env=dict(os.environ, **self.server_env))
        if done.returncode != 0:
            self._remove_dir()
            raise DesktopError(f"desktop-session start failed ({done.returncode}): "
                               f"{done.stderr.strip()}")
        self.vars = read_env_file(self.dir / "env")
        self.env = {k: v for k, v in os.environ.items() if k not in FOREIGN_VARS}
        self.env.update(self.vars)
        return self

    def recorded_pids(self):
        text = (self.dir / "pids").read_text()
        return [int(line) for line in text.split()]

    def stop(self):
        """Ends every process of the session; safe to call more than once."""
        if self.dir is None:
            return
        done = subprocess.run([str(SCRIPT), "stop", str(self.dir)],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=SCRIPT_TIMEOUT)
        if done.returncode != 0:  # keep the directory for a later try
            raise DesktopError(f"desktop-session stop failed ({done.returncode}): "
                               f"{done.stderr.strip()}")
        self._remove_dir()

    def _remove_dir(self):
        if self.owns_dir and self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *_exc):
        self.stop()


def read_env_file(path):
    env = {}
    for line in Path(path).read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep:
            env[key] = "".join(shlex.split(value))
    return env


class App:
    """A fixture app: commands go to its standard input, its report lines are
    read from its standard output."""

    def __init__(self, argv, env):
        self.argv = [str(a) for a in argv]
        self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, start_new_session=True)
        self.lines = []     # every line read so far
        self._unread = 0    # index of the first line expect has not consumed
        self._buffer = b""

    @property
    def pid(self):
        return self.proc.pid

    def send(self, line):
        try:
            self.proc.stdin.write(line.encode() + b"\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise DesktopError(f"{self.argv[-1]}: exited ({self.proc.poll()}) "
                               f"before command {line!r}") from None

    def expect(self, prefix, timeout=30.0):
        """Returns the next line that starts with PREFIX, consuming it and the
        lines before it."""
        deadline = time.monotonic() + timeout
        while True:
            for i in range(self._unread, len(self.lines)):
                if self.lines[i].startswith(prefix):
                    self._unread = i + 1
                    return self.lines[i]
            self._unread = len(self.lines)
            left = deadline - time.monotonic()
            if left <= 0:
                raise DesktopError(f"no line starting with {prefix!r} within "
                                   f"{timeout:g} s; lines so far: {self.lines}")
            if not self._read(left):
                raise DesktopError(f"app exited ({self.proc.wait()}) before a line "
                                   f"starting with {prefix!r}; lines: {self.lines}")

    def _read(self, timeout):
        """Reads what is available into lines; False at end of output."""
        fd = self.proc.stdout.fileno()
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            return True
        chunk = os.read(fd, 65536)
        if not chunk:
            return False
        self._buffer += chunk
        *complete, self._buffer = self._buffer.split(b"\n")
        self.lines.extend(line.decode("utf-8", "replace") for line in complete)
        return True

    def stop(self):
        end_process(self.proc)


def start_ready_app(session, argv, timeout=60.0):
    """Starts a fixture app in SESSION and waits for its "ready VALUE" line;
    returns the App and VALUE. The app is ended if it never gets ready."""
    app = App([PYTHON, *argv], session.env)
    try:
        value = app.expect("ready", timeout).split()[1]
    except BaseException:
        app.stop()
        raise
    return app, value


def start_gtk_app(session, title="GTK fixture", timeout=60.0, options=()):
    """Starts the GTK fixture in SESSION and waits until its window is mapped.
    OPTIONS are more command-line options (e.g. ["--layout", "big"]). The
    app's X window id is in app.xid."""
    app, xid = start_ready_app(session, [GTK_APP, *options, title], timeout)
    app.xid = int(xid, 16)
    return app


def start_gtk4_app(session, title="GTK4 fixture", timeout=60.0):
    """Starts the GTK4 fixture in SESSION (an X11 desktop, or anything with
    an `env`, such as a GNOME Wayland session) and waits until its window is
    mapped. app.xid is its X window id, or None under Wayland."""
    app, xid = start_ready_app(session, [GTK4_APP, title], timeout)
    app.xid = None if xid == "wayland" else int(xid, 16)
    return app


def start_x11_window(session, title="X11 window", timeout=60.0, options=()):
    """Starts a plain X11 client window (no accessibility tree) in SESSION.
    Its window id is in app.xid."""
    app, xid = start_ready_app(session, [X11_WINDOW, *options, title], timeout)
    app.xid = int(xid, 16)
    return app


def start_qt_app(session, title="Qt fixture", timeout=60.0, options=()):
    """Starts the Qt fixture in SESSION and waits until its window is exposed.
    OPTIONS are more command-line options (e.g. ["--layout", "list"]). The
    app's X window id is in app.xid."""
    app, xid = start_ready_app(session, [QT_APP, *options, title], timeout)
    app.xid = int(xid, 16)
    return app


def start_fake_atspi_app(session, scenario, timeout=60.0):
    """Starts the fake AT-SPI app in SESSION with SCENARIO (a dict, or the name
    of a built-in scenario) and waits until it has registered. Its unique name
    on the accessibility bus is in app.bus_name."""
    arg = scenario if isinstance(scenario, str) else json.dumps(scenario)
    app, app.bus_name = start_ready_app(session, [FAKE_ATSPI_APP, arg], timeout)
    return app
