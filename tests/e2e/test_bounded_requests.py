"""Every request's work is bounded by its own limits: a read of a long table
in an application that answers late stops at its time budget, an
application that answers late does not slow down requests about a stopped
one, and a wait on a stopped application does not poll back to back.

Bounds are at least twice what a sound backend takes, so that a loaded
machine does not fail them."""

import os
import signal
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
