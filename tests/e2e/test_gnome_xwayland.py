"""X11 applications in a GNOME Wayland session: mutter runs Xwayland, whose
keymap comes from the compositor and cannot be changed by a client, and
decorates X11 windows itself."""

import os
import subprocess
import time
from pathlib import Path

import pytest

from gnome_session import GnomeSession, missing_programs
from harness import envelope

REPO = Path(__file__).resolve().parents[2]
GTK_APP = REPO / "tests" / "fixtures" / "gtk_app.py"
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 5000}
LIMITS = {"maxNodes": 500, "maxDepth": 50, "timeBudgetMs": 5000}
TITLE = "Xwayland entry"


@pytest.fixture(scope="module")
def gnome():
    missing = missing_programs() + [p for p in ("/usr/bin/Xwayland",) if not os.access(p, os.X_OK)]
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)} (scripts/install-deps installs them)")
    session = GnomeSession(xwayland=True)
    session.start()
    try:
        yield session
    finally:
        session.stop()


class Host:
    def __init__(self, b):
        self.b = b
        self.n = 0

    def request(self, op, params, **extra):
        self.n += 1
        rid = f"r{self.n}"
        self.b.send(envelope(rid, op, params, **extra))
        return self.b.read_reply(rid, timeout=30)

    def act(self, window, action, ref=None, **extra):
        params = dict(LIMITS, window=window, action=action, **({"ref": ref} if ref else {}), **extra)
        return self.request("act", params, foreground=True)


def entry_value(reply, ref):
    return next(n.get("value") for n in reply["observation"]["nodes"] if n["ref"] == ref)


def test_an_x11_window_is_listed_once_and_typed_into_through_its_keymap(gnome, start_backend):
    app = gnome.start_app(["/usr/bin/python3", str(GTK_APP), TITLE], env=dict(gnome.x11_env, GDK_BACKEND="x11"),
                          stdin=subprocess.PIPE)
    try:
        host = Host(start_backend(env=dict(gnome.env, **gnome.x11_env)))
        host.b.read_line()
        host.b.send(envelope("h", "handshake", HS))
        assert host.b.read_reply("h")["observation"]["kind"] == "ready"

        # Listed once: the X11 window, with its accessible frame associated.
        # Right after the map the frame may still report where the window
        # was before mutter placed it, so the first listings may show both.
        def listing():
            return [w for w in host.request("list_windows", {})["observation"]["windows"] if w["title"] == TITLE]

        def once(listed):
            return len(listed) == 1 and listed[0]["window"] > 0

        deadline = time.monotonic() + 30
        while True:
            listed = listing()
            if once(listed) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        assert once(listed), listed
        assert listing() == listed
        window = listed[0]["window"]
        nodes = host.request("read_tree", dict(LIMITS, window=window))["observation"]["nodes"]
        entry = next(n for n in nodes if n["name"] == "Entry")

        # The user clicks into the entry (XTEST pointer input cannot be
        # checked on Xwayland); then the host types.
        r = entry["rect"]
        gnome.user.click(r["x"] + r["width"] // 2, r["y"] + r["height"] // 2)
        deadline = time.monotonic() + 30
        while True:
            typed = host.act(window, {"kind": "type_text", "text": "Hello, world!"}, entry["ref"])
            if not typed.get("reason", "").startswith(("not_foreground", "not_focused")):
                break
            assert time.monotonic() < deadline, typed
            time.sleep(0.1)
        assert typed["dispatch"] == "submitted", typed
        assert entry_value(typed, entry["ref"]) == "Hello, world!"

        # Characters that no key holds are left out and named, each once.
        partial = host.act(window, {"kind": "type_text", "text": "é1é"}, entry["ref"])
        assert partial["dispatch"] == "unknown", partial
        assert partial["reason"].startswith("text_unsupported: "), partial
        assert partial["reason"].count("「é」") == 1 and partial["reason"].endswith("已发送 1 / 3 个字符")
        assert entry_value(partial, entry["ref"]) == "Hello, world!1"
    finally:
        gnome.end_app(app)

    # Closed: lost, not merely in the background.
    deadline = time.monotonic() + 30
    while True:
        gone = host.act(window, {"kind": "press_key", "key": "x"})
        if gone.get("reason", "").startswith("target_lost") or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert gone["dispatch"] == "not_dispatched" and gone["reason"] == f"target_lost: 窗口 {window} 已不存在", gone
    click = host.act(window, {"kind": "click", "button": "left", "count": 1}, point={"x": 5, "y": 5},
                     expectGeneration="0,0,1,1@96#0")
    assert click["reason"] == gone["reason"], click


# Two layouts, the second one active: y and z trade places.
SECOND_LAYOUT = ("[org/gnome/desktop/input-sources]\n"
                 "sources=[('xkb', 'us'), ('xkb', 'de')]\n"
                 "mru-sources=[('xkb', 'de'), ('xkb', 'us')]\n")


@pytest.fixture
def gnome_second_layout():
    missing = missing_programs() + [p for p in ("/usr/bin/Xwayland",) if not os.access(p, os.X_OK)]
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)} (scripts/install-deps installs them)")
    session = GnomeSession(xwayland=True, settings=SECOND_LAYOUT)
    session.start()
    try:
        yield session
    finally:
        session.stop()


def test_typing_through_the_keymap_uses_the_active_layout(gnome_second_layout, start_backend):
    gnome = gnome_second_layout
    title = "Xwayland layout"
    app = gnome.start_app(["/usr/bin/python3", str(GTK_APP), title], env=dict(gnome.x11_env, GDK_BACKEND="x11"),
                          stdin=subprocess.PIPE)
    try:
        host = Host(start_backend(env=dict(gnome.env, **gnome.x11_env)))
        host.b.read_line()
        host.b.send(envelope("h", "handshake", HS))
        assert host.b.read_reply("h")["observation"]["kind"] == "ready"
        deadline = time.monotonic() + 20
        while True:
            listed = [w for w in host.request("list_windows", {})["observation"]["windows"]
                      if w["title"] == title and w["window"] > 0]
            if len(listed) == 1 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        assert len(listed) == 1, listed
        window = listed[0]["window"]
        nodes = host.request("read_tree", dict(LIMITS, window=window))["observation"]["nodes"]
        entry = next(n for n in nodes if n["name"] == "Entry")
        r = entry["rect"]
        gnome.user.click(r["x"] + r["width"] // 2, r["y"] + r["height"] // 2)
        # Letters on different keys in the two layouts, with and without
        # Shift. The compositor locks its layout on Xwayland's own keyboard;
        # the keys come out in the layout of the XTEST keyboard they come from.
        text = "zyZY"
        deadline = time.monotonic() + 20
        while True:
            typed = host.act(window, {"kind": "type_text", "text": text}, entry["ref"])
            if not typed.get("reason", "").startswith(("not_foreground", "not_focused")):
                break
            assert time.monotonic() < deadline, typed
            time.sleep(0.1)
        # The entry holds what was typed, as the application reports it.
        assert typed["dispatch"] == "submitted", typed
        assert entry_value(typed, entry["ref"]) == text, typed
    finally:
        gnome.end_app(app)
