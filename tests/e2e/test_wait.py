"""Wait requests end to end against a real GTK window: each condition met,
the target going away, time-outs, deadlines and cancellation, and a wait
running beside the worker."""

import time

from harness import envelope
from test_read_tree import NO_LIMITS, read_tree, start

LONG = 20000


def wait_params(window, until, **extra):
    p = dict(NO_LIMITS, window=window, until=until, pollMs=20, timeoutMs=LONG)
    p.update(extra)
    return p


def node_ref(b, window, name, role="button"):
    nodes = read_tree(b, window, "find")["observation"]["nodes"]
    return next(n["ref"] for n in nodes if n["name"] == name and n["role"] == role)


def disabled_press(app, b):
    """The ref of the fixture's button, made insensitive first."""
    app.send("sensitive button off")
    app.expect("sensitive button off")
    return node_ref(b, app.xid, "Press")


def test_conditions_met_later_while_the_worker_keeps_serving(start_backend, desktop, gtk_app):
    app = gtk_app("Waiting")
    b = start(start_backend, desktop)
    ref = disabled_press(app, b)

    b.send(envelope("w", "wait", wait_params(app.xid, "enabled", ref=ref)))
    # The wait runs on its own thread: the worker answers meanwhile.
    b.send(envelope("lw", "list_windows", {}))
    assert "observation" in b.read_reply("lw", timeout=30)
    app.send("sensitive button on")
    reply = b.read_reply("w", timeout=30)
    obs = reply["observation"]
    assert obs["kind"] == "wait" and obs["found"] is True and "reason" not in obs
    press = next(n for n in obs["nodes"] if n["ref"] == ref)
    assert press["enabled"] is True

    # The entry's text becomes the awaited value, byte for byte.
    entry = node_ref(b, app.xid, "Entry", role="edit")
    b.send(envelope("v", "wait", wait_params(app.xid, "value", ref=entry, value="Später")))
    time.sleep(0.2)
    app.send("set entry später")
    time.sleep(0.2)
    app.send("set entry Später")
    obs = b.read_reply("v", timeout=30)["observation"]
    assert obs["found"] is True
    assert next(n for n in obs["nodes"] if n["ref"] == entry)["value"] == "Später"


def test_gone_and_target_gone(start_backend, desktop, gtk_app):
    app = gtk_app("Going")
    b = start(start_backend, desktop)
    for rid, until, expected in [("g", "gone", (True, None)),
                                 ("e", "enabled", (False, "target_gone"))]:
        ref = disabled_press(app, b)
        b.send(envelope(rid, "wait", wait_params(app.xid, until, ref=ref)))
        time.sleep(1.0)  # the wait's first pass sees the button
        app.send("replace button")
        app.expect("replace button")
        obs = b.read_reply(rid, timeout=15)["observation"]
        assert (obs["found"], obs.get("reason")) == expected, until
        # The final tree is the window's current tree.
        assert obs["nodes"][0]["ref"].startswith("w@") and ref not in [n["ref"] for n in obs["nodes"]]


def frame_id_of(ref):
    """The frame id of the frame whose root REF names: the complemented
    64-bit FNV-1a of its frame key, top twelve bits set."""
    h = 0xcbf29ce484222325
    for byte in ref.rsplit("#", 1)[1].encode():
        h = ((h ^ byte) * 0x100000001b3) % 2**64
    return ((~h % 2**64) | 0xFFF0000000000000) - 2**64


def test_gone_met_when_the_target_window_itself_closes(start_backend, desktop, gtk_app):
    app = gtk_app("Main")
    b = start(start_backend, desktop)
    app.send("window Extra")
    xid = int(app.expect("window 0x").split()[1], 16)
    root = read_tree(b, xid, "rx")["observation"]["nodes"][0]["ref"]
    targets = {"by_window": xid, "by_frame": frame_id_of(root)}
    for rid, target in targets.items():
        ref = read_tree(b, target, "r" + rid)["observation"]["nodes"][0]["ref"]
        b.send(envelope(rid, "wait", wait_params(target, "gone", ref=ref)))
    time.sleep(0.3)
    app.send("close Extra")
    app.expect("window closed Extra")

    replies = {}
    while len(replies) < len(targets):
        msg = b.read_json(timeout=30)
        if msg.get("id") in targets:
            replies[msg["id"]] = msg
    for rid, target in targets.items():
        obs = replies[rid].get("observation")
        assert obs == {"kind": "wait", "found": True, "window": target, "capturedAt": (obs or {}).get("capturedAt"),
                       "windowEnabled": False, "windowCovered": False,
                       "completeness": {"complete": True, "truncatedBy": [], "filteredBy": [], "visited": 0},
                       "nodeCount": 0, "nodes": []}, replies[rid]


def test_time_limits_and_cancellation(start_backend, desktop, gtk_app):
    app = gtk_app("Timing")
    b = start(start_backend, desktop)
    ref = disabled_press(app, b)

    # timeoutMs 0: one evaluation, then "timeout".
    begin = time.monotonic()
    b.send(envelope("t0", "wait", wait_params(app.xid, "enabled", ref=ref, timeoutMs=0)))
    obs = b.read_reply("t0", timeout=30)["observation"]
    assert (obs["found"], obs["reason"]) == (False, "timeout")
    assert time.monotonic() - begin < 5

    # A deadline earlier than now + timeoutMs ends the wait at the deadline.
    begin = time.monotonic()
    deadline = int(time.time() * 1000) + 700
    b.send(envelope("d", "wait", wait_params(app.xid, "enabled", ref=ref, timeoutMs=2**64 - 1),
                    deadline=deadline))
    obs = b.read_reply("d", timeout=30)["observation"]
    assert (obs["found"], obs["reason"]) == (False, "timeout")
    assert 0.5 < time.monotonic() - begin < 8

    # A cancel during the wait ends it at the next pass.
    b.send(envelope("c", "wait", wait_params(app.xid, "enabled", ref=ref, timeoutMs=2**64 - 1)))
    time.sleep(0.3)
    b.send(envelope("k", "cancel", {"target": "c"}))
    replies = b.read_replies({"k", "c"}, timeout=30)
    assert replies["k"]["observation"]["kind"] == "cancel_registered"
    obs = replies["c"]["observation"]
    assert (obs["found"], obs["reason"]) == (False, "cancelled")

    # A cancel before the wait starts: refused at admission, nothing read.
    b.send(envelope("k2", "cancel", {"target": "early"}))
    b.read_reply("k2")
    b.send(envelope("early", "wait", wait_params(app.xid, "enabled", ref=ref)))
    reply = b.read_reply("early", timeout=30)
    assert reply["reason"] == "cancelled" and "observation" not in reply
    # Both cancels were consumed: the same ids serve normally afterwards.
    b.send(envelope("c", "wait", wait_params(app.xid, "enabled", ref=ref, timeoutMs=0)))
    assert b.read_reply("c", timeout=30)["observation"]["reason"] == "timeout"


def test_appears_with_and_without_root(start_backend, desktop, gtk_app):
    app = gtk_app("Appearing")
    b = start(start_backend, desktop)
    nodes = read_tree(b, app.xid, "r")["observation"]["nodes"]
    press = next(n for n in nodes if n["name"] == "Press")

    # "nameContains" is compared lower-cased; "role" exactly.
    b.send(envelope("a", "wait", wait_params(app.xid, "appears", nameContains="ÉCLAIR LATER",
                                             role="button")))
    time.sleep(0.3)
    app.send("set button éclair later")
    obs = b.read_reply("a", timeout=30)["observation"]
    assert obs["found"] is True and "scope" not in obs
    assert any(n["name"] == "éclair later" for n in obs["nodes"])

    b.send(envelope("a2", "wait", wait_params(app.xid, "appears", nameContains="later",
                                              role="Button", timeoutMs=300)))
    obs = b.read_reply("a2", timeout=30)["observation"]
    assert (obs["found"], obs["reason"]) == (False, "timeout")

    # With "root" the reply's tree is a fresh read of that sub-tree.
    b.send(envelope("a3", "wait", wait_params(app.xid, "appears", name="x", root=press["ref"])))
    obs = b.read_reply("a3", timeout=30)["observation"]
    assert obs["found"] is True and obs["scope"] == press["ref"]
    assert [n["ref"] for n in obs["nodes"]] == [press["ref"]]


def test_window_with_a_matching_title(start_backend, desktop, gtk_app):
    app = gtk_app("Main Window")
    b = start(start_backend, desktop)
    # Only the target's own title matches: not found.
    b.send(envelope("own", "wait", wait_params(app.xid, "window", name="MAIN", timeoutMs=300)))
    assert b.read_reply("own", timeout=30)["observation"]["reason"] == "timeout"

    b.send(envelope("w", "wait", wait_params(app.xid, "window", name="SAVE AS")))
    time.sleep(0.3)
    app.send("window Save as…")
    obs = b.read_reply("w", timeout=30)["observation"]
    assert obs["found"] is True and obs["window"] == app.xid


def test_a_window_id_that_comes_back_is_another_window(start_backend, desktop, gtk_app):
    # X11 gives the next client's first window the id of a departed client's
    # window. The waits sleep long: the old window's end, not their next
    # pass, must end them, and never with the new window's content.
    alpha = gtk_app("Alpha app")
    b = start(start_backend, desktop)
    ref = disabled_press(alpha, b)
    slow = {"pollMs": 10000}
    waits = {
        "appears": wait_params(alpha.xid, "appears", nameContains="only-in-beta", **slow),
        "gone": wait_params(alpha.xid, "gone", ref=ref, **slow),
        "enabled": wait_params(alpha.xid, "enabled", ref=ref, **slow),
        "window": wait_params(alpha.xid, "window", name="only-in-beta", timeoutMs=8000, **slow),
    }
    for rid, params in waits.items():
        b.send(envelope(rid, "wait", params))
    time.sleep(0.5)
    begin = time.monotonic()
    alpha.stop()
    beta = gtk_app("ONLY-IN-BETA app")
    replies = {}
    while len(replies) < len(waits):
        msg = b.read_json(timeout=30)
        if msg.get("id") in waits:
            replies[msg["id"]] = (msg, time.monotonic() - begin)
    gone_text = "target_lost: 窗口 %d 已不存在" % alpha.xid
    assert replies["appears"][0] == {"id": "appears", "dispatch": "not_dispatched", "reason": gone_text}
    assert replies["appears"][1] < 3.0  # the next pass is 10 s away
    obs = replies["gone"][0]["observation"]
    assert (obs["found"], obs["nodes"]) == (True, []), replies["gone"]
    # The node's window went: "target_gone", and the final tree cannot be read.
    assert replies["enabled"][0] == {"id": "enabled", "dispatch": "not_dispatched", "reason": gone_text}
    # The new window is another window, though it has the target's id.
    assert replies["window"][0] == {"id": "window", "dispatch": "not_dispatched", "reason": gone_text}
    assert "BETA" not in str(replies)
    if beta.xid != alpha.xid:
        print("note: the X server gave the new window another id")
