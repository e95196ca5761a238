"""Typing on X11 while the keyboard goes elsewhere: another application's
window takes the focus in the middle of a long text, with and without the
target's menu open, and another window of the target's application holds the
keyboard with its context menu. Where the keys landed is read from the
applications' own reports ("key …" per key press), never from the reply."""

import re
import subprocess
import threading
import time
from contextlib import contextmanager

import pytest

from harness import envelope
from test_act import refs_by_name, start
from test_read_tree import NO_LIMITS

CLICK = {"kind": "click", "button": "left", "count": 1}
# Waits for the apps and the desktop allow for a heavily loaded machine.
STARTUP = 60
# Long texts, so that typing still runs when the focus moves on any machine
# (the move waits for the target's first keys, not for a time). Few distinct
# characters borrow their keycodes once, and the window manager, which
# reloads its keymap on every change, keeps up and moves the focus at once;
# distinct characters change the keymap all the time.
FEW = "abcdefghijklmnop" * 2500
DISTINCT = "".join(chr(0x4E00 + i) for i in range(3000))
# How the focus moves: the window manager activates another application's
# window (as a pager or launcher asks it to), or another client puts the
# keyboard focus on its own window.
MOVES = {
    "activated": (FEW, ["xdotool", "windowactivate"]),
    "focused": (DISTINCT, ["xdotool", "windowfocus"]),
}
STOPPED = re.compile(r"^(not_foreground|not_focused): .* · 已发送 (\d+) / (\d+) 个字符$")


def act(b, window, action, rid, **params):
    b.send(envelope(rid, "act", dict(NO_LIMITS, window=window, action=action, **params), foreground=True))
    return b.read_reply(rid, timeout=60)


def keys_seen(app, settle=None):
    """The key presses APP reported so far; SETTLE is a command whose echo
    shows that the app has handled what came before it."""
    if settle:
        app.send(settle)
        app.expect(settle, timeout=STARTUP)
    return [line for line in app.lines if line.startswith("key ")]


@contextmanager
def draining(*apps):
    """Reads the apps' reports while typing runs, so that no app stalls on a
    full pipe; app.lines fills meanwhile (no expect until the end)."""
    done = threading.Event()

    def drain(app):
        while not done.is_set() and app._read(0.05):
            pass

    threads = [threading.Thread(target=drain, args=(app,), daemon=True) for app in apps]
    for t in threads:
        t.start()
    try:
        yield
    finally:
        done.set()
        for t in threads:
            t.join()


def wait_for(condition, what, timeout=STARTUP):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)


def menu_is_open(b, window):
    """Whether the File menu's items are on the screen (closed GTK menus
    place them at the minimum coordinate)."""
    _, nodes = refs_by_name(b, window)
    return any(n["name"] == "New" and n.get("rect", {}).get("x", -2**31) > -10**6 for n in nodes)


@pytest.mark.parametrize("menu_open", [False, True], ids=["plain", "menu_open"])
@pytest.mark.parametrize("move", sorted(MOVES))
def test_another_application_takes_the_focus_mid_text(start_backend, desktop, gtk_app, move, menu_open):
    text, command = MOVES[move]
    other = gtk_app("Other", options=["--widgets", "button"], timeout=STARTUP)
    # Keys go to a button: each is reported once, in a short line.
    target = gtk_app("Target", options=["--widgets", "menubar,button"], timeout=STARTUP)
    b = start(start_backend, desktop)
    refs, _ = refs_by_name(b, target.xid)
    assert act(b, target.xid, CLICK, "c", ref=refs["Press"])["dispatch"] == "submitted"
    if menu_open:
        assert act(b, target.xid, {"kind": "press_key", "key": "f10"}, "m")["dispatch"] == "submitted"
        deadline = time.monotonic() + STARTUP
        while not menu_is_open(b, target.xid):
            assert time.monotonic() < deadline, "the File menu did not open"
            time.sleep(0.1)
    before_target = len(keys_seen(target, "title Target ready"))
    before_other = len(keys_seen(other, "title Other ready"))

    with draining(target, other):
        b.send(envelope("t", "act", dict(NO_LIMITS, window=target.xid, action={"kind": "type_text", "text": text}),
                        foreground=True))
        wait_for(lambda: len(keys_seen(target)) >= before_target + 20, "no keys reached the target")
        # Another application's window takes the focus.
        subprocess.run(command + [str(other.xid)], env=desktop.env, check=True, timeout=30)
        reply = b.read_reply("t", timeout=120)

    got_other = len(keys_seen(other, "title Other settled")) - before_other
    got_target = len(keys_seen(target, "title Target settled")) - before_target
    stopped = STOPPED.match(reply.get("reason", ""))
    assert reply["dispatch"] == "unknown" and stopped, (reply.get("reason"), got_target, got_other)
    sent, total = int(stopped.group(2)), int(stopped.group(3))
    assert total == len(text) and 20 <= sent < total, reply
    # The check and the keys it clears go out under one server grab: not even
    # one key can go astray.
    assert got_other == 0, (got_other, reply)
    assert got_target == sent, (got_target, reply)


def test_a_context_menu_of_another_window_of_the_application_holds_the_keys(start_backend, desktop, gtk_app):
    app = gtk_app("Main", options=["--widgets", "entry"], timeout=STARTUP)
    b = start(start_backend, desktop)
    refs, _ = refs_by_name(b, app.xid)
    assert act(b, app.xid, CLICK, "c", ref=refs["Entry"])["dispatch"] == "submitted"
    app.send("window Second")
    app.expect("window 0x", timeout=STARTUP)
    app.send("context Second")
    app.expect("context shown", timeout=STARTUP)  # mapped, with its grab taken before
    before = len(keys_seen(app))

    # Enter in the context menu would run its first item.
    for rid, action in [("t", {"kind": "type_text", "text": "ab\n"}), ("k", {"kind": "press_key", "key": "enter"})]:
        reply = act(b, app.xid, action, rid)
        assert reply["dispatch"] == "not_dispatched" and reply["reason"].startswith("not_foreground: "), reply
    keys_seen(app, "title settled")
    assert not any(line.startswith("activated context") for line in app.lines), app.lines
    assert len(keys_seen(app)) == before, app.lines
