"""Tree reads end to end: exact nodes of a known window, the limits, refs
that resolve back or are refused, cycles, vanished nodes and time-outs."""

import json
import os
import re
import signal
import subprocess
import time

import pytest

import a11y_bus
from browsers import last_value, wait_settled
from harness import binary_path, envelope

# Calls a loaded machine answers in time; only a fault costs a time-out.
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 2000}
NO_LIMITS = {"maxNodes": 100000, "maxDepth": 1000, "timeBudgetMs": 60000}
SHOWN = ["enabled", "sensitive", "showing", "visible"]


def start(start_backend, desktop):
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    b.read_reply("h")
    return b


def frame_id(b, title):
    b.send(envelope("lw", "list_windows", {}))
    windows = b.read_reply("lw", timeout=30)["observation"]["windows"]
    return next(w["window"] for w in windows if w["title"] == title)


def read_tree(b, window, rid="t", timeout_s=30, **params):
    p = dict(NO_LIMITS, window=window)
    p.update(params)
    b.send(envelope(rid, "read_tree", p))
    return b.read_reply(rid, timeout=timeout_s)


def app_with(children, name="Tree frame", **frame_extra):
    frame = {"id": "frame", "role": "frame", "name": name, "states": ["active"] + SHOWN,
             "extents": [100, 100, 300, 200], "children": children}
    frame.update(frame_extra)
    return {"tree": {"name": "Fake", "children": [frame]}}


def test_exact_nodes_of_a_small_window(start_backend, desktop, fake_atspi_app):
    fake = fake_atspi_app(app_with([
        {"id": "ok", "role": "push button", "name": "OK", "accessible_id": "ok-button",
         "states": SHOWN, "extents": [120, 120, 80, 30], "actions": ["click"]},
        {"id": "entry", "role": "entry", "name": "Entry", "states": SHOWN + ["editable"],
         "text": "héllo 😀", "editable": True},
        {"id": "vol", "role": "slider", "name": "Volume", "states": SHOWN,
         "value": {"current": 5, "min": 0, "max": 10, "step": 0}},
    ]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    reply = read_tree(b, wid)
    obs = reply["observation"]
    key = fake.bus_name + "/org/a11y/atspi/accessible/"
    assert obs["window"] == wid and obs["windowEnabled"] and not obs["windowCovered"]
    assert obs["completeness"] == {"complete": True, "truncatedBy": [], "filteredBy": [], "visited": 4}
    assert obs["nodeCount"] == 4 and "scope" not in obs
    root, ok, entry, vol = obs["nodes"]
    assert root["ref"].startswith("w@") and root["ref"].endswith("#" + key + "frame")
    assert "parentRef" not in root
    assert root["role"] == "window" and root["name"] == "Tree frame"
    assert root["rect"] == {"x": 100, "y": 100, "width": 300, "height": 200}
    assert ok == {"ref": ok["ref"], "parentRef": root["ref"], "depth": 1, "role": "button",
                  "name": "OK", "automationId": "ok-button", "enabled": True, "offscreen": False,
                  "rect": {"x": 120, "y": 120, "width": 80, "height": 30},
                  "actions": [{"action": "invoke", "delivery": ["background"]}]}
    assert ok["ref"].startswith("w.0@") and ok["ref"].endswith("#" + key + "ok")
    assert entry["value"] == "héllo 😀" and entry["text"] is True
    assert [a["action"] for a in entry["actions"]] == ["set_value", "select_text"]
    assert vol["range"] == {"value": 5.0, "min": 0.0, "max": 10.0}

    # The same read without value and state facts, rooted at the entry's ref.
    reply = read_tree(b, wid, "t2", root=entry["ref"], includeValue=False, includeState=False)
    obs = reply["observation"]
    assert obs["scope"] == entry["ref"]
    assert obs["completeness"]["filteredBy"] == ["root=" + entry["ref"], "includeValue=false",
                                                 "includeState=false"]
    assert [n["ref"] for n in obs["nodes"]] == [entry["ref"]] and "value" not in obs["nodes"][0]
    # The frame root's own ref: no scope, but the note.
    obs = read_tree(b, wid, "t3", root=root["ref"])["observation"]
    assert "scope" not in obs and obs["nodeCount"] == 4


def test_limits(start_backend, desktop, fake_atspi_app):
    fake_atspi_app(app_with([
        {"id": "a", "role": "panel", "name": "A", "states": SHOWN,
         "children": [{"id": "a1", "role": "label", "name": "A1", "states": SHOWN}]},
        {"id": "b", "role": "label", "name": "B", "states": SHOWN}]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    cases = [
        ({"maxDepth": 0}, 1, ["max_depth"]),
        ({"maxNodes": 0}, 1, ["max_nodes"]),
        ({"maxNodes": 1}, 1, ["max_nodes"]),
        ({"maxNodes": 2}, 2, ["max_nodes"]),
        ({"timeBudgetMs": 0}, 1, ["time_budget"]),
        ({"maxDepth": 1}, 3, ["max_depth"]),
        ({"maxDepth": 2}, 4, ["max_depth"]),  # a leaf at the limit still notes it
        ({"maxDepth": 3}, 4, []),
    ]
    for i, (limits, count, notes) in enumerate(cases):
        obs = read_tree(b, wid, "l%d" % i, **limits)["observation"]
        assert (obs["nodeCount"], obs["completeness"]["truncatedBy"]) == (count, notes), limits
        assert obs["completeness"]["complete"] == (not notes)


def test_cycles_vanished_nodes_and_time_outs(start_backend, desktop, fake_atspi_app):
    fake = fake_atspi_app(app_with([
        {"id": "loop", "role": "panel", "name": "Loop", "states": SHOWN,
         "children": [{"link": "frame"}, {"id": "inner", "role": "label", "name": "Inner"}]},
        {"id": "gone", "role": "panel", "name": "Gone", "states": SHOWN,
         "faults": {"GetChildren": {"error": "org.freedesktop.DBus.Error.UnknownObject",
                                    "message": "No such object"}}},
        {"id": "after", "role": "label", "name": "After", "states": SHOWN},
    ]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    obs = read_tree(b, wid)["observation"]
    # The frame listed again as its own grandchild is skipped without a note.
    assert [n["name"] for n in obs["nodes"]] == ["Tree frame", "Loop", "Inner", "Gone", "After"]
    assert obs["completeness"]["truncatedBy"] == ["node_unavailable"]
    assert [n["ref"].split("@")[0] for n in obs["nodes"]] == ["w", "w.0", "w.0.1", "w.1", "w.2"]

    # A node that never answers fails the whole read.
    fake.send('set after {"faults": {"GetRole": {"no_reply": true}}}')
    fake.expect("set after")
    reply = read_tree(b, wid, "t2")
    assert reply["reason"].startswith("provider_timeout: 读取角色失败：")
    assert "observation" not in reply


def test_a_stopped_application_answers_with_its_own_time_out_once(start_backend, desktop, gtk_app):
    app = gtk_app("Stopped")
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", dict(HS, transactionTimeoutMs=2000)))
    b.read_reply("h")
    ref = read_tree(b, app.xid)["observation"]["nodes"][0]["ref"]
    os.kill(app.pid, signal.SIGSTOP)
    try:
        # A wait takes a poll that is not answered as "not yet" and keeps
        # polling to its own end; its final read then fails the same way.
        for rid, op, params, least in [("t", "read_tree", dict(NO_LIMITS, window=app.xid), 0),
                                       ("w", "wait", dict(NO_LIMITS, window=app.xid, until="enabled", ref=ref,
                                                          pollMs=20, timeoutMs=2000), 2)]:
            began = time.monotonic()
            b.send(envelope(rid, op, params))
            reply = b.read_reply(rid, timeout=30)
            took = time.monotonic() - began
            assert reply["reason"].startswith("provider_timeout: "), reply
            # At most one time-out of 2 s (asked twice would be 4 s): the
            # window's own application is not asked twice.
            assert least <= took < least + 3.0, (op, took)
    finally:
        os.kill(app.pid, signal.SIGCONT)
        os.kill(app.pid, signal.SIGKILL)


def test_refs_resolve_back_and_replaced_widgets_are_refused(start_backend, desktop, gtk_app, qt_app):
    gtk = gtk_app("Gtk Tree", options=["--layout", "all"])
    qt = qt_app("Qt Tree")
    b = start(start_backend, desktop)
    obs = read_tree(b, gtk.xid)["observation"]
    assert obs["window"] == gtk.xid and obs["completeness"]["complete"]
    press = next(n for n in obs["nodes"] if n["name"] == "Press" and n["role"] == "button")
    scoped = read_tree(b, gtk.xid, "t2", root=press["ref"])["observation"]
    assert scoped["scope"] == press["ref"] and scoped["nodes"][0]["name"] == "Press"

    gtk.send("replace button")
    gtk.expect("replace button")
    reply = read_tree(b, gtk.xid, "t3", root=press["ref"])
    assert reply["reason"].startswith("ref_stale: ")
    assert "该位置当前是对象" in reply["reason"] and "，请重新观察" in reply["reason"]

    qt_obs = read_tree(b, qt.xid, "q")["observation"]
    assert {"Press", "Check"} <= {n["name"] for n in qt_obs["nodes"]}


def test_first_read_of_a_growing_window_settles(start_backend, desktop, gtk_app):
    app = gtk_app("Growing", options=["--widgets", "tree", "--rows", "5", "--grow-ms", "1000"])
    b = start(start_backend, desktop)
    begin = time.monotonic()
    first = read_tree(b, app.xid)["observation"]
    first_took = time.monotonic() - begin
    rows = int(app.expect("grown tree", timeout=30).split()[-1])
    # Re-read until two walks agree: the growth (a row every 10 ms) is over.
    assert first_took > 0.9
    names = [n["name"] for n in first["nodes"]]
    assert "Extra %d" % rows in names and "Extra %d" % (rows + 1) not in names

    begin = time.monotonic()
    second = read_tree(b, app.xid, "t2")["observation"]
    assert time.monotonic() - begin < first_took
    assert second["nodeCount"] == first["nodeCount"]


def test_a_huge_action_count_does_not_stall_the_read(start_backend, desktop, fake_atspi_app):
    fake = fake_atspi_app(app_with([
        {"id": "btn", "role": "push button", "name": "Many", "states": SHOWN,
         "actions": ["click"], "faults": {"NActions": {"variant": ["i", 2**31 - 1]}}},
    ]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    begin = time.monotonic()
    obs = read_tree(b, wid)["observation"]
    assert time.monotonic() - begin < 5
    assert [n["name"] for n in obs["nodes"]] == ["Tree frame", "Many"]
    fake.send("set btn {}")
    fake.expect("set btn")  # every earlier call has been logged by now
    asked = {json.loads(l.split(" GetName ", 1)[1])[0] for l in fake.lines
             if l.startswith("call /org/a11y/atspi/accessible/btn ") and " GetName " in l}
    assert asked == set(range(256))


SAME_TREE = [
    {"id": "ok", "role": "push button", "name": "OK", "accessible_id": "ok-button",
     "states": SHOWN, "extents": [120, 120, 80, 30], "actions": ["click", "press"]},
    {"id": "entry", "role": "entry", "name": "Entry", "states": SHOWN + ["editable"],
     "text": "héllo 😀", "editable": True, "extents": [120, 160, 200, 30]},
    {"id": "vol", "role": "slider", "name": "Volume", "states": SHOWN,
     "value": {"current": 5, "min": 0, "max": 10, "step": 0.5}},
    {"id": "panel", "role": "panel", "name": "", "states": SHOWN, "children": [
        {"id": "check", "role": "check box", "name": "Check", "states": SHOWN + ["checked"],
         "actions": ["toggle"]},
        {"id": "label", "role": "label", "name": "Same", "text": " Same "},
        {"id": "empty", "role": "panel", "name": "Empty"}]},
]


def probe_tree(env, title, mode, timeout_ms, limits=()):
    tool = os.path.join(os.path.dirname(binary_path()), "tests", "tools", "atspi-probe")
    done = subprocess.run([tool, "tree", title, mode, str(timeout_ms), *map(str, limits)], env=env,
                          capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def without_fresh_cells(tree):
    """TREE with the objects of a Qt tree view's cells left out of refs: Qt
    makes a new object for a cell at every lookup, whoever reads."""
    nodes = tree.get("nodes", [])
    views = {n["ref"] for n in nodes if n.get("role") == "tree"}
    fresh = {n["ref"] for n in nodes if n.get("parentRef") in views}
    for n in nodes:
        for key in ("ref", "parentRef"):
            if n.get(key) in fresh:
                n[key] = n[key].split("#")[0]
    return tree


def test_the_faster_paths_read_the_same_tree(desktop, gtk_app, qt_app, fake_atspi_app):
    gtk_app("Gtk Same", options=["--layout", "big"])
    # A grid of 3,000 buttons: at a 1 s call time-out its child list costs
    # GTK too much for one call, and is asked for by index.
    gtk_app("Gtk Grid", timeout=60, options=["--layout", "grid", "--rows", "3000"])
    # A tree view's list read as far as the node limit reaches, in rounds
    # by index; and sibling boxes, each list asked when its box is entered.
    gtk_app("Gtk Table", timeout=60, options=["--layout", "table", "--rows", "5000"])
    gtk_app("Gtk Boxes", timeout=60, options=["--layout", "boxes", "--boxes", "3", "--rows", "300"])
    # Qt: widgets of many kinds; a list asked for as far as the node limit
    # reaches; sibling lists, each asked when its list is entered.
    qt_app("Qt Same", options=["--layout", "all"])
    qt_app("Qt List", timeout=60, options=["--layout", "list", "--rows", "100000"])
    qt_app("Qt Lists", timeout=60, options=["--layout", "lists", "--lists", "3", "--rows", "300"])
    fake_atspi_app(dict(app_with(SAME_TREE, name="Fake Same"), toolkit="gtk", direct=True))
    fake_atspi_app(dict(app_with(SAME_TREE, name="Fake Plain"), toolkit="gtk", plain=True))
    for title, timeout, limits in [("Gtk Same", 2000, ()), ("Gtk Grid", 1000, ()), ("Gtk Table", 1000, (30, 50)),
                                   ("Gtk Table", 1000, (300, 4)), ("Gtk Boxes", 1000, ()),
                                   ("Gtk Boxes", 1000, (500, 50)), ("Qt Same", 2000, ()),
                                   ("Qt Same", 2000, (40, 50)), ("Qt List", 1500, (30, 50)),
                                   ("Qt List", 1500, (300, 4)), ("Qt Lists", 1500, ()),
                                   ("Qt Lists", 1500, (500, 50)), ("Fake Same", 2000, ()), ("Fake Plain", 2000, ())]:
        reference = without_fresh_cells(probe_tree(desktop.env, title, "plain", 10000, limits))
        assert "error" not in reference and len(reference["nodes"]) > 3, title
        fast = without_fresh_cells(probe_tree(desktop.env, title, "fast", timeout, limits))
        assert fast == reference, (title, limits, first_difference(reference, fast))


def steady_ui(tree):
    """TREE without what Chromium's own interface changes by itself: a tab's
    name gains the page's memory use a few seconds after it shows, and that
    figure moves on. The evidence in the refs of the tab, of its siblings and
    of its children records that name, and is left out of those refs."""
    nodes = tree.get("nodes", [])
    tabs = [n for n in nodes if n.get("role") == "tab_item"]
    around = {n.get("parentRef") for n in tabs} | {n["ref"] for n in tabs}
    named = {n["ref"] for n in tabs} | {n["ref"] for n in nodes if n.get("parentRef") in around}
    for n in tabs:
        n["name"] = re.sub(r" - Memory usage - [0-9.]+ [KMG]B$", "", n.get("name", ""))
    for n in nodes:
        for key in ("ref", "parentRef"):
            if n.get(key) in named:
                n[key] = re.sub(r"~[0-9a-f]{17}#", "#", n[key], count=1)
    return tree


def first_difference(a, b):
    """Where two reads part: the first differing entry and its fields."""
    if a.get("completeness") != b.get("completeness"):
        return ("completeness", a.get("completeness"), b.get("completeness"))
    for i, (x, y) in enumerate(zip(a.get("nodes", []), b.get("nodes", []))):
        if x != y:
            return (i, x.get("role"), x.get("name"), {k: (x.get(k), y.get(k)) for k in set(x) | set(y)
                                                      if x.get(k) != y.get(k)})
    return ("node counts", len(a.get("nodes", [])), len(b.get("nodes", [])))


@pytest.mark.parametrize("kind", ["firefox", "chromium"])
def test_the_faster_paths_read_the_same_browser_page(desktop, browser, kind):
    # A table of rows holding a text, a link, a button and an input each
    # (some 450 nodes in Firefox, 650 in Chromium with its own interface),
    # after controls of other kinds: ranges whose values every read asks
    # (a combined read of a Chromium slider's value ends the browser), and
    # an inner frame. The limits cut inside the page.
    rows = 40
    page = browser(kind, rows, "Same page", controls=True)
    last = last_value(rows)
    settled = wait_settled(lambda: steady_ui(probe_tree(desktop.env, page.frame, "plain", 10000)),
                           lambda tree: any(n.get("value") == last for n in tree.get("nodes", [])))
    for timeout, limits in [(2000, ()), (1000, (200, 50)), (1000, (100000, 7))]:
        reference = steady_ui(probe_tree(desktop.env, page.frame, "plain", 10000, limits) if limits else settled)
        assert "error" not in reference and len(reference["nodes"]) > 100, limits
        # Under the node limit, a list of the page longer than the read's
        # room is read where the user sees it (Chromium has one).
        assert reference["completeness"]["truncatedBy"] in (
            [["max_nodes"], ["offscreen_children", "max_nodes"]] if limits[:1] == (200,) else
            [["max_depth"]] if limits else [[]]), limits
        fast = steady_ui(probe_tree(desktop.env, page.frame, "fast", timeout, limits))
        assert fast == reference, (limits, first_difference(reference, fast))


def test_an_application_that_exits_is_gone_and_one_that_hangs_times_out(start_backend, desktop,
                                                                        fake_atspi_app):
    cases = [
        # The application's own connection carries the calls after the first
        # read: its exit closes it under the read's calls.
        ({"direct": True}, {"GetRole": {"disconnect": True}}, None),
        ({"direct": True}, {"GetRole": {"no_reply": True}},
         "provider_timeout: 读取角色失败：Method call timed out"),
        # A combined read that fails reports what the single read of the name
        # would have.
        ({}, {"GetAll": {"no_reply": True}}, "provider_timeout: 读取名称失败：Method call timed out"),
    ]
    for i, (options, faults, reason) in enumerate(cases):
        name = "Frame %d" % i
        fake = fake_atspi_app(dict(app_with([
            {"id": "first", "role": "label", "name": "First", "states": SHOWN},
            {"id": "after", "role": "label", "name": "After", "states": SHOWN}], name=name),
            toolkit="gtk", **options))
        b = start(start_backend, desktop)
        wid = frame_id(b, name)
        assert read_tree(b, wid, "t1")["observation"]["nodeCount"] == 3
        fake.send("set after " + json.dumps({"faults": faults}))
        fake.expect("set after")
        reply = read_tree(b, wid, "t2")
        if reason is None:
            obs = reply["observation"]
            assert obs["completeness"]["truncatedBy"] == ["node_unavailable"], options
            assert [n["name"] for n in obs["nodes"]] == [name, "First"]
        else:
            assert reply["reason"] == reason, options
        b.close()


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(l.split()[1]) / 1024 for l in status if l.startswith("VmHWM:"))


def test_a_long_list_is_asked_only_as_far_as_the_node_limit_reaches(start_backend, desktop, gtk_app):
    # 100,000 rows x 2 columns: asking for every child costs seconds and
    # hundreds of megabytes; the read can use 30 nodes, and takes the rows
    # in view from the first. What the list is asked is counted, not timed:
    # a loaded machine slows the right questions as much as the wrong ones.
    app = gtk_app("Long List", timeout=60, options=["--layout", "table", "--rows", "100000"])
    address = a11y_bus.a11y_address(desktop)
    with a11y_bus.connect(address) as bus:
        table_path = a11y_bus.find_named(bus, a11y_bus.wait_for_app(bus, app.pid), "Table")[1]
    b = start(start_backend, desktop)
    params = {"maxNodes": 30, "maxDepth": 50, "timeBudgetMs": 20000}
    reads = []

    def two_reads():
        for rid in ("t1", "t2"):
            reads.append(read_tree(b, app.xid, rid, **params)["observation"])
    asked = a11y_bus.monitored(address, f"type='method_call',path='{table_path}'", two_reads)
    for obs in reads:
        assert obs["nodeCount"] <= 30, obs["nodeCount"]
        assert obs["completeness"]["truncatedBy"][0] == "offscreen_children", obs["completeness"]
    table = next(n for n in obs["nodes"] if n["name"] == "Table")
    names = [n["name"] for n in obs["nodes"] if n.get("parentRef") == table["ref"]]
    assert names[:4] == ["Row 1", "Value 1", "Row 2", "Value 2"], names
    # The first read is read again while the window settles; each read asks
    # the list some tens of questions, where every child is 200,000.
    calls = re.findall(r"member=(\w+)", asked)
    assert "GetChildren" not in calls and len(calls) < 2000, (len(calls), sorted(set(calls)))
    # Read from the list itself, and from one of its rows: the path to it is
    # asked for child by child.
    scoped = read_tree(b, app.xid, "t3", root=table["ref"], **dict(params, maxNodes=3))["observation"]
    assert [n["name"] for n in scoped["nodes"]] == ["Table", "Row 1", "Value 1"]
    cell = obs["nodes"][-1]
    scoped = read_tree(b, app.xid, "t4", root=cell["ref"], **params)["observation"]
    assert [n["ref"] for n in scoped["nodes"]] == [cell["ref"]]
    assert peak_rss_mb(b.pid) < 150


def one_list_seconds(desktop, app):
    """How long the application takes, here and now, to answer for the
    children of its first box, asked for the first time."""
    with a11y_bus.connect(a11y_bus.a11y_address(desktop)) as bus:
        app_ref = a11y_bus.wait_for_app(bus, app.pid)
        box = a11y_bus.find_named(bus, app_ref, "Box 1")
        began = time.monotonic()
        assert len(a11y_bus.call(bus, *box, a11y_bus.ACCESSIBLE, "GetChildren", timeout=60)) == 1250
        return time.monotonic() - began


def test_sibling_long_lists_read_completely_under_a_short_time_out(start_backend, desktop, gtk_app):
    # Each box's list costs GTK time that grows with the square of its
    # length. The time-out is four times what one list costs on this machine
    # now, so that one list always fits; asked for all at once, the seven
    # lists not asked yet would be answered one after another, past it.
    app = gtk_app("Boxes", timeout=60, options=["--layout", "boxes", "--boxes", "8", "--rows", "1250"])
    timeout_ms = max(200, int(4000 * one_list_seconds(desktop, app)))
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", {"connectionTimeoutMs": 2000, "transactionTimeoutMs": timeout_ms}))
    b.read_reply("h")
    # The first read of a window reads it twice or more while it settles.
    obs = read_tree(b, app.xid, timeout_s=60)["observation"]
    assert obs["completeness"]["complete"], (timeout_ms, obs["completeness"])
    assert sum(n["role"] == "button" for n in obs["nodes"]) == 8 * 1250
