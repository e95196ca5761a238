"""Applications that quit or hang under a read, end to end: one reply
whatever route the calls took (the bus, or the application's own
connection), and nothing kept for applications that have gone."""

import json
import time

from harness import envelope
from proc_footprint import footprint
from test_read_tree import HS, NO_LIMITS, SHOWN, frame_id, read_tree, start


def labels_app(name, direct):
    frame = {"id": "frame", "role": "frame", "name": name, "states": ["active"] + SHOWN,
             "extents": [100, 100, 300, 200], "children": [
                 {"id": "first", "role": "label", "name": "First", "states": SHOWN},
                 {"id": "after", "role": "label", "name": "After", "states": SHOWN},
                 {"id": "last", "role": "label", "name": "Last", "states": SHOWN}]}
    return {"tree": {"name": "Fake", "children": [frame]}, "toolkit": "gtk", "direct": direct}


def outcome(reply):
    """What must not depend on the route: the tree's names and notes, or the
    failure's code and step (the D-Bus library's own words after them may)."""
    if "observation" in reply:
        obs = reply["observation"]
        return [n["name"] for n in obs["nodes"]], obs["completeness"]["truncatedBy"]
    return reply["reason"].split("：")[0]


def test_an_application_that_quits_or_hangs_mid_read_gets_one_reply_on_both_routes(
        start_backend, desktop, fake_atspi_app):
    cases = [
        # Quits while its second label is read: what was read stays, the
        # rest is a vanished node.
        ("after", {"GetRole": {"disconnect": True}}, (["Q", "First"], ["node_unavailable"])),
        # Quits while the start node is read: the application is gone.
        ("frame", {"GetRole": {"disconnect": True}}, "target_lost: 读取角色失败"),
        # Hangs: one time-out.
        ("after", {"GetRole": {"no_reply": True}}, "provider_timeout: 读取角色失败"),
    ]
    b = start(start_backend, desktop)
    for i, (node, faults, expected) in enumerate(cases):
        for direct in (False, True):
            name = "Q%d%s" % (i, "d" if direct else "b")
            fake = fake_atspi_app(labels_app(name, direct))
            wid = frame_id(b, name)
            # The first read learns the application's own address; the
            # second one uses it.
            assert read_tree(b, wid, name + "1")["observation"]["nodeCount"] == 4
            fake.send("set %s %s" % (node, json.dumps({"faults": faults})))
            fake.expect("set " + node)
            got = outcome(read_tree(b, wid, name + "2"))
            if isinstance(expected, tuple):
                expected = ([name] + expected[0][1:], expected[1])
            assert got == expected, (faults, "direct" if direct else "bus")


def test_nothing_is_kept_for_applications_that_have_gone(start_backend, desktop, fake_atspi_app):
    # Applications with their own connection come, are read twice (the second
    # read over that connection) and quit or are killed: the backend's
    # descriptors and threads come back to where they were after the first.
    b = start(start_backend, desktop)
    first = None
    for i in range(8):
        name = "Life %d" % i
        fake = fake_atspi_app(labels_app(name, True))
        wid = frame_id(b, name)
        for r in range(2):
            assert read_tree(b, wid, "%s/%d" % (name, r))["observation"]["nodeCount"] == 4
        if i % 2:
            fake.proc.kill()
        else:
            fake.send("quit")
        fake.proc.wait(timeout=30)
        if first is None:
            time.sleep(0.3)
            first = footprint(b.pid)[:2]
            continue
        deadline = time.monotonic() + 30
        now = footprint(b.pid)[:2]
        while (now[0] > first[0] or now[1] > first[1]) and time.monotonic() < deadline:
            time.sleep(0.02)
            now = footprint(b.pid)[:2]
        assert now[0] <= first[0] and now[1] <= first[1], (i, "descriptors, threads", now, first)


def buttons_app(name, direct, count):
    buttons = [{"id": "b%d" % i, "role": "push button", "name": "B%d" % i, "states": SHOWN,
                "extents": [110 + i % 10 * 20, 110 + i // 10 * 10, 18, 8], "actions": ["click"]}
               for i in range(count)]
    frame = {"id": "frame", "role": "frame", "name": name, "states": ["active"] + SHOWN,
             "extents": [100, 100, 300, 200], "children": buttons}
    # Quiet: nobody reads the call log while the backend reads the tree.
    return {"tree": {"name": "Fake", "children": [frame]}, "direct": direct, "quiet": True}


def test_an_application_that_stops_mid_read_costs_one_time_out_on_both_routes(
        start_backend, desktop, fake_atspi_app):
    # The application's one main loop stops inside a call in the middle of
    # the read (as a stopped or deadlocked application does): the reply comes
    # within about one call time-out of that moment (well short of two),
    # whatever the calls still queued behind it.
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", dict(HS, transactionTimeoutMs=2000)))
    b.read_reply("h")
    timeout_s = 2.0
    for direct in (False, True):
        name = "Stops %s" % ("direct" if direct else "bus")
        fake = fake_atspi_app(buttons_app(name, direct, 120))
        wid = frame_id(b, name)
        first = read_tree(b, wid, name + "1")
        assert first.get("observation", {}).get("nodeCount") == 121, first
        fake.send("set b60 " + json.dumps({"faults": {"GetExtents": {"busy_ms": 8000}}}))
        fake.expect("set b60")
        b.send(envelope(name + "2", "read_tree", dict(NO_LIMITS, window=wid)))
        fake.expect("busy", timeout=30)
        stopped = time.monotonic()
        reply = b.read_reply(name + "2", timeout=30)
        took = time.monotonic() - stopped
        fake.proc.kill()  # still busy: it would not see a polite end
        assert reply["reason"].startswith("provider_timeout: "), reply
        assert took <= timeout_s + 1.0, (name, took)
