# The fixture apps that other end-to-end tests stand on: the GTK app's layouts,
# windows and commands as the registry shows them, the Qt app in the registry,
# and the fake AT-SPI app's scripted tree and faults seen through plain D-Bus.

import json
import os
import signal
import subprocess
import time

import dbus

from a11y_bus import (ACCESSIBLE, DBUS, REGISTRY, REGISTRY_ROOT, a11y_address,
                      accessible_name, call, children, connect, find_named,
                      get_property, wait_for_app)
from desktop import PYTHON

ACTION = "org.a11y.atspi.Action"
COMPONENT = "org.a11y.atspi.Component"
EDITABLE_TEXT = "org.a11y.atspi.EditableText"
ROOT_PATH = "/org/a11y/atspi/accessible/root"
NULL_PATH = "/org/a11y/atspi/null"
NODE_PATH = "/org/a11y/atspi/accessible/"
ROLE_FRAME, ROLE_WINDOW, ROLE_BUTTON = 23, 69, 43
STATE_SENSITIVE, STATE_VISIBLE = 24, 30

# Counts every accessible of one application through libatspi, in a process of
# its own: libatspi binds to the first accessibility bus it finds.
ATSPI_WALK = r"""
import json, sys, time, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid, deadline = int(sys.argv[1]), time.monotonic() + 30

def app_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app

while (app := app_of(pid)) is None and time.monotonic() < deadline:
    time.sleep(0.02)
roles = {}

def walk(node):
    roles[node.get_role_name()] = roles.get(node.get_role_name(), 0) + 1
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i))

walk(app)
frames = [app.get_child_at_index(i) for i in range(app.get_child_count())]
print(json.dumps({"frames": [[f.get_role_name(), f.get_name()] for f in frames],
                  "roles": roles}))
"""


def atspi_walk(session, pid):
    done = subprocess.run([PYTHON, "-c", ATSPI_WALK, str(pid)], env=session.env,
                          capture_output=True, text=True, timeout=90)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def role(bus, ref):
    return int(call(bus, *ref, ACCESSIBLE, "GetRole"))


def states(bus, ref):
    words = call(bus, *ref, ACCESSIBLE, "GetState")
    return {n for n in range(64) if words[n // 32] >> (n % 32) & 1}


def frames(bus, app_ref):
    """(role, name) of the app's top-level children that are VISIBLE."""
    return sorted((role(bus, ref), accessible_name(bus, ref))
                  for ref in children(bus, app_ref) if STATE_VISIBLE in states(bus, ref))


def wait_until(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.02)


# ---- the GTK fixture ----------------------------------------------------------

def test_big_gtk_layout_shows_every_control_in_about_a_thousand_nodes(desktop, gtk_app):
    app = gtk_app("Big window", options=["--layout", "big"])
    seen = atspi_walk(desktop, app.pid)
    assert seen["frames"] == [["frame", "Big window"]]
    roles = seen["roles"]
    assert 950 <= sum(roles.values()) <= 1100, roles
    # Every kind of control is there, the long list and tree as one cell per row.
    assert roles["table cell"] >= 2 * 475
    for name, count in {"menu bar": 1, "menu": 2, "check menu item": 1,
                        "push button": 1, "check box": 1, "toggle button": 1,
                        "radio button": 3, "slider": 1, "spin button": 1,
                        "text": 3, "combo box": 1, "page tab": 3, "table": 1,
                        "tree table": 1}.items():
        assert roles.get(name, 0) >= count, (name, roles)


def test_gtk_popup_and_second_window_are_frames_of_the_same_app(desktop, gtk_app):
    app = gtk_app("Main", options=["--layout", "all"])
    with connect(a11y_address(desktop)) as a11y:
        app_ref = wait_for_app(a11y, app.pid)
        assert frames(a11y, app_ref) == [(ROLE_FRAME, "Main")]

        app.send("popup show")
        popup_xid = int(app.expect("popup shown").split()[2], 16)
        app.send("window Second")
        second_xid = int(app.expect("window 0x").split()[1], 16)
        assert len({app.xid, popup_xid, second_xid}) == 3
        wait_until(lambda: len(frames(a11y, app_ref)) == 3)
        assert frames(a11y, app_ref) == [(ROLE_FRAME, "Main"), (ROLE_FRAME, "Second"),
                                         (ROLE_WINDOW, "")]
        assert find_named(a11y, app_ref, "Popup button") is not None

        app.send("popup hide")
        app.expect("popup hidden")
        app.send("close Second")
        app.expect("window closed Second")
        wait_until(lambda: frames(a11y, app_ref) == [(ROLE_FRAME, "Main")])


def test_gtk_commands_change_what_the_registry_shows(desktop, gtk_app):
    app = gtk_app("Commands", options=["--layout", "all", "--rows", "10"])
    # Each command with the report lines it must cause, in order.
    for command, reports in [
        ("set check on", ["toggled check on"]),
        ("set radio_b on", ["toggled radio_a off", "toggled radio_b on"]),
        ("set scale 42", ["value scale 42"]),
        ("set spin 7", ["value spin 7"]),
        ("set unicode a😀", ["text unicode a😀"]),
        ("set textview one\\ntwo", ["text textview one\\ntwo"]),
        ("set combo 2", ["selected combo Blue"]),
        ("set notebook 1", ["selected notebook Page Two"]),
        ("set expander on", ["expanded expander on"]),
        ("set list 3", ["selected list Item 4"]),
        ("set tree 1:2", ["selected tree Row 2.3"]),
        ("set menubar x", ["unknown set menubar x"]),  # nothing to set
        ("set list 99", ["unknown set list 99"]),
        ("rows check +1", ["unknown rows check +1"]),
    ]:
        app.send(command)
        for line in reports:
            assert app.expect(line) == line
        if not reports[-1].startswith("unknown"):
            app.expect(command)

    with connect(a11y_address(desktop)) as a11y:
        frame = children(a11y, wait_for_app(a11y, app.pid))[0]
        button = find_named(a11y, frame, "Press")
        items = find_named(a11y, frame, "Items")
        rows_before = len(children(a11y, items))

        app.send("sensitive button off")
        app.expect("sensitive button off")
        assert STATE_SENSITIVE not in states(a11y, button)
        app.send("rows list +5")
        app.expect("rows list +5")
        assert len(children(a11y, items)) == rows_before + 5
        app.send("replace button")
        app.expect("replace button")
        fresh = find_named(a11y, frame, "Press")
        assert fresh != button and STATE_SENSITIVE in states(a11y, fresh)

        # Clicks are counted as raw presses: a double click is two.
        # A new widget gets its place on the next layout pass.
        deadline = time.monotonic() + 30
        while True:
            x, y, width, height = call(a11y, *fresh, COMPONENT, "GetExtents", "u", 0)
            if x != -2147483648 or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                        "click", "--repeat", "2", "--delay", "40", "1"],
                       env=desktop.env, check=True, timeout=30)
        app.expect("pressed button 1 1")
        app.expect("pressed button 1 2")


def test_gtk_tree_grows_for_a_while_after_mapping(desktop, gtk_app):
    # Growing for long enough that a loaded machine still sees it grow.
    app = gtk_app("Growing", options=["--widgets", "tree", "--rows", "5",
                                      "--grow-ms", "2000"])
    with connect(a11y_address(desktop)) as a11y:
        tree = find_named(a11y, wait_for_app(a11y, app.pid), "Tree")
        counts = [len(children(a11y, tree))]
        time.sleep(0.1)
        counts.append(len(children(a11y, tree)))
        grown = int(app.expect("grown tree").split()[2])
        after = len(children(a11y, tree))
        time.sleep(0.1)
        assert counts[0] < counts[1] < after == len(children(a11y, tree))
        assert grown > 10  # about one row per 10 ms tick, fewer on a busy machine


# ---- the Qt fixture ------------------------------------------------------------

def test_qt_app_joins_the_registry_and_reports_what_it_receives(desktop, qt_app):
    app = qt_app("Qt window")
    with connect(a11y_address(desktop)) as a11y:
        app_ref = wait_for_app(a11y, app.pid)
        assert frames(a11y, app_ref) == [(ROLE_FRAME, "Qt window")]
        frame = children(a11y, app_ref)[0]
        button = find_named(a11y, frame, "Press")
        assert role(a11y, button) == ROLE_BUTTON
        call(a11y, *button, ACTION, "DoAction", "i", 0)
        app.expect("clicked button")
        entry = find_named(a11y, frame, "Entry")
        call(a11y, *entry, EDITABLE_TEXT, "SetTextContents", "s", "héllo 😀")
        app.expect("text entry héllo 😀")
    app.send("quit")
    assert app.proc.wait(timeout=30) == 0


# ---- the fake AT-SPI app -------------------------------------------------------

def registry_entries(bus):
    return children(bus, (REGISTRY, REGISTRY_ROOT))


def test_fake_app_registers_and_serves_its_scripted_tree(desktop, fake_atspi_app):
    stale = ":1.9999"  # a unique name no connection of a fresh bus has
    app = fake_atspi_app({
        "registry_entries": [["$self", ROOT_PATH], [stale, ROOT_PATH]],
        "tree": {"name": "Scripted", "children": [
            {"id": "frame", "role": "frame", "name": "Fake frame",
             "states": ["visible", "showing", "enabled"], "extents": [10, 20, 300, 200],
             "children": [{"id": "ok", "role": "button", "name": "OK",
                           "actions": ["click"]}]}]}})
    other = fake_atspi_app("basic")
    me = app.bus_name
    root, frame, ok = (me, ROOT_PATH), (me, NODE_PATH + "frame"), (me, NODE_PATH + "ok")
    with connect(a11y_address(desktop)) as a11y:
        entries = registry_entries(a11y)
        assert entries.count(root) == 2 and (stale, ROOT_PATH) in entries
        assert (other.bus_name, ROOT_PATH) in entries
        assert call(a11y, *DBUS, "GetConnectionUnixProcessID", "s", me) == app.pid

        assert accessible_name(a11y, root) == "Scripted"
        assert children(a11y, root) == [frame]
        assert children(a11y, frame) == [ok]
        assert (role(a11y, frame), accessible_name(a11y, frame)) == (ROLE_FRAME, "Fake frame")
        assert states(a11y, frame) == {8, 25, STATE_VISIBLE}
        assert list(call(a11y, *frame, ACCESSIBLE, "GetInterfaces")) == [
            ACCESSIBLE, COMPONENT]
        assert tuple(call(a11y, *frame, COMPONENT, "GetExtents", "u", 0)) == (10, 20, 300, 200)
        assert get_property(a11y, *ok, ACCESSIBLE, "Parent") == frame
        assert call(a11y, *ok, ACTION, "DoAction", "i", 0) == dbus.Boolean(True)
        app.expect(f"call {NODE_PATH}ok {ACTION} DoAction [0]")
        try:
            call(a11y, *ok, COMPONENT, "GetExtents", "u", 0)
            raise AssertionError("a node without extents served Component")
        except dbus.DBusException as e:
            assert e.get_dbus_name() == "org.freedesktop.DBus.Error.UnknownMethod"

        app.send('set frame {"name": "Renamed"}')
        app.expect("set frame")
        assert accessible_name(a11y, frame) == "Renamed"

        # Both ways out end the process cleanly and take it off the registry.
        app.send("quit")
        os.kill(other.pid, signal.SIGTERM)
        assert app.proc.wait(timeout=30) == 0 and other.proc.wait(timeout=30) == 0
        wait_until(lambda: root not in registry_entries(a11y)
                   and (other.bus_name, ROOT_PATH) not in registry_entries(a11y))


NAME_FAULT = {"error": "org.example.Error.Broken", "message": "broken on purpose"}


def test_fake_app_injects_each_fault_where_the_scenario_puts_it(desktop, fake_atspi_app):
    well_known = "org.example.FakeApp"
    app = fake_atspi_app({
        "names": [well_known],
        "tree": {"children": [
            {"id": "odd", "role": 130, "state_words": [1, 2, 3],
             "interfaces": [ACCESSIBLE, "org.a11y.atspi.Bogus"],
             "actions": [{"name": "click", "result": False}],
             "extents": [1, 2, 3, 4], "value": {"current": 5},
             "faults": {"GetRoleName": NAME_FAULT,
                        "GetLocalizedRoleName": {"reply": ["i", 7]},
                        "Description": {"variant": ["i", 5]},
                        "GetExtents": {"delay_ms": 300},
                        "Name": {"no_reply": True},
                        "GetIndexInParent": {"error": "org.example.Error.Once",
                                             "times": 1},
                        "org.a11y.atspi.Value.CurrentValue": NAME_FAULT}},
            {"id": "refs", "children": [
                {"ref": ["$self", NULL_PATH]},
                {"ref": [well_known, NODE_PATH + "odd"]},
                {"ref": ["1bad", NODE_PATH + "odd"]},
                {"link": "root"}]},
            {"id": "leaving", "faults": {"*": {"disconnect": True}}}]}})
    me = app.bus_name
    odd, refs = (me, NODE_PATH + "odd"), (me, NODE_PATH + "refs")

    def outcome(ref, iface, member, sig="", *args, timeout=10):
        """What a plain call gets: ("reply", value) or ("error", name, message)."""
        try:
            return ("reply", call(a11y, *ref, iface, member, sig, *args, timeout=timeout))
        except dbus.DBusException as e:
            return ("error", e.get_dbus_name(), e.get_dbus_message())

    with connect(a11y_address(desktop)) as a11y:
        cases = [
            (odd, ACCESSIBLE, "GetRole", (), ("reply", 130)),
            (odd, ACCESSIBLE, "GetState", (), ("reply", [1, 2, 3])),
            (odd, ACCESSIBLE, "GetInterfaces", (),
             ("reply", [ACCESSIBLE, "org.a11y.atspi.Bogus"])),
            (odd, ACTION, "DoAction", ("i", 0), ("reply", False)),
            (odd, ACCESSIBLE, "GetRoleName", (),
             ("error", "org.example.Error.Broken", "broken on purpose")),
            (odd, ACCESSIBLE, "GetLocalizedRoleName", (), ("reply", 7)),
            (odd, "org.freedesktop.DBus.Properties", "Get",
             ("ss", ACCESSIBLE, "Description"), ("reply", 5)),
            (odd, "org.freedesktop.DBus.Properties", "Get",
             ("ss", "org.a11y.atspi.Value", "CurrentValue"),
             ("error", "org.example.Error.Broken", "broken on purpose")),
            (odd, ACCESSIBLE, "GetIndexInParent", (),
             ("error", "org.example.Error.Once", "")),
            (odd, ACCESSIBLE, "GetIndexInParent", (), ("reply", 0)),  # only once
            (refs, ACCESSIBLE, "GetChildren", (), ("reply", [
                (me, NULL_PATH), (well_known, NODE_PATH + "odd"),
                ("1bad", NODE_PATH + "odd"), (me, ROOT_PATH)])),
            ((me, NODE_PATH + "absent"), ACCESSIBLE, "GetRole", (),
             ("error", "org.freedesktop.DBus.Error.UnknownObject",
              f"No such object path '{NODE_PATH}absent'")),
        ]
        problems = []
        for ref, iface, member, args, expected in cases:
            got = outcome(ref, iface, member, *args)
            if got[0] == "reply" and isinstance(got[1], (list, tuple)):
                got = ("reply", [tuple(v) if isinstance(v, dbus.Struct) else v
                                 for v in got[1]])
            if got != expected:
                problems.append((ref[1], member, got, expected))
        assert problems == []
        # The wrong reply types arrive as such, not converted.
        assert isinstance(call(a11y, *odd, ACCESSIBLE, "GetLocalizedRoleName"), dbus.Int32)
        assert call(a11y, *DBUS, "GetNameOwner", "s", well_known) == me

        began = time.monotonic()
        assert tuple(call(a11y, *odd, COMPONENT, "GetExtents", "u", 0)) == (1, 2, 3, 4)
        assert time.monotonic() - began >= 0.3
        began = time.monotonic()
        got = outcome(odd, "org.freedesktop.DBus.Properties", "Get", "ss", ACCESSIBLE,
                      "Name", timeout=0.5)
        assert got[:2] == ("error", "org.freedesktop.DBus.Error.NoReply")
        assert 0.5 <= time.monotonic() - began < 5
        for line in (f"call {NODE_PATH}odd {ACCESSIBLE} GetRole []",
                     f"call {NODE_PATH}odd org.freedesktop.DBus.Properties Get "
                     f'["{ACCESSIBLE}", "Name"]'):
            app.expect(line)

        got = outcome((me, NODE_PATH + "leaving"), ACCESSIBLE, "GetRole")
        assert got == ("error", "org.freedesktop.DBus.Error.NoReply",
                       "Message recipient disconnected from message bus without replying")
        app.expect("leaving")
        assert app.proc.wait(timeout=30) == 0
