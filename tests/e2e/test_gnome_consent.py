"""In a real GNOME Wayland session the portal's consent dialog is the user's
to answer: while it waits, the backend reads it but refuses every act on it
and all portal input, the dialog still waits, and once the user (the test,
through AT-SPI) grants, the capture that asked for it works."""

import os
import shutil
import time

import pytest

from gnome_session import ConsentDialog, GnomeSession, missing_programs
from harness import envelope
from test_foreground import act_at
from test_read_tree import NO_LIMITS

HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 5000}
CONSENT = "consent_user_only: 「{}」是系统授权框，只能由用户本人作答；可以读取其内容并转告用户"
DIALOG = "Remote desktop"
EDITOR = "Untitled 1 - Mousepad"
# A point act must name the geometry it was aimed at; without a capture the
# host has none of a portal window's, and the refusal comes before the check.
AIMED = {"point": {"x": 20, "y": 20}, "expectGeneration": "0,0,1,1@96#0"}


@pytest.fixture
def gnome():
    missing = missing_programs() + [p for p in ["/usr/bin/mousepad"] if not os.access(p, os.X_OK)]
    if missing or shutil.which("gnome-shell") is None:
        pytest.skip("not installed: " + " ".join(missing))
    session = GnomeSession().start()
    try:
        yield session
    finally:
        session.stop()


def window_named(b, title, timeout=30.0):
    deadline = time.monotonic() + timeout
    n = 0
    while True:
        n += 1
        b.send(envelope("lw%d" % n, "list_windows", {}))
        windows = b.read_reply("lw%d" % n, timeout=30)["observation"]["windows"]
        found = [w["window"] for w in windows if w["title"] == title]
        if found:
            return found[0]
        assert time.monotonic() < deadline, f"no window {title!r}: {windows}"
        time.sleep(0.2)


def capture(b, window, rid):
    p = {"window": window, "maxEdge": 64, "maxBytes": 10_000_000, "timeBudgetMs": 3000}
    b.send(envelope(rid, "capture_image", p))
    return b.read_reply(rid, timeout=30)


def tree(b, window, rid="t"):
    b.send(envelope(rid, "read_tree", dict(NO_LIMITS, window=window)))
    reply = b.read_reply(rid, timeout=30)
    assert reply["observation"]["kind"] == "tree", reply
    return reply["observation"]["nodes"]


def test_the_consent_dialog_is_the_users_to_answer(start_backend, gnome, tmp_path):
    gnome.start_app(["mousepad"])
    b = start_backend(env=dict(gnome.env, VORLIX_HOME=str(tmp_path)))
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h", timeout=30)["observation"]["kind"] == "ready"
    editor = window_named(b, EDITOR)

    # The first capture asks the user, in the portal's dialog.
    reply = capture(b, editor, "c0")
    assert reply["reason"].startswith("consent_pending:"), reply
    dialog = window_named(b, DIALOG)

    # The host can read what is asked ...
    nodes = tree(b, dialog)
    by_name = {(n["role"], n["name"]): n for n in nodes}
    share = next(n for n in nodes if n["role"] == "button" and n["name"].endswith(" Share"))
    remote = next(n for n in nodes if n["name"] == "Allow remote interaction" and n["role"] == "check_box")
    item = next(n for n in nodes if n["name"] == EDITOR and n["role"] == "list_item")
    assert (by_name.get(("text", "Select window to share with the requesting application")) is not None)

    # ... but not answer it: neither in the background nor with input, on
    # the dialog or on a window it may cover.
    refused = CONSENT.format(DIALOG)
    cases = [
        ({"kind": "invoke"}, {"ref": share["ref"]}, refused),
        ({"kind": "set_toggle", "state": "on"}, {"ref": remote["ref"]}, refused),
        ({"kind": "select"}, {"ref": item["ref"]}, refused),
        ({"kind": "close_window"}, {}, refused),
        ({"kind": "click", "button": "left", "count": 1}, AIMED, refused),
        ({"kind": "type_text", "text": "y"}, {}, refused),
    ]
    for i, (action, params, reason) in enumerate(cases):
        reply = act_at(b, dialog, action, "d%d" % i, **params)
        assert (reply["dispatch"], reply.get("reason")) == ("not_dispatched", reason), (action, reply)
    for i, action in enumerate([{"kind": "click", "button": "left", "count": 1}, {"kind": "type_text", "text": "y"}]):
        params = AIMED if action["kind"] == "click" else {}
        reply = act_at(b, editor, action, "e%d" % i, **params)
        assert reply["dispatch"] == "not_dispatched", reply
        assert reply["reason"].startswith("consent_user_only: 系统授权框「%s」" % DIALOG), reply

    # The dialog still waits, as the user left it.
    after = tree(b, dialog, "t2")
    assert not next(n for n in after if n["ref"] == remote["ref"]).get("toggle") == "on"
    assert not next(n for n in after if n["ref"] == item["ref"]).get("selected")
    reply = capture(b, editor, "c1")
    assert reply["reason"].startswith("consent_pending:"), reply

    # The user grants; the capture works.
    ConsentDialog(gnome.env).grant([EDITOR])
    deadline = time.monotonic() + 30
    n = 0
    while True:
        n += 1
        reply = capture(b, editor, "c%d" % (n + 1))
        if reply.get("observation", {}).get("kind") == "image":
            break
        assert time.monotonic() < deadline, reply
        time.sleep(0.3)


def test_a_portal_file_chooser_stays_usable(start_backend, gnome, tmp_path):
    b = start_backend(env=dict(gnome.env, VORLIX_HOME=str(tmp_path)))
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h", timeout=30)["observation"]["kind"] == "ready"
    # GNOME's own backend serves the file chooser too (GTK 4).
    portal = gnome.bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    portal.OpenFile("", "Pick a file", {"handle_token": "pick"}, dbus_interface="org.freedesktop.portal.FileChooser")
    chooser = window_named(b, "Pick a file")
    cancel = next(n for n in tree(b, chooser) if n["role"] == "button" and n["name"].endswith(" Cancel"))
    reply = act_at(b, chooser, {"kind": "invoke"}, "i", ref=cancel["ref"])
    assert reply["dispatch"] == "submitted", reply
    deadline = time.monotonic() + 30
    while True:
        b.send(envelope("l", "list_windows", {}))
        titles = [w["title"] for w in b.read_reply("l", timeout=30)["observation"]["windows"]]
        if "Pick a file" not in titles:
            break
        assert time.monotonic() < deadline, titles
        time.sleep(0.2)
