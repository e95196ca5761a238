"""Reading an application leaves it as it was: its accessibility bridge gets
no client of ours, so it neither broadcasts its events nor asks the registry,
synchronously, about every key press while the backend or anyone types."""

import os
import subprocess
import time

from a11y_bus import a11y_address, connect, connection_pid, monitored
from browsers import last_value, wait_settled
from desktop import end_process
from harness import envelope
from test_act import act, refs_by_name, start
from test_read_tree import read_tree

TEXT = "The quick brown fox jumps over the lazy dog 0123456789 " * 2  # 110 characters
CLICK = {"kind": "click", "button": "left", "count": 1}


def questions_while(desktop, do):
    """How many questions the application asks while `do()` runs."""
    rule = "type='method_call',member='NotifyListenersSync'"
    return monitored(a11y_address(desktop), rule, do).count("member=NotifyListenersSync")


def test_reads_and_typing_leave_the_key_listener_off(start_backend, desktop, gtk_app):
    app = gtk_app("Quiet", options=["--widgets", "entry,button"])
    b = start(start_backend, desktop)
    read_tree(b, app.xid, rid="r1")
    refs, _ = refs_by_name(b, app.xid)  # a second read, over the application's own connection
    entry = refs["Entry"]
    assert act(b, app.xid, entry, CLICK, rid="c", foreground=True)["dispatch"] == "submitted"
    time.sleep(0.5)

    def typing():
        reply = act(b, app.xid, entry, {"kind": "type_text", "text": TEXT}, rid="t1", foreground=True)
        assert reply["dispatch"] == "submitted", reply
        b.send(envelope("t2", "act", {"window": app.xid, "action": {"kind": "type_text", "text": TEXT},
                                      "maxNodes": 1000, "maxDepth": 100, "timeBudgetMs": 10000},
                        foreground=True))
        assert b.read_reply("t2", timeout=30)["dispatch"] == "submitted"
        for i in range(5):
            reply = act(b, app.xid, entry, {"kind": "press_key", "key": "BackSpace"}, rid=f"k{i}", foreground=True)
            assert reply["dispatch"] == "submitted", reply
    assert questions_while(desktop, typing) == 0
    app.expect("text entry " + TEXT + TEXT[:-5], timeout=30)

    # Another assistive client switches the listener on: the monitor sees its
    # questions, and typing gives the same text as without it.
    with connect(a11y_address(desktop)) as other:
        name = next(n for n in other.list_names() if n.startswith(":") and connection_pid(other, n) == app.pid)
        other.call_blocking(name, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
                            "GetApplicationBusAddress", "", [])

        def more_typing():
            reply = act(b, app.xid, entry, {"kind": "type_text", "text": "xyz"}, rid="t3", foreground=True)
            assert reply["dispatch"] == "submitted", reply
        assert questions_while(desktop, more_typing) > 0
        app.expect("text entry " + TEXT + TEXT[:-5] + "xyz", timeout=30)


def test_escape_closes_a_dialog_that_runs_inside_an_accessibility_call(start_backend, desktop, gtk_app):
    app = gtk_app("Asking", options=["--widgets", "confirm,button"])
    b = start(start_backend, desktop, {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 6000})
    refs, _ = refs_by_name(b, app.xid)
    refs_by_name(b, app.xid)  # over the application's own connection, as a host's later reads are
    act(b, app.xid, refs["Confirm"], {"kind": "set_value", "value": "yes"}, rid="ask")
    dialog = int(app.expect("dialog shown").split()[2], 16)

    b.send(envelope("esc", "act", {"window": dialog, "action": {"kind": "press_key", "key": "Escape"},
                                   "maxNodes": 100, "maxDepth": 20, "timeBudgetMs": 2000}, foreground=True))
    assert b.read_reply("esc", timeout=30)["dispatch"] == "submitted"
    app.expect("dialog closed", timeout=30)
    began = time.monotonic()
    tree = read_tree(b, app.xid, rid="after")
    assert "observation" in tree, tree
    assert time.monotonic() - began < 2.5  # not a call time-out (6 s)


OTHER_CLIENT = """
import gi, sys
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
listener = Atspi.EventListener.new(lambda event: None)
for kind in ("object:", "window:", "focus:"):
    listener.register(kind)
desktop = Atspi.get_desktop(0)
app = next(desktop.get_child_at_index(i) for i in range(desktop.get_child_count())
           if desktop.get_child_at_index(i).get_process_id() == int(sys.argv[1]))

def walk(node, depth=0):
    node.get_name(); node.get_role(); node.get_state_set()
    for i in range(node.get_child_count() if depth < 30 else 0):
        walk(node.get_child_at_index(i), depth + 1)
for _ in range(3):
    walk(app)
"""


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_another_clients_reads_and_events_cost_an_idle_backend_nothing(start_backend, desktop, gtk_app):
    app = gtk_app("Busy elsewhere", options=["--layout", "all"])
    b = start(start_backend, desktop)
    refs_by_name(b, app.xid)
    refs_by_name(b, app.xid)
    time.sleep(0.5)
    before = cpu_seconds(b.pid)
    subprocess.run(["/usr/bin/python3", "-c", OTHER_CLIENT, str(app.pid)], env=desktop.env, check=True, timeout=60)
    time.sleep(0.5)
    assert cpu_seconds(b.pid) - before < 0.05


def test_a_browser_page_read_and_typed_into_leaves_its_key_listener_off(start_backend, desktop, browser):
    page = browser("firefox", 20, "Listener page")
    b = start(start_backend, desktop)
    window = None
    deadline = time.monotonic() + 30
    while window is None and time.monotonic() < deadline:
        b.send(envelope("lw", "list_windows", {}))
        window = next((w["window"] for w in b.read_reply("lw", timeout=30)["observation"]["windows"]
                       if w["title"] == page.frame), None)
    reads = iter(range(1000))
    tree = wait_settled(lambda: read_tree(b, window, rid=f"r{next(reads)}")["observation"]["nodes"],
                        lambda nodes: any(n.get("value") == last_value(20) for n in nodes))
    field = next(n["ref"] for n in tree if n.get("value") == "v0")
    assert act(b, window, field, CLICK, rid="c", foreground=True)["dispatch"] == "submitted"

    def typing():
        reply = act(b, window, field, {"kind": "type_text", "text": TEXT[:100]}, rid="t", foreground=True)
        assert reply["dispatch"] == "submitted", reply
        reply = act(b, window, field, {"kind": "press_key", "key": "End"}, rid="k", foreground=True)
        assert reply["dispatch"] == "submitted", reply
    assert questions_while(desktop, typing) == 0
