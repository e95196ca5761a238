"""A real headless GNOME Wayland session for end-to-end tests: gnome-shell with
mutter's virtual monitor, the real desktop portal with its GNOME backend,
PipeWire with wireplumber, and the AT-SPI bus, each on private buses and a
private runtime directory.

    with GnomeSession() as gnome:
        app = gnome.start_app(["gnome-calculator"])
        gnome.user.click(x, y)        # the "user's" pointer, through mutter
    # every process the session started is ended by its pid

A test plays the user in the portal's dialog from a process of its own, through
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

from desktop import close_streams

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
    close_streams(proc)


def _wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} within {timeout} s")
        time.sleep(0.05)


def _xwayland_of(shell_pid):
    """DISPLAY and XAUTHORITY of the Xwayland that mutter runs as its child,
    once it is there: read from its command line (":N … -auth FILE")."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        if ppid != shell_pid or not argv[0].endswith(b"Xwayland"):
            continue
        args = [a.decode() for a in argv]
        display = next((a for a in args if a.startswith(":")), None)
        auth = args[args.index("-auth") + 1] if "-auth" in args else None
        if display and auth:
            return {"DISPLAY": display, "XAUTHORITY": auth}
    return None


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
        # The seat announces its keyboard with the first key, and only then
        # do windows that the user clicks get the keyboard focus (and with it
        # the ACTIVE state): a Shift press and release.
        self.key(0xFFE1)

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
    """`xwayland=True` lets mutter start Xwayland: `x11_env` is then what an
    X11 client of the session needs besides `env`."""

    def __init__(self, xwayland=False, settings=""):
        self.root = None
        self.settings = settings  # more keyfile lines of GSettings
        self.procs = []
        self.env = None
        self.bus = None
        self.user = None
        self.xwayland = xwayland
        self.x11_env = None

    def _start(self, argv, env=None, stdout=subprocess.DEVNULL, log=None, stdin=subprocess.DEVNULL):
        err = open(self.root / "logs" / log, "wb") if log else subprocess.DEVNULL
        proc = subprocess.Popen([str(a) for a in argv], env=env or self.env, stdin=stdin,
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
            "GSETTINGS_BACKEND": "keyfile", "NO_AT_BRIDGE": "0", "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={run}/bus",
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={run}/system_bus",
        }
        if "LINUX_ATSPI_TEST_RUN" in os.environ:
            env["LINUX_ATSPI_TEST_RUN"] = os.environ["LINUX_ATSPI_TEST_RUN"]
        self.env = env
        # New windows open centred, so that a test knows where to click one
        # without asking the shell (which refuses to tell).
        settings = root / "config" / "glib-2.0" / "settings"
        settings.mkdir(parents=True)
        (settings / "keyfile").write_text("[org/gnome/mutter]\ncenter-new-windows=true\n" + self.settings)
        self._start(["/usr/bin/dbus-daemon", "--session", "--nofork", f"--address={env['DBUS_SESSION_BUS_ADDRESS']}"],
                    log="session-bus")
        conf = root / "system-bus.conf"
        conf.write_text(SYSTEM_BUS_CONF.format(path=run / "system_bus"))
        self._start(["/usr/bin/dbus-daemon", "--nofork", f"--config-file={conf}"], log="system-bus")
        _wait_for(lambda: (run / "bus").exists() and (run / "system_bus").exists(), 30, "the buses made no socket")
        self._start(["/usr/bin/pipewire"], log="pipewire")
        _wait_for(lambda: (run / "pipewire-0").exists(), 30, "pipewire made no socket")
        self._start(["/usr/bin/wireplumber"], log="wireplumber")
        shell = self._start(["/usr/bin/gnome-shell", "--headless", "--wayland",
                             *([] if self.xwayland else ["--no-x11"]), f"--wayland-display={WAYLAND_NAME}",
                             "--virtual-monitor", f"{MONITOR[0]}x{MONITOR[1]}"],
                            log="gnome-shell")
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        _wait_for(lambda: self.bus.name_has_owner("org.gnome.Shell") and
                  self.bus.name_has_owner("org.gnome.Mutter.RemoteDesktop"), 120, "gnome-shell did not start")
        if self.xwayland:
            self.x11_env = _wait_for(lambda: _xwayland_of(shell.pid), 60, "mutter started no Xwayland")
        self.user = StandInUser(self.bus)
        self.leave_overview()

    def leave_overview(self, timeout=60.0):
        """GNOME enters the overview as its start-up animation ends, where no
        window takes input: leave it, and make sure it stays left."""
        shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")

        def active():
            try:
                return bool(shell.Get("org.gnome.Shell", "OverviewActive", dbus_interface=dbus.PROPERTIES_IFACE))
            except dbus.DBusException:
                return True
        deadline = time.monotonic() + timeout
        calm_since = None
        while True:
            if active():
                calm_since = None
                try:
                    shell.Set("org.gnome.Shell", "OverviewActive", False, dbus_interface=dbus.PROPERTIES_IFACE)
                except dbus.DBusException:
                    pass
            elif calm_since is None:
                calm_since = time.monotonic()
            elif time.monotonic() - calm_since > 1.0:
                return
            if time.monotonic() > deadline:
                raise TimeoutError("the overview stayed open")
            time.sleep(0.1)

    def click_title(self, height):
        """Clicks the title bar of the window opened last, `height` tall
        (windows open centred; a shadow around it is at most 30 pixels): the
        user's way of activating it."""
        self.user.click(MONITOR[0] / 2, (MONITOR[1] - height) // 2 + 30)

    def start_app(self, argv, env=None, stdin=subprocess.DEVNULL):
        """An application of the session, ended with the session (or by end_app).
        The test fixtures that quit at the end of their input need
        `stdin=subprocess.PIPE`."""
        return self._start(argv, env=dict(self.env, **(env or {})), log=Path(argv[0]).name, stdin=stdin)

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
    """The portal's dialog as the user sees it, driven through AT-SPI (the
    calls a person's clicks stand for) from a process of the test's own:
    libatspi keeps its first bus for the life of a process, and a test
    process may see several sessions."""

    def __init__(self, env):
        self.env = dict(env)

    def _run(self, *args, timeout=90):
        done = subprocess.run(["/usr/bin/python3", __file__, *args], env=self.env, capture_output=True,
                              text=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError(f"the dialog {' '.join(args)}: {done.stderr.strip()[-2000:]}")
        return done.stdout.strip()

    def grant(self, titles, remote=True, timeout=30.0):
        """Waits up to `timeout` seconds for the dialog, selects the windows
        titled `titles`, sets "Allow remote interaction" to `remote` and
        clicks Share."""
        self._run("grant", str(timeout), "remote" if remote else "local", *titles)

    def cancel(self, timeout=30.0):
        self._run("cancel", str(timeout))

    def is_open(self):
        return self._run("open", "0") == "yes"

    def state(self):
        """What the user would see: whether the dialog is open, whether
        "Allow remote interaction" is on, and the windows selected."""
        import json
        return json.loads(self._run("state", "0"))


class _DialogUser:
    APP = "xdg-desktop-portal-gnome"
    # The same process also shows file choosers.
    TITLE = "Remote desktop"

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi

    def frame(self, timeout):
        def find():
            desktop = self.Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is None or app.get_name() != self.APP:
                    continue
                for j in range(app.get_child_count()):
                    frame = app.get_child_at_index(j)
                    if frame is not None and frame.get_name() == self.TITLE and \
                            frame.get_state_set().contains(self.Atspi.StateType.VISIBLE):
                        return frame
            return None
        if timeout == 0:
            return find()
        return _wait_for(find, timeout, "no consent dialog opened")

    def find(self, root, role, name=None):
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

    def click(self, frame, label):
        button = next(b for b in self.find(frame, "push button") if b.get_name().endswith(" " + label))
        action = button.get_action_iface()
        for i in range(action.get_n_actions()):
            if action.get_action_name(i) == "click":
                action.do_action(i)
                return
        raise AssertionError(f"{label} has no click")

    def grant(self, titles, remote, timeout):
        frame = self.frame(timeout)
        chosen = 0
        for lst in self.find(frame, "list"):
            selection = lst.get_selection_iface()
            for i in range(lst.get_child_count()):
                item = lst.get_child_at_index(i)
                if item is not None and item.get_name() in titles and selection is not None:
                    selection.select_child(i)
                    chosen += 1
        assert chosen == len(titles), f"the dialog lists {chosen} of {titles}"
        for box in self.find(frame, "check box", "Allow remote interaction"):
            if box.get_state_set().contains(self.Atspi.StateType.CHECKED) != remote:
                box.get_action_iface().do_action(0)
        _wait_for(lambda: all(b.get_state_set().contains(self.Atspi.StateType.SENSITIVE)
                              for b in self.find(frame, "push button") if b.get_name().endswith(" Share")),
                  30, "Share stayed off")
        self.click(frame, "Share")


if __name__ == "__main__":
    import sys
    import warnings
    warnings.simplefilter("ignore")
    # The session's own accessibility bus, found through its session bus.
    for name in ("AT_SPI_BUS_ADDRESS", "DISPLAY"):
        os.environ.pop(name, None)
    command, limit = sys.argv[1], float(sys.argv[2])
    user = _DialogUser()
    if command == "grant":
        user.grant(sys.argv[4:], sys.argv[3] == "remote", limit)
    elif command == "cancel":
        user.click(user.frame(limit), "Cancel")
    elif command == "open":
        print("yes" if user.frame(0) is not None else "no")
    elif command == "state":
        import json
        frame = user.frame(0)
        state = {"open": frame is not None, "remote": False, "selected": []}
        if frame is not None:
            checked = user.Atspi.StateType.CHECKED
            state["remote"] = any(b.get_state_set().contains(checked)
                                  for b in user.find(frame, "check box", "Allow remote interaction"))
            for lst in user.find(frame, "list"):
                for i in range(lst.get_child_count()):
                    item = lst.get_child_at_index(i)
                    if item is not None and item.get_state_set().contains(user.Atspi.StateType.SELECTED):
                        state["selected"].append(item.get_name())
        print(json.dumps(state))
    else:
        raise SystemExit(f"unknown command {command}")
