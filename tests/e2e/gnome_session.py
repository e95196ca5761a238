"""A real headless GNOME Wayland session for end-to-end tests: gnome-shell with
mutter's virtual monitor, the real desktop portal with its GNOME backend,
PipeWire with wireplumber, and the AT-SPI bus, each on private buses and a
private runtime directory.

    with GnomeSession() as gnome:
        app = gnome.start_app(["gnome-calculator"])
        gnome.user.click(x, y)        # the "user's" pointer, through mutter
    # every process the session started is ended by its pid

A test plays the user in the portal's dialog from its own process, through
AT-SPI (see `ConsentDialog`).
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import dbus

REPO = Path(__file__).resolve().parents[2]
GNOME_PROGRAMS = ("/usr/bin/gnome-shell", "/usr/libexec/xdg-desktop-portal",
                  "/usr/libexec/xdg-desktop-portal-gnome", "/usr/bin/pipewire", "/usr/bin/wireplumber")
WAYLAND_NAME = "wayland-gnome-test"
MONITOR = (1280, 1024)

# A "system" bus of our own: gnome-shell needs one to start at all (its login
# code throws when it cannot connect); nothing serves on it.
SYSTEM_BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def missing_programs():
    return [p for p in GNOME_PROGRAMS if not os.access(p, os.X_OK)]


def _end(proc, grace=3.0):
    """Ends a process group started by us: SIGTERM, then SIGKILL; reaped."""
    if proc.poll() is None:
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                break
            try:
                proc.wait(timeout=wait)
                break
            except subprocess.TimeoutExpired:
                continue
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass


def _wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} within {timeout} s")
        time.sleep(0.05)


class StandInUser:
    """The user's keyboard and pointer: headless mutter has no input device,
    so no window would ever be focused or active. A remote-desktop session of
    mutter's own, tied to a monitor screencast, gives the seat a keyboard and
    a pointer; its pointer motion and buttons are the user's clicks."""

    def __init__(self, bus):
        rd = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
                            "org.gnome.Mutter.RemoteDesktop")
        path = rd.CreateSession()
        self.session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                      "org.gnome.Mutter.RemoteDesktop.Session")
        session_id = bus.get_object("org.gnome.Mutter.RemoteDesktop", path).Get(
            "org.gnome.Mutter.RemoteDesktop.Session", "SessionId", dbus_interface=dbus.PROPERTIES_IFACE)
        sc = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast"),
                            "org.gnome.Mutter.ScreenCast")
        sc_path = sc.CreateSession({"remote-desktop-session-id": session_id})
        sc_session = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", sc_path),
                                    "org.gnome.Mutter.ScreenCast.Session")
        self.stream = sc_session.RecordMonitor("Meta-0", {})
        self.session.Start()
        # The seat shows a keyboard only once the virtual one has sent a key:
        # until then no window is focused or ACTIVE, clicked or not.
        self.key(0xFFE1)  # Shift_L

    def move(self, x, y):
        self.session.NotifyPointerMotionAbsolute(self.stream, float(x), float(y))

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.05)
        self.session.NotifyPointerButton(0x110, True)
        self.session.NotifyPointerButton(0x110, False)

    def key(self, keysym):
        self.session.NotifyKeyboardKeysym(keysym, True)
        self.session.NotifyKeyboardKeysym(keysym, False)

    def stop(self):
        try:
            self.session.Stop()
        except dbus.DBusException:
            pass


class GnomeSession:
    def __init__(self):
        self.root = None
        self.procs = []
        self.env = None
        self.bus = None
        self.user = None

    def _start(self, argv, env=None, stdout=subprocess.DEVNULL, log=None):
        err = open(self.root / "logs" / log, "wb") if log else subprocess.DEVNULL
        proc = subprocess.Popen([str(a) for a in argv], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=err, start_new_session=True)
        if log:
            err.close()
        self.procs.append(proc)
        return proc

    def start(self):
        missing = missing_programs()
        if missing:
            raise FileNotFoundError(f"not installed: {' '.join(missing)} (scripts/install-deps installs them)")
        self.root = Path(tempfile.mkdtemp(prefix="gnome-e2e-"))
        try:
            self._start_session()
        except BaseException:
            # What the shell said is the first thing to read when it failed.
            import sys
            sys.stderr.write(self.log("gnome-shell")[-4000:])
            self.stop()
            raise
        return self

    def _start_session(self):
        root = self.root
        for sub in ("run", "home", "config", "data", "cache", "state", "logs"):
            (root / sub).mkdir(mode=0o700)
        run = root / "run"
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(root / "home"), "XDG_RUNTIME_DIR": str(run),
            "XDG_CONFIG_HOME": str(root / "config"), "XDG_DATA_HOME": str(root / "data"),
            "XDG_CACHE_HOME": str(root / "cache"), "XDG_STATE_HOME": str(root / "state"),
            "XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland", "XDG_SESSION_DESKTOP": "gnome",
            "WAYLAND_DISPLAY": WAYLAND_NAME, "GDK_BACKEND": "wayland",
            "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "0", "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={run}/bus",
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={run}/system_bus",
        }
        if "LINUX_ATSPI_TEST_RUN" in os.environ:
            env["LINUX_ATSPI_TEST_RUN"] = os.environ["LINUX_ATSPI_TEST_RUN"]
        self.env = env
        self._start(["/usr/bin/dbus-daemon", "--session", "--nofork", f"--address={env['DBUS_SESSION_BUS_ADDRESS']}"],
                    log="session-bus")
        conf = root / "system-bus.conf"
        conf.write_text(SYSTEM_BUS_CONF.format(path=run / "system_bus"))
        self._start(["/usr/bin/dbus-daemon", "--nofork", f"--config-file={conf}"], log="system-bus")
        _wait_for(lambda: (run / "bus").exists() and (run / "system_bus").exists(), 10, "the buses made no socket")
        self._start(["/usr/bin/pipewire"], log="pipewire")
        _wait_for(lambda: (run / "pipewire-0").exists(), 10, "pipewire made no socket")
        self._start(["/usr/bin/wireplumber"], log="wireplumber")
        self._start(["/usr/bin/gnome-shell", "--headless", "--wayland", "--no-x11",
                     f"--wayland-display={WAYLAND_NAME}", "--virtual-monitor", f"{MONITOR[0]}x{MONITOR[1]}"],
                    log="gnome-shell")
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        _wait_for(lambda: self.bus.name_has_owner("org.gnome.Shell") and
                  self.bus.name_has_owner("org.gnome.Mutter.RemoteDesktop"), 60, "gnome-shell did not start")
        shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
        # GNOME starts in the overview, where no window takes input.
        _wait_for(lambda: self._leave_overview(shell), 20, "the overview stayed open")
        self.user = StandInUser(self.bus)

    @staticmethod
    def _leave_overview(shell):
        try:
            shell.Set("org.gnome.Shell", "OverviewActive", False, dbus_interface=dbus.PROPERTIES_IFACE)
            return not shell.Get("org.gnome.Shell", "OverviewActive", dbus_interface=dbus.PROPERTIES_IFACE)
        except dbus.DBusException:
            return False

    def start_app(self, argv, env=None):
        """An application of the session, ended with the session (or by end_app)."""
        return self._start(argv, env=dict(self.env, **(env or {})), log=Path(argv[0]).name)

    def end_app(self, proc):
        _end(proc)

    def log(self, name):
        if self.root is None:
            return ""
        path = self.root / "logs" / name
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self):
        if self.user is not None:
            self.user.stop()
            self.user = None
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        # The services that D-Bus activation started are children of the
        # session bus, in process groups of their own: end them by pid first,
        # politely, so that the document portal takes its mount down itself.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = self._activated_pids()
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 3
            while pids and time.monotonic() < deadline and self._activated_pids():
                time.sleep(0.05)
        for proc in reversed(self.procs):
            _end(proc)
        self.procs = []
        if self.root is not None:
            doc = self.root / "run" / "doc"
            if any(line.split()[1] == str(doc) for line in Path("/proc/mounts").read_text().splitlines()):
                subprocess.run(["fusermount3", "-uz", str(doc)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False)
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def _activated_pids(self):
        """Every process whose environment names this session's runtime dir
        and that we did not start ourselves."""
        mine = {p.pid for p in self.procs}
        marker = f"XDG_RUNTIME_DIR={self.root / 'run'}".encode() if self.root else None
        out = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) in mine or int(entry.name) == os.getpid():
                continue
            try:
                if marker in (entry / "environ").read_bytes().split(b"\0"):
                    out.append(int(entry.name))
            except OSError:
                continue
        return out

    def __enter__(self):
        return self.start()

    def __exit__(self, *_exc):
        self.stop()


class ConsentDialog:
    """The portal's dialog as the user sees it, driven from the test's own
    process through AT-SPI (the calls a person's clicks stand for). Only for
    a session's environment: `env` must name its session bus."""

    APP = "xdg-desktop-portal-gnome"

    def __init__(self, env):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]

    def frame(self, timeout=10.0):
        """The open dialog's frame, waited for."""
        def find():
            desktop = self.Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is None or app.get_name() != self.APP:
                    continue
                for j in range(app.get_child_count()):
                    frame = app.get_child_at_index(j)
                    if frame is not None and frame.get_state_set().contains(self.Atspi.StateType.VISIBLE):
                        return frame
            return None
        return _wait_for(find, timeout, "no consent dialog opened")

    def _find(self, root, role, name=None):
        out = []

        def walk(node, depth):
            if node is None or depth > 40:
                return
            if node.get_role_name() == role and (name is None or node.get_name() == name):
                out.append(node)
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1)
        walk(root, 0)
        return out

    def _click(self, frame, label):
        button = next(b for b in self._find(frame, "push button") if b.get_name().endswith(" " + label))
        action = button.get_action_iface()
        for i in range(action.get_n_actions()):
            if action.get_action_name(i) == "click":
                action.do_action(i)
                return
        raise AssertionError(f"{label} has no click")

    def grant(self, titles, remote=True, timeout=10.0):
        """Selects the windows titled `titles`, sets "Allow remote
        interaction" to `remote` and clicks Share."""
        frame = self.frame(timeout)
        lists = self._find(frame, "list")
        chosen = 0
        for lst in lists:
            items = [lst.get_child_at_index(i) for i in range(lst.get_child_count())]
            selection = lst.get_selection_iface()
            for i, item in enumerate(items):
                if item is not None and item.get_name() in titles and selection is not None:
                    selection.select_child(i)
                    chosen += 1
        assert chosen == len(titles), f"the dialog lists {chosen} of {titles}"
        for box in self._find(frame, "check box", "Allow remote interaction"):
            if box.get_state_set().contains(self.Atspi.StateType.CHECKED) != remote:
                box.get_action_iface().do_action(0)
        _wait_for(lambda: self._find(frame, "push button") and all(
            b.get_state_set().contains(self.Atspi.StateType.SENSITIVE)
            for b in self._find(frame, "push button") if b.get_name().endswith(" Share")), 5, "Share stayed off")
        self._click(frame, "Share")

    def cancel(self, timeout=10.0):
        self._click(self.frame(timeout), "Cancel")
