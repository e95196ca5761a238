"""Applications that quit, end to end: a "gone" wait on a control of an
application that is killed, or closed through its "Save changes?" dialog, is
met with an empty tree every time, whether other windows stay on the desktop
or none; and a window that closed as the desktop's last one is lost like any
other closed window, not taken for a missing window manager."""

import concurrent.futures
import os
import random
import signal
import time

from desktop import Session, start_gtk_app
from harness import envelope
from test_read_tree import NO_LIMITS, read_tree

HS = {"connectionTimeoutMs": 5000, "transactionTimeoutMs": 5000}
RUNS = 20
ASK = ["--ask-on-close"]


def start(start_backend, session):
    b = start_backend(env=session.env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h", timeout=30)["observation"]["kind"] == "ready"
    return b


def collect(b, ids, timeout=90):
    """The replies with these ids, in any order, as a dict. Replies to other
    requests read meanwhile are kept on B for a later call."""
    kept = b.__dict__.setdefault("kept_replies", {})
    deadline = time.monotonic() + timeout
    while not all(rid in kept for rid in ids):
        msg = b.read_json(max(0.01, deadline - time.monotonic()))
        if "dispatch" in msg:
            kept[msg.get("id")] = msg
    return {rid: kept.pop(rid) for rid in ids}


def find_refs(b, windows, name, tag):
    """The ref of the button NAME in each window, read by "appears" waits,
    which read the tree without a settling pass. A window that has just been
    mapped may not be matched with its frame yet: it is asked again."""
    refs = [None] * len(windows)
    deadline = time.monotonic() + 30
    for attempt in range(1000):
        ids = {"%sf%d.%d" % (tag, i, attempt): i for i, ref in enumerate(refs) if ref is None}
        if not ids:
            return refs
        for rid, i in ids.items():
            b.send(envelope(rid, "wait", dict(NO_LIMITS, window=windows[i], until="appears", role="button",
                                              nameContains=name, pollMs=20, timeoutMs=10000)))
        for rid, reply in collect(b, ids).items():
            if "observation" in reply:
                nodes = reply["observation"]["nodes"]
                refs[ids[rid]] = next(n["ref"] for n in nodes if n["role"] == "button" and n["name"].lower() == name)
            else:
                assert reply["reason"].startswith("window_unassociated") and time.monotonic() < deadline, reply
        time.sleep(0.05)


def close_without_saving(b, apps, tag):
    """close_window on each app's window, then its dialog's "Close without
    saving", both through the backend."""
    ids = ["%sx%d" % (tag, i) for i in range(len(apps))]
    for rid, app in zip(ids, apps):
        b.send(envelope(rid, "act", dict(NO_LIMITS, window=app.xid, action={"kind": "close_window"}),
                        foreground=True))
    for rid, reply in collect(b, ids).items():
        assert reply["dispatch"] != "not_dispatched", reply
    for app in apps:
        app.expect("dialog shown", timeout=30)
    # GTK names a message dialog's frame "Question", not by its title, so the
    # dialog is found among the listed frames by its process.
    dialogs = {}
    deadline = time.monotonic() + 30
    while len(dialogs) < len(apps):
        assert time.monotonic() < deadline, "no dialog frames listed"
        b.send(envelope(tag + "l", "list_windows", {}))
        dialogs = {w["pid"]: w["window"] for w in b.read_reply(tag + "l", timeout=30)["observation"]["windows"]
                   if w["window"] < 0 and w["title"] == "Question"}
    dialogs = [dialogs[app.pid] for app in apps]
    refs = find_refs(b, dialogs, "close without saving", tag + "d")
    ids = ["%si%d" % (tag, i) for i in range(len(apps))]
    for rid, dialog, ref in zip(ids, dialogs, refs):
        b.send(envelope(rid, "act", dict(NO_LIMITS, window=dialog, ref=ref, action={"kind": "invoke"})))
    for rid, reply in collect(b, ids).items():
        assert reply["dispatch"] != "not_dispatched", reply
    for app in apps:
        app.expect("closed", timeout=30)


def gone_batch(session, b, count, poll_ms, quit, tag):
    """Starts COUNT apps together, waits for a control of each to be gone,
    quits them all, and returns what each wait answered: None when it was
    met with an empty tree, else the reply."""
    options = ASK if quit == "close" else []
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        starting = [pool.submit(start_gtk_app, session, "Quitting %s %d" % (tag, i), timeout=60, options=options)
                    for i in range(count)]
    apps = [f.result() for f in starting if f.exception() is None]
    try:
        assert len(apps) == count, [f.exception() for f in starting]
        refs = find_refs(b, [a.xid for a in apps], "press", tag)
        ids = ["%sg%d" % (tag, i) for i in range(count)]
        # Long enough for a busy machine to close twenty windows through
        # their dialogs meanwhile.
        for rid, app, ref in zip(ids, apps, refs):
            b.send(envelope(rid, "wait", dict(NO_LIMITS, window=app.xid, until="gone", ref=ref, pollMs=poll_ms,
                                              timeoutMs=60000)))
        # Quit at some point of a poll, not always at the same one.
        time.sleep(random.uniform(0.05, 0.2))
        if quit == "kill":
            for app in apps:
                os.kill(app.pid, signal.SIGKILL)
        else:
            close_without_saving(b, apps, tag)
        replies = collect(b, ids)
    finally:
        for app in apps:
            app.stop()
    outcomes = []
    for rid, app in zip(ids, apps):
        obs = replies[rid].get("observation") or {}
        met = (obs.get("found"), "reason" in obs, obs.get("window"), obs.get("nodeCount"), obs.get("nodes"))
        outcomes.append(None if met == (True, False, app.xid, 0, []) else replies[rid])
    return outcomes


def test_gone_waits_on_apps_that_quit_are_met_every_time(start_backend):
    """Each case RUNS times. Beside other windows, a case's runs go together
    on one desktop; alone, they follow each other, each case on a desktop of
    its own, the cases side by side."""
    cases = [(poll, others, quit) for poll in (0, 50) for others in (True, False) for quit in ("kill", "close")]
    sessions = []
    try:
        def alone(case):
            session = Session().start()
            sessions.append(session)
            b = start(start_backend, session)
            poll, _, quit = case
            return [gone_batch(session, b, 1, poll, quit, "a%d" % k)[0] for k in range(RUNS)]

        def beside_others(crowd):
            session = Session().start()
            sessions.append(session)
            other = start_gtk_app(session, "Other window")
            try:
                b = start(start_backend, session)
                return {case: gone_batch(session, b, RUNS, case[0], case[2], "c%d" % k)
                        for k, case in enumerate(crowd)}
            finally:
                other.stop()

        crowd = [c for c in cases if c[1]]
        lonely = [c for c in cases if not c[1]]
        with concurrent.futures.ThreadPoolExecutor(len(lonely) + 1) as pool:
            crowded = pool.submit(beside_others, crowd)
            results = dict(zip(lonely, pool.map(alone, lonely)))
            results.update(crowded.result())
    finally:
        for session in sessions:
            session.stop()

    failures = {case: [r for r in outcomes if r is not None] for case, outcomes in results.items()}
    table = "\n".join("pollMs %-2d %-13s %-5s %2d/%d %s" % (poll, "beside others" if others else "alone", quit,
                                                           RUNS - len(bad), RUNS, bad[:1])
                      for (poll, others, quit), bad in sorted(failures.items()))
    failed = sum(len(bad) for bad in failures.values())
    assert failed == 0, "\n" + table


def after_close(b, app, tag):
    """Closes APP's window through the backend, then asks about it the way a
    host would; returns each answer with the window id written as XID."""
    nodes = read_tree(b, app.xid, tag + "t")["observation"]["nodes"]
    ref = {n["name"]: n["ref"] for n in nodes}
    answers = {}
    b.send(envelope(tag + "x", "act", dict(NO_LIMITS, window=app.xid, ref=nodes[0]["ref"],
                                           action={"kind": "close_window"}), foreground=True))
    reply = b.read_reply(tag + "x", timeout=30)
    answers["close_window"] = (reply["dispatch"], reply.get("reason"), reply.get("observationError"))
    app.expect("closed")
    app.proc.wait(30)
    wait = dict(NO_LIMITS, window=app.xid, pollMs=20, timeoutMs=0)
    requests = {
        "read_tree": ("read_tree", dict(NO_LIMITS, window=app.xid)),
        "read_text": ("read_text", {"window": app.xid, "ref": ref["Entry"], "maxChars": 100}),
        "capture_image": ("capture_image", {"window": app.xid, "maxEdge": 16, "maxBytes": 10**8,
                                            "timeBudgetMs": 2000}),
        "appears": ("wait", dict(wait, until="appears", nameContains="press")),
        "window": ("wait", dict(wait, until="window", name="no such title")),
        "enabled": ("wait", dict(wait, until="enabled", ref=ref["Press"])),
        "gone": ("wait", dict(wait, until="gone", ref=ref["Press"])),
        "close_window again": ("act", dict(NO_LIMITS, window=app.xid, action={"kind": "close_window"})),
    }
    for name, (op, params) in requests.items():
        b.send(envelope(tag + name, op, params, foreground=op == "act"))
        reply = b.read_reply(tag + name, timeout=30)
        obs = reply.get("observation", {})
        answers[name] = (reply["dispatch"], reply.get("reason"), obs.get("found"), obs.get("nodes"))
    return {k: tuple(str(v).replace(str(app.xid), "XID") if isinstance(v, str) else v for v in answer)
            for k, answer in answers.items()}


def test_the_last_window_closed_is_lost_like_any_closed_window(start_backend, desktop, gtk_app):
    """Once the desktop's last window has closed, the window manager's client
    list is empty, not missing: every request about the closed window
    answers as it does while another window stays."""
    b = start(start_backend, desktop)
    alone = after_close(b, gtk_app("Last one"), "a")
    # No window left, and still a window manager: the list is empty, no failure.
    b.send(envelope("lw", "list_windows", {}))
    assert b.read_reply("lw", timeout=30)["observation"]["windows"] == []
    gtk_app("Staying")
    beside = after_close(b, gtk_app("Closing"), "b")
    assert alone == beside, (alone, beside)

    lost = "target_lost: 窗口 XID 已不存在"
    assert alone["close_window"] == ("submitted", "目标窗口已关闭", lost)
    for name in ("read_tree", "read_text", "appears", "window", "enabled", "close_window again"):
        assert alone[name] == ("not_dispatched", lost, None, None), name
    assert alone["capture_image"] == ("not_dispatched", "target_lost: 窗口已不存在", None, None)
    assert alone["gone"] == ("not_dispatched", None, True, [])
