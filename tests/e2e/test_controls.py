"""Everyday controls of real applications do what the reply says, checked
from each application's own report: a Qt 6 drop-down's items take clicks by
ref while what the drop-down covers stays refused, typing follows a click
whose focus arrives late, a Swing tree expands and collapses by ref and a
Swing combo box selects with its popup closed, a Calc cell selected by ref
takes the text typed next; an application that answers an expansion and
changes nothing is not reported as done."""

import os
import shutil

import pytest

from desktop import PYTHON, App, Session
from harness import envelope
from real_apps import ATK_WRAPPER_JAR, JNI_DIR, REPO, SOFFICE, Calc, window_titled
from test_read_tree import SHOWN, app_with, frame_id, read_tree

QT6_CONTROLS = REPO / "tests" / "fixtures" / "qt6_controls.py"
SWING_CONTROLS = REPO / "tests" / "fixtures" / "SwingControls.java"
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 10000}
LIMITS = {"maxNodes": 400, "maxDepth": 30, "timeBudgetMs": 10000}
CLICK = {"kind": "click", "button": "left", "count": 1}


def start(start_backend, desktop):
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    b.read_reply("h")
    return b


def read(b, window, rid, foreground=False):
    b.send(envelope(rid, "read_tree", dict(LIMITS, window=window), **({"foreground": True} if foreground else {})))
    return b.read_reply(rid, timeout=60)["observation"]


def act(b, window, rid, action, ref, foreground=False):
    params = dict(LIMITS, window=window, action=action, ref=ref)
    b.send(envelope(rid, "act", params, **({"foreground": True} if foreground else {})))
    return b.read_reply(rid, timeout=60)


def act_by_name(b, window, rid, action, name, role):
    """Reads the window and acts on the node NAME. The ATK wrapper makes a
    new object at every query; until the backend has seen it do so, an act
    may find the place held by another object, and is then tried once more
    after a new read (ref acceptance is not what this module tests)."""
    for attempt in ("", "-again"):
        node = named(read(b, window, rid + "-read" + attempt), name, role)
        reply = act(b, window, rid + attempt, action, node["ref"])
        if not reply.get("reason", "").startswith("ref_stale: "):
            break
    return node, reply


def named(obs, name, role):
    return next(n for n in obs["nodes"] if n["name"] == name and n["role"] == role)


def centre(rect):
    return rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2


def inside(point, rect):
    x, y = point
    return rect["x"] <= x < rect["x"] + rect["width"] and rect["y"] <= y < rect["y"] + rect["height"]


def start_qt6_controls(desktop, home, focus_delay_ms=100, combo="top"):
    env = dict(desktop.env, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=str(home))
    app = App([PYTHON, QT6_CONTROLS, "Qt6 Controls", str(focus_delay_ms), combo], env)
    try:
        app.xid = int(app.expect("ready", 30).split()[1], 16)
    except BaseException:
        app.stop()
        raise
    return app


@pytest.mark.parametrize("combo", ["top", "bottom"])
def test_items_of_a_qt6_drop_down_take_clicks_by_ref_and_what_it_covers_stays_refused(start_backend, desktop,
                                                                                         tmp_path, combo):
    # At the top the list shows over the tree view; at the bottom it runs
    # past the window's lower edge.
    app = start_qt6_controls(desktop, tmp_path, combo=combo)
    try:
        b = start(start_backend, desktop)
        app.send("popup")
        app.expect("popup shown", 30)
        obs = read(b, app.xid, "t1")
        # The list stays under its combo box in the window's tree while Qt
        # shows it in a popup window of its own.
        listed = next(n for n in obs["nodes"] if n["role"] == "list" and not n["offscreen"])
        covered = [n for n in obs["nodes"] if n["role"] == "data_item" and inside(centre(n["rect"]), listed["rect"])]
        assert bool(covered) == (combo == "top"), listed
        for row in covered[:1]:
            reply = act(b, app.xid, "covered", CLICK, row["ref"], foreground=True)
            assert reply["dispatch"] == "not_dispatched" and reply["reason"].startswith("occluded: "), reply
        blue = named(obs, "Blue", "list_item")
        reply = act(b, app.xid, "blue", CLICK, blue["ref"], foreground=True)
        assert reply["dispatch"] == "submitted", reply.get("reason")
        app.expect("combo Blue", 10)
        # Nothing reached the tree view meanwhile.
        shown = app.lines.index("popup shown")
        assert not any(line.startswith("current") for line in app.lines[shown:]), app.lines
    finally:
        app.stop()


def test_rows_of_a_qt6_tree_view_expand_and_collapse_by_ref_through_their_expander(start_backend, desktop,
                                                                                   tmp_path):
    app = start_qt6_controls(desktop, tmp_path)
    try:
        b = start(start_backend, desktop)
        obs = read(b, app.xid, "t1", foreground=True)
        row = named(obs, "Parent 1", "data_item")
        offered = {a["action"]: a["delivery"] for a in row["actions"]}
        assert offered["expand"] == ["foreground"] and offered["collapse"] == ["foreground"], row["actions"]
        # A click is input: without foreground input the row is left alone.
        reply = act(b, app.xid, "bg", {"kind": "expand"}, row["ref"])
        assert reply["reason"] == "foreground_disabled: 前台操作未启用", reply
        reply = act(b, app.xid, "expand", {"kind": "expand"}, row["ref"], foreground=True)
        assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
        app.expect("expanded Parent 1", 10)
        assert not any(line.startswith("expanded") for line in app.lines[:-1]), app.lines
        obs = read(b, app.xid, "t2", foreground=True)
        assert named(obs, "Parent 1", "data_item")["expand"] == "expanded"
        leaf = named(obs, "Child 1.0", "data_item")
        assert "expand" not in [a["action"] for a in leaf["actions"]], leaf["actions"]
        # At once again, as a host does: no double click of the two.
        reply = act(b, app.xid, "collapse", {"kind": "collapse"}, row["ref"], foreground=True)
        assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
        app.expect("collapsed Parent 1", 10)
        reply = act(b, app.xid, "again", {"kind": "collapse"}, row["ref"], foreground=True)
        assert reply["reason"] == "already_in_state: collapsed", reply
    finally:
        app.stop()


def test_typing_right_after_a_click_waits_for_a_focus_that_arrives_late(start_backend, desktop, tmp_path):
    # The line edit takes the focus 100 ms after the click, as a page does
    # from its click handler on a loaded machine.
    app = start_qt6_controls(desktop, tmp_path, focus_delay_ms=100)
    try:
        b = start(start_backend, desktop)
        entry = next(n for n in read(b, app.xid, "t1")["nodes"] if n["name"] == "Name")
        reply = act(b, app.xid, "click", CLICK, entry["ref"], foreground=True)
        assert reply["dispatch"] == "submitted", reply.get("reason")
        reply = act(b, app.xid, "type", {"kind": "type_text", "text": "typed"}, entry["ref"], foreground=True)
        assert reply["dispatch"] == "submitted", reply.get("reason")
        app.expect("text typed", 10)
    finally:
        app.stop()


@pytest.fixture
def swing_controls(desktop, tmp_path):
    if shutil.which("javac") is None or not os.path.exists(ATK_WRAPPER_JAR):
        pytest.skip("Java with the ATK wrapper is not installed")
    classes = tmp_path / "classes"
    import subprocess
    subprocess.run(["javac", "-d", str(classes), str(SWING_CONTROLS)], check=True, timeout=120)
    env = dict(desktop.env, HOME=str(tmp_path))
    app = App(["java", "-cp", "%s:%s" % (ATK_WRAPPER_JAR, classes), "-Djava.library.path=" + JNI_DIR,
               "-Djavax.accessibility.assistive_technologies=org.GNOME.Accessibility.AtkWrapper",
               "SwingControls", "Swing Controls"], env)
    try:
        app.expect("ready", 60)
        yield app
    finally:
        app.stop()


def test_a_swing_tree_expands_and_collapses_and_its_combo_box_selects_with_the_popup_closed(
        start_backend, desktop, swing_controls):
    app = swing_controls
    b = start(start_backend, desktop)
    xid = window_titled(b, "Swing Controls")
    node, reply = act_by_name(b, xid, "expand", {"kind": "expand"}, "Parent 1", "text")
    assert [a["action"] for a in node["actions"]][:2] == ["expand", "collapse"], node
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
    app.expect("expanded Parent 1", 10)
    assert named(reply["observation"], "Child 1.0", "text")
    _, reply = act_by_name(b, xid, "again", {"kind": "expand"}, "Parent 1", "text")
    assert reply["reason"] == "already_in_state: expanded", reply
    _, reply = act_by_name(b, xid, "collapse", {"kind": "collapse"}, "Parent 1", "text")
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
    app.expect("collapsed Parent 1", 10)

    # The drop-down list is not shown: its own selection would change
    # nothing the combo box shows.
    _, reply = act_by_name(b, xid, "select", {"kind": "select"}, "Cherry", "text")
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
    app.expect("combo Cherry", 10)
    assert any(n["role"] == "combo_box" and n["name"] == "Cherry" for n in read(b, xid, "t4")["nodes"])


def test_an_expansion_the_application_answers_and_never_shows_is_not_reported_done(start_backend, desktop,
                                                                                     fake_atspi_app):
    shut = {"role": "tree item", "states": SHOWN + ["expandable"]}
    fake = fake_atspi_app(app_with([
        dict(shut, id="works", name="works",
             actions=[{"name": "expand or contract", "then": [{"states": SHOWN + ["expandable", "expanded"]}]}]),
        dict(shut, id="stuck", name="stuck", actions=["expand or contract"]),
    ]))
    assert fake
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    refs = {n["name"]: n["ref"] for n in read_tree(b, wid)["observation"]["nodes"]}
    reply = act(b, wid, "works", {"kind": "expand"}, refs["works"])
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    reply = act(b, wid, "stuck", {"kind": "expand"}, refs["stuck"])
    assert reply["dispatch"] == "unknown", reply
    assert reply["reason"] == "effect_unconfirmed: 应用已应答，但 2000 ms 内控件没有变为 expanded", reply


def test_a_calc_cell_selected_by_ref_takes_the_text_typed_next(start_backend):
    # Calc selects a cell without moving its cell cursor there: the text
    # typed next went to the cell the cursor was in.
    if not os.path.exists(SOFFICE):
        pytest.skip("LibreOffice Calc is not installed")
    session = Session().start()
    app = None
    try:
        app = Calc(session, rows=6, columns=4)
        b = start(start_backend, session)
        xid = window_titled(b, "sheet.csv")
        obs = read_tree(b, xid, "t1", timeout_s=120, maxNodes=5000, maxDepth=64)["observation"]
        b3 = named(obs, "B3", "data_item")
        assert "set_value" not in [a["action"] for a in b3["actions"]], b3["actions"]
        reply = act(b, xid, "select", {"kind": "select"}, b3["ref"])
        assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
        for rid, action in (("type", {"kind": "type_text", "text": "typed"}),
                            ("enter", {"kind": "press_key", "key": "Enter", "modifiers": []})):
            params = dict(LIMITS, window=xid, action=action)
            b.send(envelope(rid, "act", params, foreground=True))
            reply = b.read_reply(rid, timeout=60)
            assert reply["dispatch"] == "submitted", reply.get("reason")
        obs = read_tree(b, xid, "t2", timeout_s=120, maxNodes=5000, maxDepth=64)["observation"]
        assert named(obs, "B3", "data_item")["value"] == "typed"
        assert named(obs, "A1", "data_item")["value"] == "r1c1"
    finally:
        if app is not None:
            app.stop()
        session.stop()
