"""Applications whose accessibility bridges hand out a new object for every
query of a place (LibreOffice Calc cells, Qt 6 tree items, Java Swing table
cells): refs still reach their controls, and a spreadsheet is read where the
user sees it. A GTK list whose row was replaced by another row stays stale."""

import os
import shutil

import pytest

from desktop import Session
from harness import envelope
from real_apps import SOFFICE, Calc, compile_swing, start_qt6_tree, start_swing, window_titled
from test_read_tree import read_tree

HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 10000}
ACT_LIMITS = {"maxNodes": 50, "maxDepth": 10, "timeBudgetMs": 2000}


def start(start_backend, session):
    b = start_backend(env=session.env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    b.read_reply("h")
    return b


def act(b, window, rid, action, ref=None, foreground=False):
    params = dict(ACT_LIMITS, window=window, action=action)
    if ref is not None:
        params["ref"] = ref
    extra = {"foreground": True} if foreground else {}
    b.send(envelope(rid, "act", params, **extra))
    return b.read_reply(rid, timeout=60)


def type_into(b, window, text):
    """Types TEXT into the window and ends the cell's edit with Enter."""
    reply = act(b, window, "type", {"kind": "type_text", "text": text}, foreground=True)
    assert reply["dispatch"] in ("submitted", "unknown"), reply.get("reason")
    reply = act(b, window, "enter", {"kind": "press_key", "key": "Enter", "modifiers": []}, foreground=True)
    assert reply["dispatch"] in ("submitted", "unknown"), reply.get("reason")


def named(obs, name, role=None):
    return next(n for n in obs["nodes"] if n["name"] == name and (role is None or n["role"] == role))


@pytest.fixture(scope="module")
def calc():
    """One Calc on a 30 x 5 sheet in a desktop of its own, shared by this
    module's Calc tests: it takes seconds to start."""
    if not os.path.exists(SOFFICE):
        pytest.skip("LibreOffice Calc is not installed")
    session = Session().start()
    app = None
    try:
        app = Calc(session)
        yield session, app
    finally:
        if app is not None:
            app.stop()
        session.stop()


def test_a_spreadsheet_is_read_where_the_user_sees_it(start_backend, calc):
    # Index order runs along row 1 over 16,384 columns: the read would hold
    # thousands of cells nobody sees and none of row 2.
    session, app = calc
    b = start(start_backend, session)
    xid = window_titled(b, "sheet.csv")
    obs = read_tree(b, xid, "t", timeout_s=120, maxNodes=5000, maxDepth=64)["observation"]
    assert obs["completeness"]["truncatedBy"] == ["offscreen_children"], obs["completeness"]
    table = next(n for n in obs["nodes"] if n["role"] == "table")
    cells = [n for n in obs["nodes"] if n.get("parentRef") == table["ref"]]
    names = {c["name"] for c in cells}
    # The whole sheet's data is in view, and its neighbours to the right and
    # below, row by row; nothing beyond the view.
    assert {"A1", "E1", "A30", "E30", "F31"} <= names, sorted(names)[:20]
    assert named(obs, "E30")["value"] == "r30c5"
    assert [c["name"] for c in cells[:3]] == ["A1", "B1", "C1"]
    t = table["rect"]
    for c in cells:
        r = c["rect"]
        assert r["x"] < t["x"] + t["width"] and r["x"] + r["width"] > t["x"], c
        assert r["y"] < t["y"] + t["height"] and r["y"] + r["height"] > t["y"], c
    assert len(cells) < 5000
    # Just started, LibreOffice counts its document from the window's top,
    # over its own menu bar: read as drawn, it starts below the menu bar.
    bar = next(n for n in obs["nodes"] if n["role"] == "menu_bar")["rect"]
    document = next(n for n in obs["nodes"] if n["role"] == "pane" and n["name"].startswith("sheet.csv"))["rect"]
    assert document["y"] >= bar["y"] + bar["height"], (document, bar)


def test_acts_by_ref_reach_calc_cells_made_afresh_at_every_query(start_backend, calc):
    session, app = calc
    b = start(start_backend, session)
    xid = window_titled(b, "sheet.csv")
    obs = read_tree(b, xid, "t1", timeout_s=120, maxNodes=5000, maxDepth=64)["observation"]
    b3 = named(obs, "B3", "data_item")
    reply = act(b, xid, "select", {"kind": "select"}, ref=b3["ref"])
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
    obs = read_tree(b, xid, "t2", timeout_s=120, maxNodes=5000, maxDepth=64)["observation"]
    assert named(obs, "B3")["selected"] is True

    # A click by ref, then typing, lands in the cell clicked, though Calc
    # just started reports its cells a menu bar's height above where it
    # draws them (a click at the reported centre of C4 lands in C3).
    c4 = named(obs, "C4", "data_item")
    reply = act(b, xid, "click", {"kind": "click", "button": "left", "count": 1}, ref=c4["ref"], foreground=True)
    assert reply["dispatch"] == "submitted", reply.get("reason")
    type_into(b, xid, "clicked")
    obs = read_tree(b, xid, "t4", timeout_s=120, maxNodes=5000, maxDepth=64)["observation"]
    clicked = [n["name"] for n in obs["nodes"] if n.get("value") == "clicked"]
    assert clicked == ["C4"], clicked
    assert named(obs, "B3")["value"] == "r3c2" and named(obs, "C5")["value"] == "r5c3"

    # The refs of other cells stay as strict as ever: another cell's name at
    # a ref's place is refused.
    head, check = b3["ref"].split("@", 1)
    parent_path, index = head.rsplit(".", 1)
    moved = "%s.%d@%s" % (parent_path, int(index) + 1, check)
    reply = act(b, xid, "moved", {"kind": "select"}, ref=moved)
    assert reply["reason"].startswith("ref_stale: ") and "该位置当前是对象" in reply["reason"], reply


def test_a_click_by_ref_reaches_a_qt6_tree_item(start_backend, desktop, tmp_path):
    app = start_qt6_tree(desktop, tmp_path, "Qt6 Tree")
    try:
        b = start(start_backend, desktop)
        obs = read_tree(b, app.xid, "t1")["observation"]
        again = read_tree(b, app.xid, "t2")["observation"]
        item = named(obs, "Parent 1")
        # Every read finds the item as another object.
        assert named(again, "Parent 1")["ref"] != item["ref"]
        reply = act(b, app.xid, "click", {"kind": "click", "button": "left", "count": 1}, ref=item["ref"],
                    foreground=True)
        assert reply["dispatch"] == "submitted", reply.get("reason")
        app.expect("current Parent 1", 30)
    finally:
        app.stop()


def test_select_by_ref_reaches_a_java_swing_table_cell(start_backend, desktop, tmp_path):
    if shutil.which("javac") is None or not os.path.exists("/usr/share/java/java-atk-wrapper.jar"):
        pytest.skip("Java with the ATK wrapper is not installed")
    classes = tmp_path / "classes"
    compile_swing(classes)
    app = start_swing(desktop, tmp_path, classes, "Swing Table")
    try:
        b = start(start_backend, desktop)
        xid = window_titled(b, "Swing Table")
        obs = read_tree(b, xid, "t1", timeout_s=60)["observation"]
        # Its cells carry no SELECTABLE, made afresh at every query: select
        # by ref goes through the table and selects the cell's row.
        cell = named(obs, "r5 c1")
        assert "select" in [a["action"] for a in cell["actions"]]
        reply = act(b, xid, "select", {"kind": "select"}, ref=cell["ref"])
        assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
        app.expect("row 5", 30)
        # And a click by ref on another row's cell selects that row.
        cell = named(obs, "r7 c2")
        reply = act(b, xid, "click", {"kind": "click", "button": "left", "count": 1}, ref=cell["ref"],
                    foreground=True)
        assert reply["dispatch"] == "submitted", reply.get("reason")
        app.expect("row 7", 30)
    finally:
        app.stop()


def test_a_gtk_tree_row_replaced_by_another_stays_stale(start_backend, desktop, gtk_app):
    app = gtk_app("Gtk Rows", options=["--widgets", "tree", "--rows", "20"])
    b = start(start_backend, desktop)
    obs = read_tree(b, app.xid, "t1")["observation"]
    group3 = named(obs, "Group 3")
    group4 = named(obs, "Group 4")
    # The last group and its rows go, and another row takes the group's place.
    app.send("rows tree -1")
    app.expect("rows tree -1")
    app.send("rows tree +1")
    app.expect("rows tree +1")
    obs = read_tree(b, app.xid, "t2")["observation"]
    assert named(obs, "Extra 4")["ref"].split("@")[0] == group4["ref"].split("@")[0]
    reply = act(b, app.xid, "stale", {"kind": "select"}, ref=group4["ref"])
    assert reply["dispatch"] == "not_dispatched"
    assert reply["reason"].startswith("ref_stale: ") and "该位置当前是对象" in reply["reason"], reply
    reply = act(b, app.xid, "kept", {"kind": "select"}, ref=group3["ref"])
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply.get("reason")
    app.expect("selected tree Group 3")


def test_a_huge_gtk_table_scrolled_away_from_its_top_is_read_where_the_user_sees_it(start_backend, desktop,
                                                                                     gtk_app):
    app = gtk_app("Gtk Far", timeout=60, options=["--layout", "table", "--rows", "100000"])
    b = start(start_backend, desktop)
    limits = {"maxNodes": 60, "maxDepth": 50, "timeBudgetMs": 20000}
    obs = read_tree(b, app.xid, "t1", timeout_s=60, **limits)["observation"]
    # At its top it is read in view as well: the rows from the first one,
    # none of those below the view.
    assert obs["completeness"]["truncatedBy"][0] == "offscreen_children", obs["completeness"]
    assert "Row 1" in {n["name"] for n in obs["nodes"]}
    # The scroll bars follow the table's rows: read down to the table only.
    depth = next(n["depth"] for n in obs["nodes"] if n["name"] == "Table")
    shallow = read_tree(b, app.xid, "t0", timeout_s=60, maxNodes=1000, maxDepth=depth)["observation"]
    bar = next(n for n in shallow["nodes"] if n["role"] == "scroll_bar" and "vertical" in n.get("scroll", {}))
    middle = (bar["range"]["min"] + bar["range"]["max"]) / 2
    reply = act(b, app.xid, "scroll", {"kind": "set_range_value", "value": middle}, ref=bar["ref"])
    assert reply["dispatch"] == "submitted", reply.get("reason")
    obs = read_tree(b, app.xid, "t2", timeout_s=60, **limits)["observation"]
    assert obs["completeness"]["truncatedBy"][0] == "offscreen_children", obs["completeness"]
    table = next(n for n in obs["nodes"] if n["name"] == "Table")
    rows = [int(n["name"].split()[1]) for n in obs["nodes"]
            if n.get("parentRef") == table["ref"] and n["name"].startswith("Row ")]
    # The rows in view, around the middle of the list, in order.
    assert rows and 40000 < rows[0] < 60000 and rows == list(range(rows[0], rows[0] + len(rows))), rows
    t = table["rect"]
    for n in obs["nodes"]:
        if n.get("parentRef") == table["ref"]:
            assert t["y"] - n["rect"]["height"] < n["rect"]["y"] < t["y"] + t["height"], n
