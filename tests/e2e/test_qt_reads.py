"""Qt windows read end to end: Qt's child counts against its child lists, a
huge list and long sibling lists read within the node limit, the time
budget and little memory, and an application that quits under a read."""

import time

from a11y_bus import ACCESSIBLE, a11y_address, call, connect, get_property, wait_for_app
from harness import envelope
from test_read_tree import NO_LIMITS, peak_rss_mb, read_tree

NULL_PATH = "/org/a11y/atspi/null"


def start(start_backend, desktop, timeout_ms):
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", {"connectionTimeoutMs": 2000, "transactionTimeoutMs": timeout_ms}))
    b.read_reply("h")
    return b


def rss_mb(pid, field="VmRSS:"):
    with open("/proc/%d/status" % pid) as status:
        return next(int(l.split()[1]) / 1024 for l in status if l.startswith(field))


def sanitized(pid):
    """Whether process PID runs a sanitizer build, several times slower."""
    with open("/proc/%d/maps" % pid) as maps:
        return any("libasan" in line or "libtsan" in line for line in maps)


def test_qt_child_counts_are_the_lengths_of_its_child_lists(desktop, qt_app):
    # Every object of a window of many widget kinds: its ChildCount is the
    # length of its GetChildren reply, null references included, and each
    # GetChildAtIndex gives the child of that position. A tree view makes
    # a new object for its cells at every lookup, so there only the kind of
    # child is the same.
    app = qt_app("Qt Kinds", options=["--layout", "all"])
    with connect(a11y_address(desktop)) as bus:
        def role(ref):
            return int(call(bus, *ref, ACCESSIBLE, "GetRole"))

        stack = [wait_for_app(bus, app.pid)]
        objects = fresh = 0
        while stack:
            ref = stack.pop()
            objects += 1
            count = int(get_property(bus, *ref, ACCESSIBLE, "ChildCount"))
            listed = [(str(n), str(p)) for n, p in call(bus, *ref, ACCESSIBLE, "GetChildren")]
            assert count == len(listed), (ref, role(ref))
            by_index = [(str(n), str(p)) for n, p in
                        (call(bus, *ref, ACCESSIBLE, "GetChildAtIndex", "i", i) for i in range(count))]
            if role(ref) == 65:  # tree (table, list and the rest keep their cells)
                fresh += 1
                assert [role(c) for c in by_index] == [role(c) for c in listed]
                assert set(by_index).isdisjoint(listed)
            else:
                assert by_index == listed, (ref, role(ref))
            stack.extend(c for c in listed if c[1] != NULL_PATH)
    assert objects > 90 and fresh == 1


def test_a_huge_qt_list_is_asked_only_as_far_as_the_node_limit_reaches(start_backend, desktop, qt_app):
    # A list widget of a million rows: the whole list costs Qt seconds and
    # some 450 MB that it keeps, and the read can use 30 nodes; it takes the
    # rows in view, from the first.
    app = qt_app("Qt Huge", timeout=60, options=["--layout", "list"])
    app_before = rss_mb(app.pid)
    b = start(start_backend, desktop, 1500)
    backend_before = rss_mb(b.pid, "VmHWM:")
    params = {"maxNodes": 30, "maxDepth": 50, "timeBudgetMs": 500}
    took = []
    for rid in ("t1", "t2", "t3"):
        begin = time.monotonic()
        obs = read_tree(b, app.xid, rid, **params)["observation"]
        took.append(time.monotonic() - begin)
        assert obs["completeness"]["truncatedBy"][0] == "offscreen_children", obs["completeness"]
        assert obs["nodeCount"] <= 30, obs["nodeCount"]
    lst = next(n for n in obs["nodes"] if n["name"] == "List")
    rows = [n["name"] for n in obs["nodes"] if n.get("parentRef") == lst["ref"]]
    assert rows and rows == ["Row %d" % i for i in range(len(rows))], rows
    assert max(took[1:]) < 1.0, took  # the whole list costs Qt seconds
    # Read from the list itself, and from one of its rows: the path to it is
    # asked for child by child.
    scoped = read_tree(b, app.xid, "t4", root=lst["ref"], **dict(params, maxNodes=3))["observation"]
    assert [n["name"] for n in scoped["nodes"]] == ["List", "Row 0", "Row 1"]
    row = obs["nodes"][-1]
    scoped = read_tree(b, app.xid, "t5", root=row["ref"], **params)["observation"]
    assert [n["ref"] for n in scoped["nodes"]] == [row["ref"]]
    # The reads add little to either side: the backend starts at some 7 MB
    # (a sanitizer build at some 100).
    assert peak_rss_mb(b.pid) - backend_before < 32, (backend_before, peak_rss_mb(b.pid))
    assert rss_mb(app.pid) - app_before < 20, (app_before, rss_mb(app.pid))


def test_sibling_qt_lists_read_to_the_node_limit_within_the_time_budget(start_backend, desktop, qt_app):
    # Eight lists of 30,000 rows side by side: asked for whole, together,
    # the application answers them one after another for seconds.
    app = qt_app("Qt Siblings", timeout=60, options=["--layout", "lists"])
    app_before = rss_mb(app.pid)
    b = start(start_backend, desktop, 1500)
    slow = sanitized(b.pid)
    for i, limits in enumerate([{"maxNodes": 30, "maxDepth": 50, "timeBudgetMs": 500},
                                {"maxNodes": 2000, "maxDepth": 50, "timeBudgetMs": 2000}]):
        if slow:  # a sanitizer build on a busy machine reads several times slower
            limits = dict(limits, timeBudgetMs=3 * limits["timeBudgetMs"])
        for r in range(2):
            obs = read_tree(b, app.xid, "t%d.%d" % (i, r), timeout_s=60, **limits)["observation"]
            got = (obs["nodeCount"], obs["completeness"]["truncatedBy"])
            # Each list is read where the user sees it, so the lists after
            # the first are reached too.
            assert got[1][0] == "offscreen_children" and got[0] <= limits["maxNodes"], got
            if i == 1 and not slow:
                assert sum(n["name"] == "Row 0" for n in obs["nodes"]) == 8, got
            if slow:
                # The budget may end a slower read first.
                assert set(got[1]) <= {"offscreen_children", "max_nodes", "time_budget"}, got
            else:
                assert set(got[1]) <= {"offscreen_children", "max_nodes"}, got
    # The lists were asked for no further than the reads went.
    assert rss_mb(app.pid) - app_before < 20, (app_before, rss_mb(app.pid))


def test_a_qt_application_that_quits_mid_read_gets_its_reply_at_once(start_backend, desktop, qt_app):
    # What was read stays, the rest is a vanished node; the reply follows the
    # quit well within one call time-out.
    timeout_s = 3.0
    for run in range(3):
        app = qt_app("Qt Quits %d" % run, timeout=60, options=["--layout", "lists"])
        b = start(start_backend, desktop, int(timeout_s * 1000))
        if run < 2:
            # The last run quits during the window's first read, which the
            # backend repeats while the tree settles: the repeat finds the
            # application gone and leaves the read it cut short.
            first = read_tree(b, app.xid, "first", timeout_s=30, maxNodes=50)["observation"]
            assert first["nodeCount"] == 50
        # Read for a while: the whole window would take minutes.
        b.send(envelope("r", "read_tree", dict(NO_LIMITS, window=app.xid, maxNodes=10**7)))
        time.sleep(0.5 + 0.2 * run)
        app.send("quit")
        app.expect("quitting")
        quit_at = time.monotonic()
        reply = b.read_reply("r", timeout=30)
        took = time.monotonic() - quit_at
        obs = reply["observation"]
        assert obs["completeness"]["truncatedBy"] == ["node_unavailable"], obs["completeness"]
        assert {"Press", "Check", "Entry"} <= {n["name"] for n in obs["nodes"]}
        assert took < 0.5 * timeout_s, took
        b.close()
