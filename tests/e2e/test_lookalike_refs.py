"""Refs never move to a look-alike: after an application moves its rows, a
neighbour of the same name at a ref's place is refused as `ref_stale`, and
with nothing changed the same refs still reach their controls. Where each act
landed is told by the application itself; a refused act is shown to have
reached nothing by the next report, which is the control act's."""

import os
import shutil
import subprocess
import time

import pytest

from desktop import PYTHON, REPO, App
from harness import envelope
from real_apps import ATK_WRAPPER_JAR, JNI_DIR, SOFFICE, Calc, window_titled
from test_read_tree import read_tree

FIXTURES = REPO / "tests" / "fixtures"
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 10000}
ACT_LIMITS = {"maxNodes": 50, "maxDepth": 10, "timeBudgetMs": 2000}
SELECT = {"kind": "select"}
CLICK = {"kind": "click", "button": "left", "count": 1}


def start(start_backend, session):
    b = start_backend(env=session.env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    b.read_reply("h")
    return b


def act(b, window, rid, action, ref):
    params = dict(ACT_LIMITS, window=window, action=action, ref=ref)
    extra = {"foreground": True} if action["kind"] == "click" else {}
    b.send(envelope(rid, "act", params, **extra))
    return b.read_reply(rid, timeout=60)


def assert_done(reply):
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply


def assert_stale(reply):
    assert reply["dispatch"] == "not_dispatched", reply
    assert reply["reason"].startswith("ref_stale: ") and "请重新观察" in reply["reason"], reply


def children(obs, container, name):
    parent = next(n["ref"] for n in obs["nodes"] if n["name"] == container)
    return [n for n in obs["nodes"] if n.get("parentRef") == parent and n["name"] == name]


def landed(app, prefix):
    """The next report of PREFIX that names a row: a view that loses its
    selection as another row takes it says so first."""
    while True:
        line = app.expect(prefix, 10)
        if line.split()[len(prefix.split()):]:
            return line


def after_ready(app):
    """The app's reports since it was ready (Qt makes its first item current
    as it starts)."""
    return app.lines[next(i for i, line in enumerate(app.lines) if line.startswith("ready")):]


def started(app, timeout):
    try:
        return app.expect("ready", timeout).split()[1]
    except BaseException:
        app.stop()
        raise


@pytest.fixture
def apps():
    started_apps = []
    yield started_apps
    for app in started_apps:
        app.stop()


def test_gtk3_rows_of_one_name_moved_up_are_refused(start_backend, desktop, apps):
    app = App([PYTHON, FIXTURES / "gtk_lookalikes.py", "Gtk Lookalikes"], desktop.env)
    apps.append(app)
    xid = int(started(app, 30), 16)
    b = start(start_backend, desktop)
    obs = read_tree(b, xid, "t1")["observation"]
    groups = children(obs, "Groups", "Group")
    answers = children(obs, "Answers", "Yes")
    assert len(groups) == 5 and len(answers) == 5
    # Nothing changed: the second group by its ref.
    assert_done(act(b, xid, "g2", SELECT, groups[1]["ref"]))
    assert landed(app, "selected Groups") == "selected Groups g2"

    # The first group goes: the old third now sits at the second's place.
    app.send("remove Groups")
    app.expect("removed Groups g1")
    assert_stale(act(b, xid, "moved", SELECT, groups[1]["ref"]))
    # Row b's activation by its ref while a is gone and c holds b's place.
    app.send("remove Answers")
    app.expect("removed Answers a")
    assert "invoke" in [a["action"] for a in answers[1]["actions"]], answers[1]
    assert_stale(act(b, xid, "b", {"kind": "invoke"}, answers[1]["ref"]))

    obs = read_tree(b, xid, "t2")["observation"]
    assert_done(act(b, xid, "g5", SELECT, children(obs, "Groups", "Group")[3]["ref"]))
    assert landed(app, "selected Groups") == "selected Groups g5"
    assert not [line for line in after_ready(app) if line.startswith("activated")], app.lines


def test_qt6_items_of_one_name_moved_are_refused(start_backend, desktop, apps, tmp_path):
    env = dict(desktop.env, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=str(tmp_path))
    app = App([PYTHON, FIXTURES / "qt6_lookalikes.py", "Qt6 Lookalikes"], env)
    apps.append(app)
    xid = int(started(app, 30), 16)
    b = start(start_backend, desktop)
    obs = read_tree(b, xid, "t1")["observation"]
    dups = children(obs, "Dups", "Dup")
    sames = children(obs, "Sames", "Same")
    other = children(obs, "Sames", "Other")[0]
    assert len(dups) == 4 and len(sames) == 3

    # Qt 6 makes its tree items afresh at every query: an item whose
    # neighbours look like it cannot be told from them, changed or not.
    assert_stale(act(b, xid, "dup-kept", CLICK, dups[1]["ref"]))
    app.send("insert Dups")
    app.expect("changed Dups")
    assert_stale(act(b, xid, "dup-moved", CLICK, dups[1]["ref"]))
    app.send("swap Sames")
    app.expect("changed Sames")
    assert_stale(act(b, xid, "same-moved", CLICK, sames[1]["ref"]))
    # An item of a name of its own, whose place did not change, is still
    # reached by its ref.
    assert_done(act(b, xid, "other", CLICK, other["ref"]))
    assert landed(app, "current") == "current Sames o3"
    assert not [line for line in after_ready(app) if line.startswith("current Dups")], app.lines


def start_swing_rows(desktop, apps, tmp_path):
    if shutil.which("javac") is None or not os.path.exists(ATK_WRAPPER_JAR):
        pytest.skip("Java with the ATK wrapper is not installed")
    classes = tmp_path / "classes"
    subprocess.run(["javac", "-d", str(classes), str(FIXTURES / "SwingRows.java")], check=True, timeout=120)
    app = App(["java", "-cp", "%s:%s" % (ATK_WRAPPER_JAR, classes), "-Djava.library.path=" + JNI_DIR,
               "-Djavax.accessibility.assistive_technologies=org.GNOME.Accessibility.AtkWrapper",
               "SwingRows", "Swing Rows"], dict(desktop.env, HOME=str(tmp_path)))
    apps.append(app)
    started(app, 60)
    return app


def test_swing_table_rows_inserted_sorted_or_deleted_refuse_old_refs(start_backend, desktop, apps, tmp_path):
    app = start_swing_rows(desktop, apps, tmp_path)
    b = start(start_backend, desktop)
    xid = window_titled(b, "Swing Rows")

    def read(rid):
        obs = read_tree(b, xid, rid, timeout_s=60)["observation"]
        table = next(n["ref"] for n in obs["nodes"] if n["name"] == "Rows")
        cells = [n for n in obs["nodes"] if n.get("parentRef") == table]
        return {n["name"]: n for n in cells}, [n for n in cells if n["name"] == "x"]

    ids, marks = read("t1")
    # The table hands out its cells afresh; with nothing changed, a cell of a
    # name of its own is reached by its ref.
    assert_done(act(b, xid, "kept", SELECT, ids["id05"]["ref"]))
    assert landed(app, "row") == "row id05"
    id07, mark06 = ids["id07"]["ref"], marks[5]["ref"]
    # Each change moves rows across the refs' places: id07 sits below id03
    # and, once sorted last first, below id10.
    for rid, command in (("inserted", "insert"), ("sorted", "sort"), ("deleted", "delete id10")):
        app.send(command)
        app.expect("done " + command)
        assert_stale(act(b, xid, rid, SELECT, id07))
        assert_stale(act(b, xid, rid + "-x", SELECT, mark06))
        ids, marks = read(rid)
        id07, mark06 = ids["id07"]["ref"], marks[5]["ref"]
    assert_done(act(b, xid, "last", SELECT, ids["id02"]["ref"]))
    assert landed(app, "row") == "row id02"


def test_calc_cells_whose_row_or_sheet_moved_are_refused(start_backend, desktop):
    if not os.path.exists(SOFFICE):
        pytest.skip("LibreOffice Calc is not installed")
    app = Calc(desktop)
    try:
        b = start(start_backend, desktop)
        xid = window_titled(b, "sheet.csv")

        def read(rid):
            obs = read_tree(b, xid, rid, timeout_s=120, maxNodes=5000, maxDepth=64)["observation"]
            return obs, {n["name"]: n for n in obs["nodes"] if n["role"] == "data_item"}

        def table_name(obs):
            return next(n["name"] for n in obs["nodes"] if n["role"] == "table")

        def invoke_menu(rid, obs, name):
            item = next(n for n in obs["nodes"] if n["role"] == "menu_item" and n["name"] == name)
            assert_done(act(b, xid, rid, {"kind": "invoke"}, item["ref"]))

        obs, cells = read("t1")
        # Nothing changed: a cell is selected by its ref.
        assert_done(act(b, xid, "b3", SELECT, cells["B3"]["ref"]))
        obs, now = read("t2")
        assert now["B3"]["selected"] is True
        old = {name: cells[name]["ref"] for name in ("A1", "B3", "B5")}

        # A row inserted above row 3: B3 is empty, B5 holds row 4's data.
        invoke_menu("rows", obs, "Rows Above")
        obs, now = read("t3")
        assert now["B5"]["value"] == "r4c2", now["B5"]
        assert_stale(act(b, xid, "b3-moved", SELECT, old["B3"]))
        assert_stale(act(b, xid, "b5-moved", SELECT, old["B5"]))
        # A1 did not move.
        assert_done(act(b, xid, "a1", SELECT, old["A1"]))
        obs, now = read("t4")
        assert now["A1"]["selected"] is True and now["B5"]["selected"] is False

        # A copy of the sheet, shown in its place: same cells, same texts,
        # another sheet.
        invoke_menu("duplicate", obs, "Duplicate Sheet")
        sheet = table_name(obs)
        deadline = time.monotonic() + 60
        while table_name(read("t5")[0]) == sheet:
            assert time.monotonic() < deadline, "the copied sheet is not shown"
            time.sleep(0.5)
        assert_stale(act(b, xid, "a1-sheet", SELECT, old["A1"]))
    finally:
        app.stop()


def test_swing_tree_nodes_are_reached_by_ref_until_a_node_moves_them(start_backend, desktop, apps, tmp_path):
    app = start_swing_rows(desktop, apps, tmp_path)
    b = start(start_backend, desktop)
    xid = window_titled(b, "Swing Rows")
    obs = read_tree(b, xid, "t1", timeout_s=60)["observation"]
    gamma = children(obs, "Root", "Gamma")[0]
    beta = children(obs, "Root", "Beta")[1]
    # The first act after the read: the tree hands out its nodes afresh,
    # below a root node made afresh too, and nothing changed.
    assert_done(act(b, xid, "gamma", CLICK, gamma["ref"]))
    assert landed(app, "node") == "node n4"
    app.send("insert node")
    app.expect("done insert node")
    assert_stale(act(b, xid, "gamma-moved", CLICK, gamma["ref"]))
    assert_stale(act(b, xid, "beta-moved", CLICK, beta["ref"]))
    obs = read_tree(b, xid, "t2", timeout_s=60)["observation"]
    assert_done(act(b, xid, "alpha", CLICK, children(obs, "Root", "Alpha")[0]["ref"]))
    assert landed(app, "node") == "node n1"
