"""Registry applications and frames as the accessibility client reads them,
against the GTK fixture and the scripted fake application."""

import json
import os
import subprocess

from harness import binary_path

FRAME_STATES = ["active", "enabled", "sensitive", "showing", "visible"]


def probe(env, *args):
    tool = os.path.join(os.path.dirname(binary_path()), "tests", "tools", "atspi-probe")
    done = subprocess.run([tool, *args], env=env, capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(l) for l in done.stdout.decode().splitlines()]
    return lines, done.stderr.decode()


def frame(fid, name, states=FRAME_STATES, **extra):
    node = {"id": fid, "role": "frame", "name": name, "states": states,
            "extents": [10, 20, 300, 200]}
    node.update(extra)
    return node


def test_gtk_frames_and_popup(desktop, gtk_app):
    app = gtk_app("Gtk Frames", options=["--layout", "all"])
    frames, _ = probe(desktop.env, "frames")
    mine = [f for f in frames if f["pid"] == app.proc.pid]
    assert [f["name"] for f in mine] == ["Gtk Frames"]
    rect = mine[0]["rect"]
    assert rect["width"] > 100 and rect["height"] > 100

    app.send("popup show")
    app.expect("popup shown")
    mine = [f for f in probe(desktop.env, "frames")[0] if f["pid"] == app.proc.pid]
    assert len(mine) == 2 and mine[1]["name"] == "" and "rect" in mine[1]


def test_fake_registry_and_frames(desktop, fake_atspi_app):
    scenario = {
        "registry_entries": [["$self", "/org/a11y/atspi/accessible/root"],
                             ["org.example.NoOwner", "/org/a11y/atspi/accessible/root"]],
        "tree": {"name": "Fake", "children": [
            frame("visible", "Shown", children=[
                {"id": "a", "role": "button", "name": "A"},
                {"ref": ["$self", "/org/a11y/atspi/null"]},
                {"id": "b", "role": "button", "name": "B"}]),
            frame("hidden", "Hidden", states=["enabled", "showing"]),
            frame("noextents", "No extents", extents=[0, 0, 0, 0]),
        ]}}
    fake = fake_atspi_app(scenario)
    apps, err = probe(desktop.env, "apps")
    mine = [a for a in apps if a["bus"] == fake.bus_name]
    # The duplicate registry entry is listed once, with the app's pid.
    assert mine == [{"bus": fake.bus_name, "path": "/org/a11y/atspi/accessible/root",
                     "pid": fake.proc.pid}]
    # The entry whose name has no owner is skipped with one line.
    skipped = [l for l in err.splitlines() if l.startswith("跳过注册表中的一项：")]
    assert len(skipped) == 1 and "org.example.NoOwner" in skipped[0]

    frames, _ = probe(desktop.env, "frames")
    mine = [f for f in frames if f["bus"] == fake.bus_name]
    assert [f["name"] for f in mine] == ["Shown", "No extents"]
    assert mine[0]["rect"] == {"x": 10, "y": 20, "width": 300, "height": 200}
    assert "rect" not in mine[1]

    # A null child takes no position: B is the second child.
    children, _ = probe(desktop.env, "children", fake.bus_name, "/org/a11y/atspi/accessible/visible")
    assert [c["path"] for c in children] == ["/org/a11y/atspi/accessible/a",
                                             "/org/a11y/atspi/accessible/b"]


def test_timeout_ends_one_applications_children(desktop, fake_atspi_app):
    scenario = {"tree": {"name": "Slow", "children": [
        frame("first", "First"),
        frame("second", "Second", faults={"GetState": {"no_reply": True}}),
        frame("third", "Third")]}}
    fake = fake_atspi_app(scenario)
    frames, err = probe(desktop.env, "frames")
    assert [f["name"] for f in frames if f["bus"] == fake.bus_name] == ["First"]
    lines = [l for l in err.splitlines() if l.startswith("跳过应用 %s：" % fake.bus_name)]
    assert len(lines) == 1 and "provider_timeout: 读取 frame 状态失败：" in lines[0]
    # The frames are asked together; the first time-out ends the
    # application, so the third frame, which answered, is not listed.
    fake.send("set first {}")
    fake.expect("set first")
    assert [l for l in fake.lines if l.startswith("call /org/a11y/atspi/accessible/second ")]


def test_an_unusable_registry_entry_is_named_once_while_it_stays(start_backend, desktop, fake_atspi_app):
    from test_act import start
    from test_list_windows import list_windows
    from test_unanswering_apps import stderr_lines

    def entry_lines():
        return [l for l in stderr_lines(b) if l.startswith("跳过注册表中的一项：")]

    scenario = {"registry_entries": [["$self", "/org/a11y/atspi/accessible/root"],
                                     ["org.example.NoOwner", "/org/a11y/atspi/accessible/root"]],
                "tree": {"name": "Fake", "children": [frame("visible", "Shown")]}}
    fake_atspi_app(scenario)
    b = start(start_backend, desktop)
    for i in range(4):
        assert "Shown" in [w["title"] for w in list_windows(b, "l%d" % i)]
    lines = entry_lines()
    assert len(lines) == 1 and "org.example.NoOwner" in lines[0], lines
