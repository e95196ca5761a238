"""The Wayland route on a real GNOME desktop: gnome-shell headless, the real
desktop portal with its GNOME backend, PipeWire, and GTK 4 and GTK 3 windows.
The test plays the user in the portal's dialog from its own process."""

import base64
import io
import os
import time
from pathlib import Path

import pytest

from gnome_session import ConsentDialog, GnomeSession, missing_programs
from harness import envelope

REPO = Path(__file__).resolve().parents[2]
MARKER = REPO / "tests" / "fixtures" / "gtk4_marker.py"
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 5000}
LIMITS = {"maxNodes": 2000, "maxDepth": 100, "timeBudgetMs": 10000}
PENDING = "consent_pending: "
GRANTED = "Wayland 共享已获准"


@pytest.fixture(scope="module")
def gnome():
    missing = missing_programs() + [p for p in ("/usr/bin/mousepad",) if not os.access(p, os.X_OK)]
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)} (scripts/install-deps installs them)")
    session = GnomeSession()
    session.start()
    try:
        yield session
    finally:
        session.stop()


class Desk:
    """One test's windows and backend in the shared GNOME session."""

    def __init__(self, gnome, start_backend, tmp_path):
        self.gnome = gnome
        self.apps = []
        self.b = start_backend(env=dict(gnome.env, VORLIX_HOME=str(tmp_path)))
        self.b.read_line()
        self.b.send(envelope("h", "handshake", HS))
        assert self.b.read_reply("h")["observation"]["kind"] == "ready"
        self.dialog = ConsentDialog(gnome.env)
        self.n = 0
        self.grants = 0

    def open(self, argv, title):
        self.apps.append(self.gnome.start_app(argv))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for w in self.windows():
                if w["title"] == title:
                    return w["window"]
            time.sleep(0.2)
        raise AssertionError(f"no window {title}")

    def request(self, op, params, timeout=30, **extra):
        self.n += 1
        rid = f"r{self.n}"
        self.b.send(envelope(rid, op, params, **extra))
        return self.b.read_reply(rid, timeout=timeout)

    def windows(self):
        return self.request("list_windows", {})["observation"]["windows"]

    def title_of(self, window):
        return next(w["title"] for w in self.windows() if w["window"] == window)

    def capture(self, window):
        # A shared stream's first frame may take a busy machine seconds.
        return self.request("capture_image", {"window": window, "maxEdge": 0, "maxBytes": 50_000_000,
                                              "timeBudgetMs": 15000})

    def click(self, window, x, y, generation):
        return self.request("act", dict(LIMITS, window=window, point={"x": x, "y": y}, expectGeneration=generation,
                                        action={"kind": "click", "button": "left", "count": 1}),
                            foreground=True)

    def read_grants(self, until_one=False, timeout=30):
        """Reads standard error (all that is there, or until the next grant
        line) and counts the grant lines seen so far."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.b.read_stderr_line(timeout=max(0.01, deadline - time.monotonic()) if until_one else 0.3)
            except TimeoutError:
                if until_one:
                    raise
                return self.grants
            if line is None:
                return self.grants
            if line.startswith(GRANTED):
                self.grants += 1
                if until_one:
                    return self.grants

    def close(self):
        for app in self.apps:
            self.gnome.end_app(app)


@pytest.fixture
def desk(gnome, start_backend, tmp_path):
    d = Desk(gnome, start_backend, tmp_path)
    yield d
    d.close()


def image_of(reply):
    from PIL import Image
    assert "observation" in reply, reply.get("reason")
    return Image.open(io.BytesIO(base64.b64decode(reply["observation"]["bytes"]))).convert("RGB")


def black_edges(img):
    """The image's edges that are black from end to end: where a window's
    transparent shadow would show."""
    w, h = img.size
    px = img.load()
    edges = {"left": [px[0, y] for y in range(h)], "right": [px[w - 1, y] for y in range(h)],
             "top": [px[x, 0] for x in range(w)], "bottom": [px[x, h - 1] for x in range(w)]}
    return [name for name, line in edges.items() if all(p == (0, 0, 0) for p in line)]


def red_centre(img):
    """The centre of the red marker button in the image."""
    w, h = img.size
    px = img.load()
    points = [(x, y) for y in range(h) for x in range(w) if px[x, y][0] > 220 and px[x, y][1] < 40 and px[x, y][2] < 40]
    assert points, "no red marker in the capture"
    return (min(p[0] for p in points) + max(p[0] for p in points)) // 2, \
           (min(p[1] for p in points) + max(p[1] for p in points)) // 2


def grant_on_demand(desk, window, titles, remote=True):
    """A capture that asks for consent, and the user's answer in the dialog."""
    first = desk.capture(window)
    assert first["reason"].startswith(PENDING), first
    desk.dialog.grant(titles, remote=remote)
    desk.read_grants(until_one=True)


def click_marker(desk, window):
    shot = desk.capture(window)
    img = image_of(shot)
    x, y = red_centre(img)
    desk.gnome.click_title(img.size[1])
    deadline = time.monotonic() + 30
    while True:  # the window becomes active once the shell has seen the user's click
        reply = desk.click(window, x, y, shot["observation"]["geometry"]["generation"])
        if not reply.get("reason", "").startswith("not_foreground") or time.monotonic() > deadline:
            return reply
        time.sleep(0.1)


def assert_marker_clicked(desk, window, title):
    """A click at the red marker's place in the window's image reaches the
    marker: the fixture names the button clicked in its title."""
    reply = click_marker(desk, window)
    assert reply["dispatch"] == "submitted", reply
    deadline = time.monotonic() + 30
    while desk.title_of(window) != f"{title}: 31" and time.monotonic() < deadline:
        time.sleep(0.1)
    assert desk.title_of(window) == f"{title}: 31"


def test_gtk4_and_gtk3_windows_each_need_one_grant_and_show_no_shadow(desk):
    pad = desk.open(["/usr/bin/mousepad"], "Untitled 1 - Mousepad")
    marker = desk.open(["/usr/bin/python3", str(MARKER), "Marker"], "Marker")  # on top, to be clicked
    grant_on_demand(desk, marker, ["Marker", "Untitled 1 - Mousepad"])

    for window in (marker, pad, marker, pad):
        reply = desk.capture(window)
        img = image_of(reply)
        geometry = reply["observation"]["geometry"]
        assert black_edges(img) == [], (window, geometry)
        assert (geometry["imageWidth"], geometry["imageHeight"]) == img.size
    # GTK 3 counts its shadow into the window: the image leaves it out and
    # says where the shown part lies.
    screen = desk.capture(pad)["observation"]["geometry"]["screen"]
    assert screen["x"] > 0 and screen["y"] > 0, screen
    assert desk.read_grants() == 1
    assert not desk.dialog.is_open()

    # A click at the marker's place in the GTK 4 image lands on the marker.
    assert_marker_clicked(desk, marker, "Marker")


def test_a_grant_without_remote_interaction_is_asked_again_by_the_next_act(desk):
    marker = desk.open(["/usr/bin/python3", str(MARKER), "Marker two"], "Marker two")
    grant_on_demand(desk, marker, ["Marker two"], remote=False)
    assert "observation" in desk.capture(marker)  # capturing needs no devices

    refused = click_marker(desk, marker)
    assert refused["dispatch"] == "not_dispatched"
    assert refused["reason"].startswith(PENDING), refused
    desk.dialog.grant(["Marker two"], remote=True)
    desk.read_grants(until_one=True)

    assert_marker_clicked(desk, marker, "Marker two")


def test_a_window_as_wide_as_the_monitor_needs_one_grant(desk):
    # Its shadow runs off the monitor's edge, so the shared frame is cut
    # there and shows less than the window's buffer.
    wide = desk.open(["/usr/bin/python3", str(MARKER), "Wide marker", "1280"], "Wide marker")
    grant_on_demand(desk, wide, ["Wide marker"])

    img = image_of(desk.capture(wide))
    assert black_edges(img) == []
    assert img.size[0] > 1200, img.size
    assert desk.read_grants() == 1
    assert not desk.dialog.is_open()
    assert_marker_clicked(desk, wide, "Wide marker")


def test_a_menu_the_host_opened_takes_its_keys_and_clicks(desk):
    # A GTK 3 menu takes the keyboard: its window is no longer ACTIVE while
    # the menu is up, yet it is still the window the user works in.
    title = "Untitled 1 - Mousepad"
    pad = desk.open(["/usr/bin/mousepad"], title)
    grant_on_demand(desk, pad, [title])
    shot = desk.capture(pad)
    img = image_of(shot)
    desk.gnome.click_title(img.size[1])
    geometry = shot["observation"]["geometry"]

    def act(action, **params):
        deadline = time.monotonic() + 30
        while True:  # the window becomes active once the shell has seen the user's click
            reply = desk.request("act", dict(LIMITS, window=pad, action=action, **params), foreground=True)
            if not reply.get("reason", "").startswith("not_foreground") or time.monotonic() > deadline:
                return reply
            time.sleep(0.1)

    # The last item of the last menu (Help, About), chosen by keys.
    for key in ("F10", "Left", "Up", "Enter"):
        reply = act({"kind": "press_key", "key": key})
        assert reply["dispatch"] == "submitted", (key, reply)
    deadline = time.monotonic() + 30
    while not any(w["title"].startswith("About") for w in desk.windows()):
        assert time.monotonic() < deadline, desk.windows()
        time.sleep(0.2)

    desk.gnome.user.key(0xFF1B)  # the user closes the About dialog (Escape)
    while any(w["title"].startswith("About") for w in desk.windows()):
        assert time.monotonic() < deadline, desk.windows()
        time.sleep(0.2)

    # A context menu is a popup window of the application's own: its keys
    # reach it too (a menu that is up is let go of with Escape).
    screen = geometry["screen"]
    text = {"x": screen["x"] + screen["width"] // 2, "y": screen["y"] + screen["height"] // 2}
    opened = act({"kind": "click", "button": "right", "count": 1}, expectGeneration=geometry["generation"], point=text)
    assert opened["dispatch"] == "submitted", opened
    time.sleep(1)
    escaped = desk.request("act", dict(LIMITS, window=pad, action={"kind": "press_key", "key": "Escape"}),
                           foreground=True)
    assert escaped["dispatch"] == "submitted", escaped

    # A click while a menu is up reaches the window: in its text, away from
    # the menu, it closes the menu.
    assert act({"kind": "press_key", "key": "F10"})["dispatch"] == "submitted"
    clicked = act({"kind": "click", "button": "left", "count": 1}, expectGeneration=geometry["generation"],
                  point={"x": screen["x"] + screen["width"] - 40, "y": screen["y"] + screen["height"] - 60})
    assert clicked["dispatch"] == "submitted", clicked

    # With the menu closed and another window in use, the window is refused
    # again.
    desk.open(["/usr/bin/python3", str(MARKER), "Menu neighbour"], "Menu neighbour")
    desk.gnome.click_title(300)
    deadline = time.monotonic() + 30
    while True:
        refused = desk.request("act", dict(LIMITS, window=pad, action={"kind": "press_key", "key": "Up"}),
                               foreground=True)
        if refused["dispatch"] == "not_dispatched" or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert refused["reason"].startswith("not_foreground"), refused
