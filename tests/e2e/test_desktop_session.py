# The headless desktop the end-to-end tests run in: what start sets up, the
# GTK fixture app in it, and that stop and run leave no process behind.

import contextlib
import os
import signal
import subprocess
import time

import dbus
import pytest

from a11y_bus import (DBUS, REGISTRY, a11y_address, accessible_name, call, children,
                      connect, find_named, get_property, wait_for_app)
from desktop import SCRIPT, Session, end_process, start_gtk_app
from desktop_fixtures import desktop, gtk_app  # noqa: F401  (fixtures)


# ---- processes, seen independently of the script ------------------------------

def is_running(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:][:1] != b"Z"


def marked_processes(runtime_dir):
    """Running processes whose environment carries the session's runtime dir."""
    marker = b"XDG_RUNTIME_DIR=" + os.fsencode(runtime_dir)
    found = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if marker in environ and is_running(int(name)):
            found.add(int(name))
    return found


def kill_marked(runtime_dir):
    """Last resort for a failed test: ends the session's processes by pid."""
    for pid in marked_processes(runtime_dir):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def exe_name(pid):
    return os.path.basename(os.readlink(f"/proc/{pid}/exe"))


def x_tool(session, *argv, **env):
    return subprocess.run(argv, env=dict(session.env, **env), capture_output=True,
                          text=True, timeout=30)


# ---- what start sets up ---------------------------------------------------------

def test_env_file_holds_the_session_variables_and_a_shell_reads_them(desktop):
    assert set(desktop.vars) == {
        "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
        "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "GSETTINGS_BACKEND"}
    assert "AT_SPI_BUS_ADDRESS" not in desktop.env
    assert desktop.vars["GSETTINGS_BACKEND"] == "memory"
    for key in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        assert os.path.isdir(desktop.vars[key])
        assert os.path.dirname(desktop.vars[key]) == str(desktop.dir)
    assert os.stat(desktop.runtime_dir).st_mode & 0o777 == 0o700
    shell = subprocess.run(
        ["sh", "-c", 'set -a; . "$1"; env', "sh", str(desktop.dir / "env")],
        env={}, capture_output=True, text=True, check=True)
    from_shell = dict(line.split("=", 1) for line in shell.stdout.splitlines())
    assert {k: from_shell[k] for k in desktop.vars} == desktop.vars


def test_display_needs_its_cookie_and_openbox_manages_it(desktop, tmp_path):
    info = x_tool(desktop, "xdpyinfo")
    assert info.returncode == 0, info.stderr
    assert "dimensions:    1280x1024 pixels" in info.stdout
    assert "depth of root window:    24 planes" in info.stdout

    no_cookie = tmp_path / "empty"
    no_cookie.write_bytes(b"")
    assert x_tool(desktop, "xdpyinfo", XAUTHORITY=str(no_cookie)).returncode != 0

    # Neither the screen saver nor power saving may blank captures in long runs.
    screen = x_tool(desktop, "xset", "q").stdout
    assert "timeout:  0 " in screen and "DPMS is Enabled" not in screen

    check = x_tool(desktop, "xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK")
    wm_window = check.stdout.split("#")[-1].strip()
    wm_name = x_tool(desktop, "xprop", "-id", wm_window, "-notype", "_NET_WM_NAME")
    assert wm_name.stdout.strip() == '_NET_WM_NAME = "Openbox"'
    # start returns only once the window manager has finished starting.
    root = x_tool(desktop, "xprop", "-root", "_NET_CLIENT_LIST",
                  "_NET_CURRENT_DESKTOP", "_NET_WORKAREA").stdout
    assert "not found" not in root, root


def test_accessibility_bus_is_enabled_and_the_registry_already_runs(desktop):
    with connect(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
        owner = call(bus, *DBUS, "GetConnectionUnixProcessID", "s", "org.a11y.Bus")
        assert owner in desktop.recorded_pids()
        assert exe_name(owner) == "at-spi-bus-launcher"
        assert get_property(bus, "org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Status", "IsEnabled") == dbus.Boolean(True)
        address = str(call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                           "GetAddress"))
    with connect(address) as a11y:
        assert a11y.name_has_owner(REGISTRY)  # activated before any app asked
        pid = call(a11y, *DBUS, "GetConnectionUnixProcessID", "s", REGISTRY)
        assert exe_name(pid) == "at-spi2-registryd"


def test_second_start_in_the_same_dir_is_refused_and_harms_nothing(desktop):
    done = subprocess.run([str(SCRIPT), "start", str(desktop.dir)],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode != 0
    assert "already running" in done.stderr
    assert all(is_running(pid) for pid in desktop.recorded_pids())
    assert x_tool(desktop, "xdpyinfo").returncode == 0


# ---- the GTK fixture app --------------------------------------------------------

def test_gtk_app_joins_the_registry_and_reports_what_it_receives(desktop, gtk_app):
    app = gtk_app("Fixture one")
    # The window manager lists the window once it manages it, which a loaded
    # machine may do after the client saw its window mapped.
    deadline = time.monotonic() + 30
    while True:
        client_list = x_tool(desktop, "xprop", "-root", "_NET_CLIENT_LIST").stdout
        if hex(app.xid) in client_list or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert hex(app.xid) in client_list

    with connect(a11y_address(desktop)) as a11y:
        app_ref = wait_for_app(a11y, app.pid)
        frame = children(a11y, app_ref)[0]
        assert accessible_name(a11y, frame) == "Fixture one"
        app.send("title Renamed")
        app.expect("title Renamed")
        assert accessible_name(a11y, frame) == "Renamed"

        button = find_named(a11y, frame, "Press")
        call(a11y, *button, "org.a11y.atspi.Action", "DoAction", "i", 0)
        app.expect("clicked button")
        check = find_named(a11y, frame, "Check")
        call(a11y, *check, "org.a11y.atspi.Action", "DoAction", "i", 0)
        app.expect("toggled check on")
        entry = find_named(a11y, frame, "Entry")
        call(a11y, *entry, "org.a11y.atspi.EditableText", "SetTextContents", "s",
             "héllo wörld")
        app.expect("text entry héllo wörld")

    app.send("bogus 1")
    app.expect("unknown bogus 1")


def test_block_stalls_the_main_loop_of_the_gtk_app(desktop, gtk_app):
    app = gtk_app()
    with connect(a11y_address(desktop)) as a11y:
        app_ref = wait_for_app(a11y, app.pid)
        # Blocked far longer than the bound: this process may be slow to ask.
        app.send("block 1500")
        app.expect("blocking 1500")
        began = time.monotonic()
        accessible_name(a11y, app_ref)
        assert time.monotonic() - began >= 0.3
        app.expect("unblocked")


# ---- stop, failed starts and run leave nothing behind ---------------------------

SESSION_PROGRAMS = {"dbus-daemon", "Xvfb", "at-spi-bus-launcher", "at-spi2-registryd",
                    "openbox"}


def test_stop_ends_every_process_of_the_session_and_only_those(tmp_path):
    session = Session(tmp_path / "session")
    bystander = subprocess.Popen(["sleep", "60"])
    app = None
    runtime = None
    try:
        session.start()
        runtime = session.runtime_dir
        app = start_gtk_app(session)  # left running for stop to end
        recorded = session.recorded_pids()
        before = marked_processes(runtime)
        programs = sorted(exe_name(pid) for pid in before)
        assert SESSION_PROGRAMS <= set(programs)
        assert programs.count("dbus-daemon") == 2  # the session and a11y buses
        assert set(recorded) <= before and app.pid in before
        # A recorded pid now used by an unrelated process must survive stop.
        with open(session.dir / "pids", "a") as f:
            f.write(f"{bystander.pid}\n")

        began = time.monotonic()
        session.stop()
        stop_seconds = time.monotonic() - began

        assert [pid for pid in before | set(recorded) if is_running(pid)] == []
        assert marked_processes(runtime) == set()
        assert bystander.poll() is None
        assert stop_seconds < 6.0  # everything left at SIGTERM, no SIGKILL wait (10 s)
        session.stop()  # idempotent
    finally:
        if app is not None:
            app.stop()
        end_process(bystander)
        if runtime is not None:
            kill_marked(runtime)


@pytest.mark.parametrize("fake_openbox", ["exit 3", "exec sleep 60"],
                         ids=["wm exits", "wm never ready"])
def test_failed_start_says_why_and_ends_what_it_started(tmp_path, fake_openbox):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "openbox").write_text(f"#!/bin/sh\n{fake_openbox}\n")
    (bin_dir / "openbox").chmod(0o755)
    root = tmp_path / "session"
    runtime = root / "runtime"
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
               DESKTOP_SESSION_TIMEOUT="5")
    try:
        done = subprocess.run([str(SCRIPT), "start", str(root)], env=env,
                              capture_output=True, text=True, timeout=90)
        assert done.returncode != 0
        assert "openbox" in done.stderr
        assert not (root / "env").exists()
        recorded = [int(pid) for pid in (root / "pids").read_text().split()]
        assert len(recorded) == 4  # session bus, Xvfb, launcher, window manager
        assert [pid for pid in recorded if is_running(pid)] == []
        assert marked_processes(runtime) == set()
    finally:
        kill_marked(runtime)


def session_line_command(rest):
    # Prints the session's runtime dir first, so the test can look for leftovers.
    return ["sh", "-c", f'echo "$XDG_RUNTIME_DIR"; {rest}']


@pytest.mark.parametrize("command, status", [
    (session_line_command("xdpyinfo >/dev/null && exit 7"), 7),
    # SIGTERM reaches the command; its orphaned child still ends with the session.
    (session_line_command("sleep 60 & kill -TERM $PPID; wait"), 128 + signal.SIGTERM),
], ids=["exit status", "terminated"])
def test_run_returns_the_status_and_leaves_nothing(command, status):
    proc = subprocess.Popen([str(SCRIPT), "run", "--", *command],
                            stdout=subprocess.PIPE, text=True)
    runtime = None
    try:
        runtime = proc.stdout.readline().strip()
        assert runtime.endswith("/runtime")
        # Output ends only when every holder of the pipe is gone.
        proc.communicate(timeout=90)
        assert proc.returncode == status
        assert marked_processes(runtime) == set()
        assert not os.path.exists(os.path.dirname(runtime))
    finally:
        end_process(proc)
        if runtime:
            kill_marked(runtime)


def test_run_of_a_missing_command_fails_like_a_shell():
    done = subprocess.run([str(SCRIPT), "run", "no-such-command-here"],
                          capture_output=True, text=True, timeout=90)
    assert done.returncode == 127
    assert "no-such-command-here" in done.stderr
