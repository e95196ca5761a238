"""Containers far longer than a read are read where the user sees them, and
what follows them in the window is still reached: a Qt 6 table of 100,000
rows at its top, and a Calc sheet whose frozen first row is read along the
columns in view rather than along the whole row."""

import os
import subprocess
import time

import pytest

from desktop import PYTHON, App
from harness import envelope
from real_apps import REPO, SOFFICE, Calc, window_titled
from test_read_tree import read_tree

QT6_LONG_TABLE = REPO / "tests" / "fixtures" / "qt6_long_table.py"
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 10000}


def start(start_backend, session):
    b = start_backend(env=session.env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    b.read_reply("h")
    return b


def children_of(obs, parent):
    return [n for n in obs["nodes"] if n.get("parentRef") == parent["ref"]]


def overlaps(r, view):
    return (r["x"] < view["x"] + view["width"] and r["x"] + r["width"] > view["x"]
            and r["y"] < view["y"] + view["height"] and r["y"] + r["height"] > view["y"])


def test_a_long_qt6_table_at_its_top_is_read_in_view_and_the_controls_after_it_are_reached(
        start_backend, desktop, tmp_path):
    env = dict(desktop.env, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=str(tmp_path))
    app = App([PYTHON, QT6_LONG_TABLE, "Qt6 Long Table"], env)
    try:
        xid = int(app.expect("ready", 30).split()[1], 16)
        b = start(start_backend, desktop)
        for rid, row in (("top", None), ("middle", 50000)):
            if row is not None:
                app.send("scroll %d" % row)
                app.expect("scrolled", 30)
            obs = read_tree(b, xid, rid, timeout_s=120, maxNodes=800, maxDepth=64,
                            timeBudgetMs=30000)["observation"]
            assert obs["completeness"]["truncatedBy"] == ["offscreen_children"], (rid, obs["completeness"])
            table = next(n for n in obs["nodes"] if n["name"] == "Table")
            cells = children_of(obs, table)
            names = [c["name"] for c in cells]
            # The rows the user sees, from the top row in view (or the one
            # just above, when a sliver of it shows), row by row; none far
            # below the view.
            first = int(names[0][1:].split("C")[0]) if names else -1
            assert (row or 0) - 1 <= first <= (row or 0), (rid, names[:6])
            assert names[:3] == ["R%dC0" % first, "R%dC1" % first, "R%dC2" % first], (rid, names[:6])
            assert 3 <= len(cells) < 300, (rid, len(cells))
            for c in cells:
                assert overlaps(c["rect"], table["rect"]), (rid, c)
            # What follows the table in the window.
            after = {(n["role"], n["name"]) for n in obs["nodes"]}
            assert {("tree", "Tree"), ("data_item", "Item 2"), ("combo_box", "Red"), ("button", "Done")} <= after, rid
    finally:
        app.stop()


def act(b, window, rid, action, ref=None):
    params = {"window": window, "action": action, "maxNodes": 50, "maxDepth": 10, "timeBudgetMs": 2000}
    if ref is not None:
        params["ref"] = ref
    b.send(envelope(rid, "act", params, foreground=True))
    reply = b.read_reply(rid, timeout=60)
    assert reply["dispatch"] in ("submitted", "unknown"), (rid, reply.get("reason"))


def xdo(desktop, *args):
    subprocess.run(["xdotool", *args], env=desktop.env, check=True, timeout=30)


def shown_node(b, xid, rid, name, timeout_s=60):
    """The node NAME once it is on screen (a menu that opens)."""
    deadline = time.monotonic() + timeout_s
    n = 0
    while True:
        n += 1
        obs = read_tree(b, xid, "%s-%d" % (rid, n), timeout_s=120, maxNodes=3000, maxDepth=64)["observation"]
        for node in obs["nodes"]:
            if node["name"] == name and not node["offscreen"] and node.get("rect", {}).get("width", 0) > 0:
                return node
        assert time.monotonic() < deadline, "%s never shown" % name
        time.sleep(0.2)


def test_a_frozen_calc_row_is_read_where_it_is_shown(start_backend, desktop):
    if not os.path.exists(SOFFICE):
        pytest.skip("LibreOffice Calc is not installed")
    app = Calc(desktop, rows=3100, columns=5)
    try:
        b = start(start_backend, desktop)
        xid = window_titled(b, "sheet.csv")
        # Row 1 frozen from the View menu by the pointer (menu items take no
        # click through accessibility while their menu is closed).
        xdo(desktop, "key", "alt+v")
        for n, name in enumerate(("Freeze Cells", "Freeze First Row")):
            node = shown_node(b, xid, "menu%d" % n, name)
            r = node["rect"]
            xdo(desktop, "mousemove", str(r["x"] + r["width"] // 2), str(r["y"] + r["height"] // 2), "click", "1")
        # The rows below it scrolled to the end of the data.
        act(b, xid, "end", {"kind": "press_key", "key": "Down", "modifiers": ["ctrl"]})
        obs = read_tree(b, xid, "t", timeout_s=120, maxNodes=5000, maxDepth=64,
                        timeBudgetMs=60000)["observation"]
        assert obs["completeness"]["truncatedBy"] == ["offscreen_children"], obs["completeness"]
        panes = [(t, children_of(obs, t)) for t in obs["nodes"] if t["role"] == "table"]
        frozen = [(t, cells) for t, cells in panes if any(c["name"] == "A1" for c in cells)]
        assert len(frozen) == 1, [(t["rect"], [c["name"] for c in cells][:5]) for t, cells in panes]
        pane, cells = frozen[0]
        # Row 1 within the pane's extents: the columns in view (about 15),
        # not along its 16,384 columns.
        assert [c["name"] for c in cells[:3]] == ["A1", "B1", "C1"], [c["name"] for c in cells[:6]]
        assert len(cells) < 60, (len(cells), cells[-1]["name"])
        for c in cells:
            assert overlaps(c["rect"], pane["rect"]), c
        # The rows below it, scrolled to the end of the data.
        assert any(any(c["name"] == "A3100" for c in cells) for _, cells in panes), panes
    finally:
        app.stop()
