"""The window list in a real session: GTK and Qt windows, a window without
accessibility, a minimized window, a popup and a frame without a window."""

import os
import time

from desktop import Session, start_gtk_app
from harness import envelope
from test_read_tree import NO_LIMITS

HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 2000}

FAKE_FRAME = {"tree": {"name": "Fake app", "children": [
    {"id": "frame", "role": "frame", "name": "Only accessible",
     "states": ["active", "enabled", "sensitive", "showing", "visible"],
     "extents": [900, 700, 100, 50]}]}}


def handshake(b):
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h")["observation"]["kind"] == "ready"


def list_windows(b, rid="l"):
    b.send(envelope(rid, "list_windows", {}))
    reply = b.read_reply(rid, timeout=30)
    assert "reason" not in reply, reply
    obs = reply["observation"]
    assert obs["kind"] == "windows" and isinstance(obs["capturedAt"], int)
    return obs["windows"]


def test_window_list(start_backend, desktop, gtk_app, qt_app, x11_window, fake_atspi_app):
    gtk = gtk_app("Gtk Main", options=["--layout", "all"])
    qt = qt_app("Qt Main")
    plain = x11_window("Plain X")
    nopid = x11_window("No Pid X", options=["--no-pid"])
    fake = fake_atspi_app(FAKE_FRAME)
    b = start_backend(env=desktop.env)
    handshake(b)

    windows = list_windows(b)
    by_title = {w["title"]: w for w in windows}
    assert by_title["Gtk Main"]["window"] == gtk.xid
    assert by_title["Gtk Main"]["pid"] == gtk.proc.pid
    assert by_title["Qt Main"]["window"] == qt.xid
    assert by_title["Plain X"] == {"window": plain.xid, "pid": plain.proc.pid,
                                   "title": "Plain X", "className": "X11Window"}
    # Without _NET_WM_PID the X server's client ids give the pid.
    assert by_title["No Pid X"]["pid"] == nopid.proc.pid
    # A frame no window claims comes after the windows, with a negative id.
    frame = by_title["Only accessible"]
    assert frame["window"] < 0 and windows.index(frame) == len(windows) - 1
    assert frame["pid"] == fake.proc.pid
    # The topmost window comes first: the last one mapped.
    assert windows[0]["title"] == "Only accessible" or windows[0]["window"] == nopid.xid

    # A popup shows no new entry; a minimized window stays listed.
    gtk.send("popup show")
    gtk.expect("popup shown")
    plain.send("iconify")
    plain.expect("iconified")
    titles = [w["title"] for w in list_windows(b, "l2")]
    assert sorted(titles) == sorted(by_title)


def test_without_x_server_frames_are_still_listed(start_backend, desktop, fake_atspi_app):
    fake_atspi_app(FAKE_FRAME)
    env = dict(desktop.env)
    env.pop("DISPLAY")
    b = start_backend(env=env)
    handshake(b)
    windows = list_windows(b)
    assert [w["title"] for w in windows] == ["Only accessible"]


def test_a_manager_that_keeps_only_the_plain_list(start_backend):
    """xfwm4 keeps _NET_CLIENT_LIST alone while it manages one window and
    deletes it with its last: the lone window is still listed and usable, and
    once it has closed its id is lost, not a missing window manager."""
    with Session(wm="xfwm4") as session:
        app = start_gtk_app(session, "Lone")
        try:
            b = start_backend(env=session.env)
            handshake(b)
            deadline = time.monotonic() + 30
            while True:
                lone = [w for w in list_windows(b) if w.get("pid") == app.pid]
                if lone or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            assert [w["title"] for w in lone] == ["Lone"]
            window = lone[0]["window"]
            b.send(envelope("r", "read_tree", dict(NO_LIMITS, window=window)))
            reply = b.read_reply("r", timeout=30)
            assert "reason" not in reply, reply
        finally:
            app.stop()
        deadline = time.monotonic() + 30
        while [w for w in list_windows(b) if w.get("pid") == app.pid] and time.monotonic() < deadline:
            time.sleep(0.05)
        b.send(envelope("r2", "read_tree", dict(NO_LIMITS, window=window)))
        assert b.read_reply("r2", timeout=30)["reason"] == "target_lost: 窗口 %d 已不存在" % window
