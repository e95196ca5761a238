"""GTK 4 windows on an X11 desktop, whose toolkit reports every extent
relative to the window: one window, listed once by its X11 id, read,
captured and driven by it, popovers included (the GTK 4 fixture and
gnome-calculator), while GTK 3 and Qt windows are matched to their frames
as before."""

import base64
import shutil
import time

import pytest

from desktop import App
from harness import envelope
from png_decode import decode_png
from test_act import act, start
from test_foreground import CLICK, act_at, at_point
from test_list_windows import list_windows
from test_read_tree import NO_LIMITS, read_tree
from test_wait import wait_params

TITLE = "GTK4 one"


def listed(b, title, rid="l", timeout=30):
    """The window list's entries titled TITLE, once the title shows."""
    deadline = time.monotonic() + timeout
    while True:
        entries = [w for w in list_windows(b, rid) if w["title"] == title]
        if entries or time.monotonic() > deadline:
            return entries
        time.sleep(0.2)


def capture(b, window, rid="c", **params):
    p = dict({"window": window, "maxEdge": 0, "maxBytes": 100_000_000, "timeBudgetMs": 3000}, **params)
    b.send(envelope(rid, "capture_image", p))
    reply = b.read_reply(rid, timeout=30)
    assert "observation" in reply, reply
    return reply


def darkest(b, window, rect, rid):
    """The darkest channel value in a capture of RECT of the window."""
    obs = capture(b, window, rid, region=rect)["observation"]
    assert obs["geometry"]["screen"] == rect
    _, _, rows = decode_png(base64.b64decode(obs["bytes"]))
    return min(min(row) for row in rows)


def nodes_of(reply):
    assert "observation" in reply, reply
    return reply["observation"]["nodes"]


def named(nodes, role, name):
    return next(n for n in nodes if n["role"] == role and n["name"] == name)


def inside(inner, outer):
    return (outer["x"] <= inner["x"] and outer["y"] <= inner["y"]
            and inner["x"] + inner["width"] <= outer["x"] + outer["width"]
            and inner["y"] + inner["height"] <= outer["y"] + outer["height"])


def test_gtk4_window_is_one_window_read_captured_and_driven_by_its_id(start_backend, desktop, gtk4_app,
                                                                       gtk_app, qt_app):
    app = gtk4_app(TITLE)
    gtk3 = gtk_app("Gtk beside")
    qt = qt_app("Qt beside")
    b = start(start_backend, desktop)

    # Windows mapped a moment ago may not be matched with their frames yet.
    def listed_once(windows):
        return all([w["window"] for w in windows if w["title"] == title] == [xid]
                   for title, xid in ((TITLE, app.xid), (gtk3.argv[-1], gtk3.xid), (qt.argv[-1], qt.xid)))
    deadline = time.monotonic() + 30
    while not listed_once(windows := list_windows(b)) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert [w["window"] for w in windows if w["title"] == TITLE] == [app.xid], windows
    for other in (gtk3, qt):
        assert [w["window"] for w in windows if w["title"] == other.argv[-1]] == [other.xid]

    image = capture(b, app.xid)["observation"]
    assert image["kind"] == "image", image
    frame = image["geometry"]["screen"]
    nodes = nodes_of(read_tree(b, app.xid))
    root = nodes[0]
    # The tree is on the screen, inside the window's frame, not at 0,0.
    assert root["role"] == "window" and inside(root["rect"], frame) and (root["rect"]["x"], root["rect"]["y"]) != (0, 0)
    assert all(inside(n["rect"], root["rect"]) for n in nodes if "rect" in n and n["rect"]["width"] > 0)
    count = named(nodes, "button", "Count")
    entry = named(nodes, "edit", "Entry")

    # A capture of a label's rect shows its text; the window's margin is blank.
    label = named(nodes, "text", "Clicked 0 times")
    assert darkest(b, app.xid, label["rect"], "cr") < 128
    margin = {"x": root["rect"]["x"] + 1, "y": root["rect"]["y"] + 1, "width": 8, "height": 8}
    assert darkest(b, app.xid, margin, "cm") > 192

    # Foreground clicks by ref and at the reported point land on the button.
    reply = act(b, app.xid, count["ref"], CLICK, "k1", foreground=True)
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    app.expect("clicked button")
    reply = act_at(b, app.xid, CLICK, "k2", **at_point(b, app.xid, count))
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    app.expect("clicked button")

    # Typing by ref goes into the entry once a click by ref has focused it;
    # a wait on the X11 id sees the text arrive.
    assert act(b, app.xid, entry["ref"], CLICK, "f", foreground=True)["dispatch"] == "submitted"
    b.send(envelope("w", "wait", wait_params(app.xid, "value", ref=entry["ref"], value="héllo 4")))
    b.send(envelope("t", "act", dict(NO_LIMITS, window=app.xid, ref=entry["ref"],
                                     action={"kind": "type_text", "text": "héllo 4"}), foreground=True))
    replies = b.read_replies({"w", "t"}, timeout=30)
    reply = replies["t"]
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    app.expect("text entry héllo 4")
    assert named(nodes_of(reply), "edit", "Entry")["value"] == "héllo 4"
    assert replies["w"]["observation"]["found"] is True, replies["w"]

    # GTK 3 reports its frame's screen rect, Qt its client area: unchanged.
    gtk3_root = nodes_of(read_tree(b, gtk3.xid, "t3"))[0]
    assert gtk3_root["rect"] == capture(b, gtk3.xid, "c3")["observation"]["geometry"]["screen"]
    qt_root = nodes_of(read_tree(b, qt.xid, "tq"))[0]
    assert inside(qt_root["rect"], capture(b, qt.xid, "cq")["observation"]["geometry"]["screen"])


def test_a_click_by_ref_inside_a_gtk4_popover(start_backend, desktop, gtk4_app):
    app = gtk4_app(TITLE)
    b = start(start_backend, desktop)
    app.send("popup menu")
    app.expect("popup menu")
    deadline = time.monotonic() + 30
    while True:
        # The window manager may list the window a moment after it maps.
        nodes = read_tree(b, app.xid).get("observation", {}).get("nodes", [])
        inner = [n for n in nodes if n["role"] == "button" and n["name"] == "Inside" and "rect" in n]
        if inner and inner[0]["rect"]["width"] > 0:
            break
        assert time.monotonic() < deadline, nodes
        time.sleep(0.2)
    menu = named(nodes, "button", "Menu")
    # The popover shows beside its button, not at the window's corner.
    assert abs(inner[0]["rect"]["y"] - (menu["rect"]["y"] + menu["rect"]["height"])) < 60, (inner, menu)
    # A read rooted at the popover places it as the whole read does.
    by_ref = {n["ref"]: n for n in nodes}
    popover = by_ref[by_ref[inner[0]["parentRef"]]["parentRef"]]
    sub = nodes_of(read_tree(b, app.xid, "sub", root=popover["ref"]))
    assert named(sub, "button", "Inside")["rect"] == inner[0]["rect"]
    reply = act(b, app.xid, inner[0]["ref"], CLICK, "k", foreground=True)
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    app.expect("clicked inside")


def test_same_titled_gtk4_windows_of_one_process_stay_ambiguous(start_backend, desktop, gtk4_app):
    app = gtk4_app(TITLE)
    app.send("open twin")
    twin = int(app.expect("twin").split()[1], 16)
    b = start(start_backend, desktop)
    entries = listed(b, TITLE)
    deadline = time.monotonic() + 30
    while len(entries) < 4 and time.monotonic() < deadline:
        time.sleep(0.2)
        entries = listed(b, TITLE)
    ids = sorted(w["window"] for w in entries)
    # Both windows, and both frames by their frame ids.
    assert len(ids) == 4 and ids[0] < 0 and ids[1] < 0 and ids[2:] == sorted([app.xid, twin]), entries
    for window in (app.xid, twin):
        reply = read_tree(b, window, "a%d" % window)
        assert reply["reason"].startswith("window_unassociated: 该窗口的标题与位置对应 2 个无障碍 frame"), reply


@pytest.fixture
def calculator(desktop):
    if shutil.which("gnome-calculator") is None:
        pytest.skip("gnome-calculator is not installed (scripts/install-deps installs it)")
    app = App(["gnome-calculator"], desktop.env)
    yield app
    app.stop()


def test_gnome_calculator_on_x11(start_backend, desktop, calculator):
    b = start(start_backend, desktop)
    # The window maps before the application joins the accessibility bus.
    deadline = time.monotonic() + 30
    while True:
        entries = listed(b, "Calculator", timeout=30)
        assert entries, "gnome-calculator never showed its window"
        reply = read_tree(b, entries[0]["window"])
        if "reason" not in reply:
            break
        assert time.monotonic() < deadline, reply
        time.sleep(0.3)
    assert listed(b, "Calculator", "l2") == entries
    assert len(entries) == 1 and 0 < entries[0]["window"] <= 0xFFFFFFFF, entries
    xid = entries[0]["window"]
    assert entries[0]["pid"] == calculator.pid

    image = capture(b, xid)["observation"]
    assert image["kind"] == "image", image
    nodes = nodes_of(reply)
    assert all(inside(n["rect"], image["geometry"]["screen"]) for n in nodes[:1])
    # Its keys are named twice over ("7 7"): the label and the key.
    key = {n["name"].split()[0]: n for n in nodes if n["role"] == "button" and n["name"]}
    seven, plus = key["7"], key["+"]
    for i, pressed in enumerate((seven, plus, seven)):
        reply = act(b, xid, pressed["ref"], CLICK, "k%d" % i, foreground=True)
        assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    display = next(n for n in nodes_of(reply) if n["role"] == "edit")
    assert display.get("value", "").replace(" ", "") == "7+7", display

    reply = act(b, xid, display["ref"], {"kind": "type_text", "text": "*2"}, "t", foreground=True)
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    display = next(n for n in nodes_of(reply) if n["ref"] == display["ref"])
    assert display["value"].replace(" ", "").replace("×", "*") == "7+7*2", display

    # Its mode menu is a popover in a surface of its own: an item clicked by
    # ref there switches the mode.
    mode = next(n for n in nodes if n["role"] == "button" and n["name"] == "Basic")
    assert act(b, xid, mode["ref"], CLICK, "m", foreground=True)["dispatch"] == "submitted"
    deadline = time.monotonic() + 30
    while True:
        items = [n for n in nodes_of(read_tree(b, xid, "menu")) if n["role"] == "menu_item" and n["name"] == "Advanced"]
        if items and "rect" in items[0]:
            break
        assert time.monotonic() < deadline, "the mode menu never opened"
        time.sleep(0.2)
    reply = act(b, xid, items[0]["ref"], CLICK, "adv", foreground=True)
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    deadline = time.monotonic() + 30
    while not any(n["name"].startswith("sin") for n in nodes_of(read_tree(b, xid, "adv-read"))):
        assert time.monotonic() < deadline, "the advanced keys never showed"
        time.sleep(0.2)
