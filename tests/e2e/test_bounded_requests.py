"""Every request's work is bounded by its own limits: a read of a long table
in an application that answers late stops at its time budget, an
application that answers late does not slow down requests about a stopped
one, and a wait on a stopped application does not poll back to back.

Bounds are at least twice what a sound backend takes, so that a loaded
machine does not fail them."""

import json
import os
import signal
import threading
import time

from harness import envelope
from test_act import start
from test_read_tree import SHOWN, app_with, frame_id, read_tree

QUIET = {"quiet": True}


def hs(timeout_ms):
    return {"connectionTimeoutMs": 5000, "transactionTimeoutMs": timeout_ms}


def timed(run):
    began = time.monotonic()
    result = run()
    return result, time.monotonic() - began


def complete(reply):
    return "observation" in reply and reply["observation"]["completeness"]["complete"]


def lag(app, low, high):
    app.send("lag %d %d" % (low, high))
    app.expect("lag")


def stderr_lines(b):
    lines = []
    while True:
        try:
            line = b.read_stderr_line(0.05)
        except TimeoutError:
            return lines
        if line is None:
            return lines
        lines.append(line)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# A spreadsheet-like table that manages its descendants: 400 x 200 cells,
# scrolled to row 100, column 50; its view shows 100 x 60 of them.
SHEET = dict(app_with([{"id": "sheet", "role": 55, "name": "Sheet",
                        "states": SHOWN + ["manages_descendants"],
                        "extents": [100, 100, 1000, 600],
                        "table": {"rows": 400, "columns": 200, "cell": [10, 10], "top": [100, 50]}}],
                      name="Sheet frame"), toolkit="gtk", **QUIET)


def test_a_long_table_in_a_late_application_is_read_within_the_time_budget(start_backend, desktop,
                                                                           fake_atspi_app):
    b = start(start_backend, desktop, hs(3000))
    app = fake_atspi_app(SHEET)
    frame = frame_id(b, "Sheet frame")
    # At once, the cells in view are read, row by row from the view's corner.
    obs = read_tree(b, frame, "fast", timeout_s=60, maxNodes=5000)["observation"]
    cells = [n["name"] for n in obs["nodes"] if n["role"] == "data_item"]
    assert obs["completeness"]["truncatedBy"][0] == "offscreen_children", obs["completeness"]
    assert cells[:2] == ["r100c50", "r100c51"] and len(cells) > 1000, cells[:3]

    # From now on it serves every call 3 ms after the one before.
    app.send("work 3")
    app.expect("work")
    for budget in (1500, 3000):
        reply, took = timed(lambda: read_tree(b, frame, "late%d" % budget, timeout_s=120, maxNodes=5000,
                                              timeBudgetMs=budget))
        obs = reply["observation"]
        cells = [n["name"] for n in obs["nodes"] if n["role"] == "data_item"]
        # What was gathered in time is returned: cells from the view's corner on.
        assert "time_budget" in obs["completeness"]["truncatedBy"], obs["completeness"]
        assert cells and cells[0] == "r100c50", cells[:3]
        assert took < 2 * budget / 1000 + 1.0, (budget, took, len(cells))


def late_frames(count):
    """An application with COUNT frames, each with a button."""
    frames = [{"id": "frame%d" % i, "role": "frame", "name": "Late frame %d" % i,
               "states": ["active"] + SHOWN, "extents": [100 + 10 * i, 100, 300, 200],
               "children": [{"id": "b%d" % i, "role": "push button", "name": "Late %d" % i, "states": SHOWN}]}
              for i in range(count)]
    return dict({"tree": {"name": "Late", "children": frames}}, **QUIET)


STOPPED = dict(app_with([{"id": "go", "role": "push button", "name": "Go", "states": SHOWN}],
                        name="Stopped frame"), **QUIET)
TIMED_OUT = "provider_timeout: "


def test_an_application_that_answers_late_does_not_slow_requests_about_a_stopped_one(
        start_backend, desktop, fake_atspi_app, gtk_app):
    b = start(start_backend, desktop, hs(1000))
    stopped_gtk = gtk_app("Stopped window")
    stopped = fake_atspi_app(STOPPED)
    late = fake_atspi_app(late_frames(3))
    frame = frame_id(b, "Stopped frame")
    late_frame = frame_id(b, "Late frame 1")
    assert complete(read_tree(b, frame, "before"))
    assert complete(read_tree(b, stopped_gtk.xid, "before gtk"))
    # Every call to the late one is answered 0.3 s late: within the time-out.
    lag(late, 300, 300)
    os.kill(stopped.pid, signal.SIGSTOP)
    os.kill(stopped_gtk.pid, signal.SIGSTOP)
    try:
        # The first requests find them silent: one time-out each at most.
        for target in (frame, stopped_gtk.xid):
            reply, took = timed(lambda: read_tree(b, target, "mark"))
            assert reply["reason"].startswith(TIMED_OUT) and took < 3.0, (reply, took)
        # Silent for a whole time-out since: taken as stopped.
        time.sleep(1.2)
        for i in range(3):
            for target in (frame, stopped_gtk.xid):
                reply, took = timed(lambda: read_tree(b, target, "read%d" % i))
                # 0.3 s is what the late application takes to answer once.
                assert reply["reason"].startswith(TIMED_OUT) and took < 0.8, (target, reply, took)
        # The window list asks the applications all together, and waits one
        # time-out at most for each: the late one's first frame is listed.
        b.send(envelope("lw", "list_windows", {}))
        began = time.monotonic()
        reply = b.read_reply("lw", timeout=30)
        took = time.monotonic() - began
        titles = {w["title"] for w in reply["observation"]["windows"]}
        assert {"Late frame 0", "Stopped window"} <= titles and took < 2.0, (titles, took)
        # A read of the late application itself is served as any other.
        reply, took = timed(lambda: read_tree(b, late_frame, "late", timeout_s=30))
        assert complete(reply), reply
        # A 2 s wait on the stopped application answers within about one
        # time-out of its end.
        for target in (frame, stopped_gtk.xid):
            b.send(envelope("w", "wait", {"window": target, "until": "appears", "nameContains": "nothing",
                                          "pollMs": 100, "timeoutMs": 2000, "maxNodes": 100, "maxDepth": 10,
                                          "timeBudgetMs": 1000}))
            began = time.monotonic()
            reply = b.read_reply("w", timeout=30)
            took = time.monotonic() - began
            assert 2.0 <= took < 5.0, (target, reply, took)
    finally:
        os.kill(stopped.pid, signal.SIGCONT)
        os.kill(stopped_gtk.pid, signal.SIGCONT)


def test_a_wait_on_a_stopped_application_does_not_poll_back_to_back(start_backend, desktop, fake_atspi_app):
    b = start(start_backend, desktop, hs(1000))
    stopped = fake_atspi_app(STOPPED)
    frame = frame_id(b, "Stopped frame")
    ref = next(n["ref"] for n in read_tree(b, frame, "refs")["observation"]["nodes"] if n["name"] == "Go")
    os.kill(stopped.pid, signal.SIGSTOP)
    try:
        # Marked, then silent for a whole time-out: taken as stopped.
        assert read_tree(b, frame, "mark")["reason"].startswith(TIMED_OUT)
        time.sleep(1.2)
        for until in ({"until": "appears", "nameContains": "nothing"}, {"until": "enabled", "ref": ref}):
            cpu = cpu_seconds(b.pid)
            b.send(envelope("w", "wait", dict(until, window=frame, pollMs=0, timeoutMs=6000, maxNodes=100,
                                              maxDepth=10, timeBudgetMs=1000)))
            began = time.monotonic()
            reply = b.read_reply("w", timeout=30)
            took = time.monotonic() - began
            spent = cpu_seconds(b.pid) - cpu
            # Polling back to back costs about 0.1 s of CPU a second; a
            # poll that costs at least a probe's wait, a few hundredths in all.
            assert 6.0 <= took < 9.0 and spent < 0.2, (until, reply, took, spent)
            assert reply["reason"].startswith(TIMED_OUT) or reply["observation"]["found"] is False, reply
    finally:
        os.kill(stopped.pid, signal.SIGCONT)


def test_the_first_read_of_a_window_that_keeps_growing_ends_within_the_requests_own_time(
        start_backend, desktop, fake_atspi_app):
    # The window gains a row every 100 ms while it is read, as an application
    # building its tree lazily does: the first read's repeats never see two
    # reads agree, so only the request's own time ends them.
    b = start(start_backend, desktop, hs(400))
    app = fake_atspi_app(dict(app_with([], name="Growing frame"), toolkit="gtk", **QUIET))
    frame = frame_id(b, "Growing frame")

    def rows(n):
        return [{"id": "row%d" % i, "role": "label", "name": "Row %d" % i, "states": SHOWN}
                for i in range(n)]

    done = threading.Event()

    def grow():
        n = 0
        while not done.wait(0.1):
            n += 1
            app.send("set frame " + json.dumps({"children": rows(n)}))

    grower = threading.Thread(target=grow)
    grower.start()
    try:
        reply, took = timed(lambda: read_tree(b, frame, timeBudgetMs=400))
    finally:
        done.set()
        grower.join()
    assert "observation" in reply, reply
    # A sound backend ends by about 0.45 s: the first read, and a repeat only
    # when it fits in the 0.4 s. Repeats through the 2 s settle window end
    # past 1.7 s.
    assert took < 1.3, took
