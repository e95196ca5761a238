"""Foreground acts on and captures of a native Wayland window, end to end: the backend runs
as in a Wayland session, the test portal serves the desktop portal on the
session bus with a private PipeWire behind it, and a test video source of the
fake app's frame size stands for the shared window."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import dbus
import dbus.lowlevel
import pytest

from desktop import DesktopError, end_process
from harness import binary_path, envelope
from png_decode import decode_png
from test_read_tree import NO_LIMITS, SHOWN, app_with, frame_id, read_tree

REPO = Path(__file__).resolve().parents[2]
PORTAL_SERVICE = REPO / "tests" / "fixtures" / "portal_service.py"
VIDEO_SOURCE = Path(binary_path()).parent / "tests" / "unit" / "pw-video-source"
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 5000}
WIDTH, HEIGHT = 320, 200


def read_ready(proc, timeout=60.0):
    """The value of the "ready VALUE" line a fixture prints first."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = proc.stdout.fileno()
    os.set_blocking(fd, False)
    while not line.endswith(b"\n"):
        if time.monotonic() > deadline or proc.poll() is not None:
            raise DesktopError(f"{proc.args[1]} did not get ready: {line!r}")
        try:
            chunk = os.read(fd, 1)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        line += chunk
    text = line.decode().strip()
    assert text.startswith("ready "), text
    return text.split(" ", 1)[1]


@pytest.fixture
def portal(desktop):
    """A private PipeWire with a video source of the frame's size, and the
    test portal on the desktop's session bus sharing it. Yields the portal's
    control object and the shared node id; every process is ended by its pid
    afterwards."""
    for program in ("/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/dbus-daemon"):
        if not os.access(program, os.X_OK):
            pytest.skip(f"{program} is not installed (scripts/install-deps installs it)")
    if not VIDEO_SOURCE.exists():
        pytest.skip(f"{VIDEO_SOURCE} is not built")
    root = Path(tempfile.mkdtemp(prefix="portal-e2e-"))
    procs = []

    def start(argv, env):
        proc = subprocess.Popen([str(a) for a in argv], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, start_new_session=True)
        procs.append(proc)
        return proc

    try:
        for sub in ("run", "config", "state", "data"):
            (root / sub).mkdir(mode=0o700)
        bus = start(["/usr/bin/dbus-daemon", f"--config-file={REPO}/tests/fixtures/private-bus.conf",
                     "--nofork", "--print-address"], dict(os.environ))
        address = bus.stdout.readline().decode().strip()
        pw_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(root),
                  "XDG_RUNTIME_DIR": str(root / "run"), "PIPEWIRE_RUNTIME_DIR": str(root / "run"),
                  "XDG_CONFIG_HOME": str(root / "config"), "XDG_STATE_HOME": str(root / "state"),
                  "XDG_DATA_HOME": str(root / "data"), "DBUS_SESSION_BUS_ADDRESS": address,
                  "PIPEWIRE_REMOTE": "pipewire-0"}
        if "LINUX_ATSPI_TEST_RUN" in os.environ:
            pw_env["LINUX_ATSPI_TEST_RUN"] = os.environ["LINUX_ATSPI_TEST_RUN"]
        start(["/usr/bin/pipewire"], pw_env)
        socket = root / "run" / "pipewire-0"
        deadline = time.monotonic() + 30
        while not socket.exists():
            assert time.monotonic() < deadline, "pipewire made no socket"
            time.sleep(0.02)
        start(["/usr/bin/wireplumber"], pw_env)
        node = read_ready(start([VIDEO_SOURCE, "--width", WIDTH, "--height", HEIGHT], pw_env))
        service = start(["/usr/bin/python3", PORTAL_SERVICE, "--address",
                         desktop.env["DBUS_SESSION_BUS_ADDRESS"], "--pipewire-socket", socket,
                         "--streams", f"{node}:{WIDTH}x{HEIGHT}"], desktop.env)
        name = read_ready(service)
        conn = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        yield dbus.Interface(conn.get_object(name, "/org/example/control"), "org.example.PortalControl"), int(node)
        conn.close()
    finally:
        for proc in reversed(procs):
            end_process(proc)
        shutil.rmtree(root, ignore_errors=True)


def wayland_backend(start_backend, desktop, tmp_path, frame):
    """A backend that takes the session for Wayland, after its handshake, and
    the id of the frame named `frame`."""
    b = start_backend(env=dict(desktop.env, WAYLAND_DISPLAY="wayland-test", VORLIX_HOME=str(tmp_path)))
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h")["observation"]["kind"] == "ready"
    return b, frame_id(b, frame)


def notify_calls(control):
    """The Notify calls the portal received, in short: member without
    "Notify" and the arguments after the session and options."""
    out = []
    for line in control.Calls():
        call = json.loads(str(line))
        if call["member"].startswith("Notify"):
            out.append(" ".join([call["member"][6:]] + [json.dumps(a) for a in call["args"][2:]]))
    return out


def test_pointer_and_keyboard_through_the_portal(start_backend, desktop, fake_atspi_app, portal, tmp_path):
    control, node = portal
    fake_atspi_app(app_with([
        {"id": "field", "role": "entry", "name": "Field", "states": SHOWN + ["focusable", "focused", "editable"],
         "extents": [10, 10, 100, 20], "text": "", "editable": True},
    ], name="Portal frame", extents=[0, 0, WIDTH, HEIGHT]))
    b, wid = wayland_backend(start_backend, desktop, tmp_path, "Portal frame")
    assert wid < 0

    token = f"0,0,{WIDTH},{HEIGHT}@96#{node}"  # what a capture of the stream reports

    def act(rid, action, **params):
        b.send(envelope(rid, "act", dict(NO_LIMITS, window=wid, action=action, **params), foreground=True))
        return b.read_reply(rid, timeout=30)

    def foreground_field():
        b.send(envelope("t", "read_tree", dict(NO_LIMITS, window=wid), foreground=True))
        nodes = b.read_reply("t", timeout=30)["observation"]["nodes"]
        return next(n for n in nodes if n["name"] == "Field")

    # Before the portal shares the window nothing says it can take input.
    assert "focused" not in foreground_field()

    # The first pointer action of the session asks for consent, matches the
    # stream by size, warms the pointer up and waits before clicking.
    reply = act("c", {"kind": "click", "button": "left", "count": 1}, point={"x": 30, "y": 40}, expectGeneration=token)
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    assert reply["observation"]["kind"] == "tree"
    assert notify_calls(control) == ["PointerMotionAbsolute %d 30.0 40.0" % node] * 2 + [
        "PointerButton 272 1", "PointerButton 272 0"]

    # The second is not warmed up again; a point on the right edge is refused.
    reply = act("w", {"kind": "wheel", "direction": "down", "amount": 2}, point={"x": 5, "y": 6}, expectGeneration=token)
    assert reply["dispatch"] == "submitted", reply
    assert notify_calls(control)[4:] == ["PointerMotionAbsolute %d 5.0 6.0" % node, "PointerAxisDiscrete 0 2"]
    reply = act("o", {"kind": "hover"}, point={"x": WIDTH, "y": 0}, expectGeneration=token)
    assert reply["dispatch"] == "not_dispatched"
    assert reply["reason"] == "point_outside_window: 320,0"

    # Keyboard: the focused field takes a key; the layout note says the
    # compositor maps the character.
    field = next(n for n in read_tree(b, wid)["observation"]["nodes"] if n["name"] == "Field")
    reply = act("k", {"kind": "press_key", "key": "a", "modifiers": ["shift"]}, ref=field["ref"])
    assert reply["dispatch"] == "unknown", reply
    assert reply["reason"] == "字符经合成器按当前键盘布局换算为按键，布局中没有的字符不会送达；以动作后的重读为准"
    assert notify_calls(control)[6:] == ["KeyboardKeysym 65505 1", "KeyboardKeysym 97 1",
                                        "KeyboardKeysym 97 0", "KeyboardKeysym 65505 0"]

    # With the stream assigned, a foreground read shows the keyboard facts.
    assert foreground_field().get("focused") is True

    # A typed key whose release never reaches the compositor counts as typed
    # and stays held in the "input" line until a later action lets go of it.
    def act_with_notices(rid, action):
        b.send(envelope(rid, "act", dict(NO_LIMITS, window=wid, action=action, ref=field["ref"]), foreground=True))
        notices = []
        while "dispatch" not in (msg := b.read_json(timeout=30)):
            if "input" in msg:
                notices.append(msg["input"])
        return msg, notices

    control.SetFault("NotifyKeyboardKeysym", "fail_after", 1)
    reply, notices = act_with_notices("held", {"kind": "type_text", "text": "b"})
    assert reply["dispatch"] == "unknown" and reply["reason"].startswith("字符经合成器"), reply
    assert notices[-1] == {"buttons": [], "keys": ["b"]}
    control.ClearFaults()
    reply, notices = act_with_notices("after", {"kind": "press_key", "key": "f5"})
    assert reply["dispatch"] == "submitted", reply
    assert notices[0] == {"buttons": [], "keys": []} and notices[-1] == {"buttons": [], "keys": []}
    assert notify_calls(control)[-3:] == ["KeyboardKeysym 98 0", "KeyboardKeysym 65474 1", "KeyboardKeysym 65474 0"]



def test_capture_through_the_portal(start_backend, desktop, fake_atspi_app, portal, tmp_path):
    control, node = portal
    fake_atspi_app(app_with([], name="Shared frame", extents=[0, 0, WIDTH, HEIGHT]))
    b, wid = wayland_backend(start_backend, desktop, tmp_path, "Shared frame")

    def capture(rid, **params):
        p = dict({"window": wid, "maxEdge": 0, "maxBytes": 100_000_000, "timeBudgetMs": 15000}, **params)
        b.send(envelope(rid, "capture_image", p))
        return b.read_reply(rid, timeout=30)

    # The source draws red = x % 256 and green = y % 256 in every frame.
    obs = capture("whole")["observation"]
    assert obs["source"] == "portal_screen_cast" and obs["mime"] == "image/png"
    assert obs["geometry"]["generation"] == f"0,0,{WIDTH},{HEIGHT}@96#{node}"
    width, height, rows = decode_png(base64.b64decode(obs["bytes"]))
    assert (width, height) == (WIDTH, HEIGHT)
    for x, y in [(0, 0), (WIDTH - 1, 0), (7, HEIGHT - 1), (255, 100), (300, 150)]:
        assert tuple(rows[y][3 * x:3 * x + 2]) == (x % 256, y % 256), (x, y)

    region = {"x": 100, "y": 50, "width": 40, "height": 30}
    obs = capture("region", region=region)["observation"]
    width, height, rows = decode_png(base64.b64decode(obs["bytes"]))
    assert (width, height) == (40, 30) and obs["geometry"]["screen"] == region
    assert tuple(rows[0][0:2]) == (100, 50) and tuple(rows[29][3 * 39:3 * 39 + 2]) == (139, 79)

    reply = capture("stale", expectGeneration=f"0,0,{WIDTH},{HEIGHT}@96#{node + 1}")
    assert reply["reason"].startswith("geometry_changed: ") and "observation" not in reply


def test_signals_from_other_bus_clients_change_nothing(start_backend, desktop, fake_atspi_app, portal, tmp_path):
    """Any client on the session bus can send Response and Closed on the
    portal's paths; only the portal's own count."""
    control, node = portal
    fake_atspi_app(app_with([], name="Portal frame", extents=[0, 0, WIDTH, HEIGHT]))
    b, wid = wayland_backend(start_backend, desktop, tmp_path, "Portal frame")
    token_file = tmp_path / "desktop" / "wayland-portal-token"
    forger = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])

    def forge(path, interface, member, signature, *args):
        msg = dbus.lowlevel.SignalMessage(path, interface, member)
        msg.append(*args, signature=signature)
        forger.send_message(msg)
        # A round trip on the same connection: the bus has routed the signal.
        forger.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", "", ())
        time.sleep(0.3)

    def calls_of(member):
        return [c for c in map(json.loads, map(str, control.Calls())) if c["member"] == member]

    def click(rid):
        action = {"kind": "click", "button": "left", "count": 1}
        b.send(envelope(rid, "act", dict(NO_LIMITS, window=wid, action=action, point={"x": 30, "y": 40},
                                              expectGeneration=f"0,0,{WIDTH},{HEIGHT}@96#{node}"),
                        foreground=True))
        return b.read_reply(rid, timeout=30)

    try:
        # The user takes a while to answer the dialog.
        control.SetFault("Start", "delay", 6000)
        def pending(reply):
            return reply.get("reason", "").startswith("consent_pending: ")

        assert pending(click("c1")), "the dialog is open"
        start = calls_of("Start")[0]
        request = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            start["sender"].lstrip(":").replace(".", "_"), start["args"][2]["handle_token"])
        streams = dbus.Array([dbus.Struct((dbus.UInt32(node), {"size": dbus.Struct(
            (dbus.Int32(WIDTH), dbus.Int32(HEIGHT)), signature="ii")}), signature="ua{sv}")], signature="(ua{sv})")
        forged_token = "0123abcd-89ab-cdef-0123-456789abcdef"
        forge(request, "org.freedesktop.portal.Request", "Response", "ua{sv}", dbus.UInt32(0),
              {"devices": dbus.UInt32(3), "streams": streams, "restore_token": forged_token})
        reply = click("c2")
        assert pending(reply), reply
        assert not token_file.exists() and notify_calls(control) == []

        # The portal's own answer grants the session.
        deadline = time.monotonic() + 30
        while (reply := click("c3"))["dispatch"] != "submitted":
            assert pending(reply) and time.monotonic() < deadline, reply
            time.sleep(0.2)
        assert token_file.read_text() not in ("", forged_token)

        forge(start["args"][0], "org.freedesktop.portal.Session", "Closed", "a{sv}", dbus.Dictionary({}, signature="sv"))
        assert click("c4")["dispatch"] == "submitted"
        assert len(calls_of("CreateSession")) == 1 and token_file.exists()
    finally:
        forger.close()
