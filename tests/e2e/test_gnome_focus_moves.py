"""Typing through the portal while the focus moves, on a real GNOME session:
another client's consent dialog, which takes the keyboard, and another
application's window, each appearing in the middle of a long type_text, with
and without the target's menu open. Where the keys landed is read from the
applications themselves: the target's text, the dialog's own state, the
other application's report of its input."""

import os
import select
import subprocess
import time
from pathlib import Path

import pytest

from gnome_session import GnomeSession, missing_programs
from harness import envelope
from test_gnome_wayland import HS, LIMITS, Desk, grant_on_demand, image_of

REPO = Path(__file__).resolve().parents[2]
GTK4_APP = REPO / "tests" / "fixtures" / "gtk4_app.py"
TITLE = "Untitled 1 - Mousepad"
# Words, then what answers a consent dialog when it gets the keys: Tabs walk
# to its buttons, a space ticks "Allow remote interaction" or presses one.
TEXT = "".join(f"w{i:02d} " for i in range(24)) + "\t" * 8 + " "
# Keys that an open GTK 3 menu ignores (no item has a digit as mnemonic),
# with the same ending.
MENU_TEXT = "1" * 12 + "\t" * 8 + " "
# Long enough that any backend is still typing when the focus moves.
START_AFTER = 1.5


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


@pytest.fixture
def desk(gnome, start_backend, tmp_path):
    d = Desk(gnome, start_backend, tmp_path)
    yield d
    d.close()


def editor_in_use(desk, home, menu):
    """Mousepad, shared with remote interaction, clicked by the user, and
    with its menu bar's first menu open when `menu`. Its settings are its
    own: a mousepad ended with unsaved text brings that text back."""
    env = {name: str(home / name.lower()) for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                                       "XDG_CACHE_HOME")}
    desk.apps.append(desk.gnome.start_app(["/usr/bin/mousepad"], env=env))
    deadline = time.monotonic() + 20
    while not any(w["title"] == TITLE for w in desk.windows()):
        assert time.monotonic() < deadline, desk.windows()
        time.sleep(0.2)
    pad = next(w["window"] for w in desk.windows() if w["title"] == TITLE)
    grant_on_demand(desk, pad, [TITLE])
    desk.gnome.click_title(image_of(desk.capture(pad)).size[1])
    deadline = time.monotonic() + 10
    for key in (["End", "F10"] if menu else ["End"]):
        while True:  # the window becomes active once the shell has seen the user's click
            reply = desk.request("act", dict(LIMITS, window=pad, action={"kind": "press_key", "key": key}),
                                 foreground=True)
            if not reply.get("reason", "").startswith("not_foreground") or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        assert reply["dispatch"] != "not_dispatched", reply
    time.sleep(0.5)
    return pad


def ask_for_consent(desk, start_backend, tmp_path, pad):
    """Another client of the portal asks to share a window: the portal's
    dialog opens and takes the keyboard."""
    other = start_backend(env=dict(desk.gnome.env, VORLIX_HOME=str(tmp_path / "other")))
    other.read_line()
    other.send(envelope("h", "handshake", HS))
    assert other.read_reply("h", timeout=15)["observation"]["kind"] == "ready"
    other.send(envelope("c", "capture_image", {"window": pad, "maxEdge": 64, "maxBytes": 10_000_000,
                                               "timeBudgetMs": 3000}))
    return other


def type_while(desk, pad, text, interrupt):
    """Types `text` into `pad` and calls `interrupt` while the keys go out;
    the act's reply."""
    desk.n += 1
    rid = f"type{desk.n}"
    desk.b.send(envelope(rid, "act", dict(LIMITS, window=pad, action={"kind": "type_text", "text": text}),
                         foreground=True))
    time.sleep(START_AFTER)
    interrupt()
    return desk.b.read_reply(rid, timeout=180)


def editor_text(desk, pad):
    nodes = desk.request("read_tree", dict(LIMITS, window=pad))["observation"]["nodes"]
    return next(n.get("value", "") for n in nodes if n["role"] == "edit")


def assert_dialog_untouched(desk):
    """The dialog is still open as it came up: nothing shared, remote
    interaction off, no window chosen."""
    assert desk.dialog.state() == {"open": True, "remote": False, "selected": []}


def assert_stopped(reply):
    assert reply["dispatch"] in ("unknown", "not_dispatched"), reply
    assert reply["reason"].split(":")[0] in ("consent_user_only", "not_foreground"), reply


def test_a_consent_dialog_mid_typing_gets_no_key(desk, start_backend, tmp_path):
    pad = editor_in_use(desk, tmp_path, menu=False)
    other = []
    reply = type_while(desk, pad, TEXT,
                       lambda: other.append(ask_for_consent(desk, start_backend, tmp_path, pad)))
    landed = editor_text(desk, pad)
    assert_dialog_untouched(desk)
    assert_stopped(reply)
    # The target's text is what was typed, up to where typing stopped; the
    # reply counts only what reached it, and at most one key went out
    # after the focus moved.
    assert TEXT.startswith(landed), landed
    assert 0 < len(landed) < len(TEXT)
    if reply["dispatch"] == "unknown":
        confirmed = int(reply["reason"].split(" 已送达 ")[1].split(" /")[0])
        assert confirmed <= len(landed) <= confirmed + 1, (landed, reply)
    desk.dialog.cancel()


def test_a_consent_dialog_while_the_menu_is_open_gets_no_key(desk, start_backend, tmp_path):
    pad = editor_in_use(desk, tmp_path, menu=True)
    other = []
    reply = type_while(desk, pad, MENU_TEXT,
                       lambda: other.append(ask_for_consent(desk, start_backend, tmp_path, pad)))
    assert_dialog_untouched(desk)
    assert_stopped(reply)
    desk.dialog.cancel()


def test_another_application_taking_the_focus_from_the_open_menu_gets_no_key(desk, tmp_path):
    pad = editor_in_use(desk, tmp_path, menu=True)
    apps = []

    def open_other():
        # gtk4_app.py reports each change of its switch and entry: a space
        # or a digit that reached it shows up here.
        app = desk.gnome._start(["/usr/bin/python3", str(GTK4_APP), "Other app"], stdout=subprocess.PIPE,
                                stdin=subprocess.PIPE, log="gtk4_app")
        apps.append(app)
        ready, _, _ = select.select([app.stdout], [], [], 30)
        lines.append(app.stdout.readline().decode().strip() if ready else "")

    lines = []
    reply = type_while(desk, pad, "1" * 40 + MENU_TEXT, open_other)
    app = apps[0]
    try:
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            ready, _, _ = select.select([app.stdout], [], [], 0.2)
            if ready:
                line = app.stdout.readline()
                if not line:
                    break
                lines.append(line.decode().strip())
        assert any(line.startswith("ready") for line in lines), lines
        assert [line for line in lines if not line.startswith("ready")] == [], lines
        assert_stopped(reply)
    finally:
        desk.gnome.end_app(app)


def test_a_context_menu_of_another_window_of_the_application_takes_no_key(desk, tmp_path):
    """Nothing tells which window of an application a popup menu belongs to:
    while window B of the editor shows its context menu, keys for window A
    are refused, and neither window's text changes."""
    first = editor_in_use(desk, tmp_path, menu=False)
    reply = desk.request("act", dict(LIMITS, window=first, action={"kind": "press_key", "key": "n",
                                                                  "modifiers": ["ctrl", "shift"]}), foreground=True)
    assert reply["dispatch"] != "not_dispatched", reply
    deadline = time.monotonic() + 20
    while not any(w["title"] == "Untitled 2 - Mousepad" for w in desk.windows()):
        assert time.monotonic() < deadline, desk.windows()
        time.sleep(0.2)
    second = next(w["window"] for w in desk.windows() if w["title"] == "Untitled 2 - Mousepad")
    # The user right-clicks the new window's text, in the middle of the
    # monitor where it opened.
    user = desk.gnome.user
    user.move(640, 512)
    time.sleep(0.1)
    user.session.NotifyPointerButton(0x111, True)
    user.session.NotifyPointerButton(0x111, False)
    time.sleep(1)
    reply = desk.request("act", dict(LIMITS, window=first, action={"kind": "type_text", "text": "a"}),
                         foreground=True)
    assert reply["dispatch"] == "not_dispatched", reply
    assert reply["reason"].startswith("not_foreground"), reply
    user.key(0xFF1B)  # the user closes the menu (Escape)
    assert editor_text(desk, first) == "" and editor_text(desk, second) == ""
