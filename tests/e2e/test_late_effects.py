"""Acts whose effect shows after their own answer, and replies that hold it
all the same: background acts on GTK 4, which clicks a button 250 ms after
activating it and turns a switch at the end of its animation (in the private
X11 desktop and in a real GNOME Wayland session), and input through the
desktop portal, which the compositor hands on without waiting for the
application (typing into a GTK 3 editor in the GNOME session)."""

import time

import pytest

from desktop import DesktopError, start_gtk4_app
from gnome_session import ConsentDialog, GnomeSession, missing_programs
from harness import envelope
from test_act import act, start
from test_read_tree import NO_LIMITS, read_tree

TITLE = "Late effects"
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 5000}
TEXT = "The quick brown fox jumps over the lazy dog 1"  # 45 characters


@pytest.fixture
def gnome():
    """A real headless GNOME Wayland session, stopped after the test; skipped
    when GNOME is not installed."""
    missing = missing_programs()
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)} (scripts/install-deps installs them)")
    session = GnomeSession().start()
    try:
        yield session
    finally:
        session.stop()


def frame_titled(b, title, rid="lw", timeout=30):
    """The frame id of the native Wayland window titled `title`."""
    deadline = time.monotonic() + timeout
    while True:
        b.send(envelope(rid, "list_windows", {}))
        windows = b.read_reply(rid, timeout=30)["observation"]["windows"]
        found = [w for w in windows if title in w["title"] and w["window"] < 0]
        if found:
            return found[0]
        assert time.monotonic() < deadline, windows
        time.sleep(0.2)


def shown(reply):
    """(role, name) -> node of a reply's tree."""
    return {(n["role"], n["name"]): n for n in reply["observation"]["nodes"]}


def check_gtk4_acts(b, app, wid):
    nodes = read_tree(b, wid)["observation"]["nodes"]
    ref = {(n["role"], n["name"]): n["ref"] for n in nodes}

    reply = act(b, wid, ref[("button", "Count")], {"kind": "invoke"}, "click1")
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    assert ("text", "Clicked 1 times") in shown(reply), "the click's label is in the reply's own tree"
    app.expect("clicked button")

    for i, state in enumerate(["on", "off"]):
        reply = act(b, wid, ref[("check_box", "Switch")], {"kind": "set_toggle", "state": state}, "t%d" % i)
        assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
        assert shown(reply)[("check_box", "Switch")]["toggle"] == state
        app.expect("toggled switch " + state)
        # One press: no second turn follows while the first one animates.
        with pytest.raises(DesktopError):
            app.expect("toggled", timeout=0.5)

    reply = act(b, wid, ref[("button", "Count")], {"kind": "invoke"}, "click2")
    assert ("text", "Clicked 2 times") in shown(reply)


def test_gtk4_background_acts_on_x11(start_backend, desktop, gtk4_app):
    app = gtk4_app(TITLE)
    b = start(start_backend, desktop)
    check_gtk4_acts(b, app, app.xid)


def wayland_backend(start_backend, gnome, tmp_path):
    b = start_backend(env=dict(gnome.env, VORLIX_HOME=str(tmp_path)))
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h")["observation"]["kind"] == "ready"
    return b


def test_gtk4_background_acts_on_wayland(start_backend, gnome, tmp_path):
    app = start_gtk4_app(gnome, TITLE)
    try:
        b = wayland_backend(start_backend, gnome, tmp_path)
        check_gtk4_acts(b, app, frame_titled(b, TITLE)["window"])
    finally:
        app.stop()


def test_typing_through_the_portal_is_in_each_reply(start_backend, gnome, tmp_path):
    gnome.start_app(["mousepad"])
    b = wayland_backend(start_backend, gnome, tmp_path)
    window = frame_titled(b, "Mousepad")
    wid = window["window"]
    edit = next(n["ref"] for n in read_tree(b, wid)["observation"]["nodes"] if n["role"] == "edit")

    capture = {"window": wid, "maxEdge": 64, "maxBytes": 10_000_000, "timeBudgetMs": 5000}
    b.send(envelope("c0", "capture_image", capture))
    assert b.read_reply("c0", timeout=30)["reason"].startswith("consent_pending: ")
    ConsentDialog(gnome.env).grant([window["title"]], remote=True)
    deadline = time.monotonic() + 30
    while True:
        b.send(envelope("c", "capture_image", capture))
        if b.read_reply("c", timeout=30).get("observation", {}).get("kind") == "image":
            break
        assert time.monotonic() < deadline, "the granted session never shared the window"
        time.sleep(0.3)

    def key(rid, name, **params):
        return act(b, wid, None, {"kind": "press_key", "key": name, **params}, rid, foreground=True)

    def text_in(reply):
        return next(n.get("value") for n in reply["observation"]["nodes"] if n["role"] == "edit")

    # Mousepad is the active window once it maps (the stand-in user has a keyboard).
    deadline = time.monotonic() + 30
    while (reply := key("k", "end"))["dispatch"] == "not_dispatched":
        assert time.monotonic() < deadline, reply
        gnome.user.click(640, 512)
        time.sleep(0.3)

    # Read back from the whole window and from the text alone, whose short
    # read would come first of all.
    for root in (None, edit):
        extra = {"root": root} if root else {}
        for i in range(10):
            key("all%d" % i, "a", modifiers=["ctrl"])
            assert text_in(key("del%d" % i, "delete")) == ""
            reply = act(b, wid, None, {"kind": "type_text", "text": TEXT}, "type%d" % i, foreground=True, **extra)
            assert reply["dispatch"] == "unknown" and reply["reason"].startswith("字符经合成器"), reply
            assert text_in(reply) == TEXT, (root, i)
        assert text_in(key("bs", "backspace", **extra)) == TEXT[:-1]
