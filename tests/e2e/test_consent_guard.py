"""The host cannot answer a desktop portal's consent dialog through the
backend. On the X11 test desktop the GTK fixture, started under the name of a
portal backend, stands for such a dialog: every act on it is refused before
anything reaches it, while reading it works; one shaped as a file chooser
stays usable; and a point over it, aimed at the window below, is refused by
the X11 landing check."""

import os
import time

import pytest

from desktop import GTK_APP, PYTHON, App
from harness import envelope
from test_act import act, refs_by_name, start
from test_foreground import act_at, at_point, centre
from test_portal import portal  # noqa: F401  (a fixture)
from test_read_tree import NO_LIMITS, SHOWN, frame_id, read_tree

CONSENT = "consent_user_only: 「{}」是系统授权框，只能由用户本人作答；可以读取其内容并转告用户"
# What the fixture reports when something happens to it.
CHANGES = ("clicked", "pressed", "key", "toggled", "text", "selected", "closed", "value", "expanded")
PORTAL_NAME = "xdg-desktop-portal-test"


@pytest.fixture
def portal_app(desktop, tmp_path):
    """portal_app(title, options, through_link=False) -> App: the GTK fixture
    started through a link named like a portal backend, by the interpreter
    (GTK's program name and X11 class are the link's) or by the link itself
    (then the kernel's process name is the link's too). Ended by its pid."""
    link = tmp_path / PORTAL_NAME
    link.symlink_to(GTK_APP)
    apps = []

    def start_app(title, options=(), through_link=False):
        argv = [link] if through_link else [PYTHON, link]
        app = App([*argv, *options, title], desktop.env)
        apps.append(app)
        app.xid = int(app.expect("ready", 60).split()[1], 16)
        return app

    try:
        yield start_app
    finally:
        for app in apps:
            app.stop()


def proc_names(pid):
    with open(f"/proc/{pid}/comm") as f:
        comm = f.read().strip()
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        argv0 = f.read().split(b"\0")[0].decode()
    return comm, os.path.basename(os.readlink(f"/proc/{pid}/exe")), os.path.basename(argv0)


def changes_seen(app):
    """The fixture's report lines of changes, after a command that it answers
    has gone through."""
    app.send("sensitive button on")
    app.expect("sensitive button on")
    return [line for line in app.lines if line.startswith(CHANGES)]


@pytest.mark.parametrize("through_link", [False, True], ids=["by-interpreter", "through-link"])
def test_every_act_on_a_consent_dialog_is_refused(start_backend, desktop, portal_app, through_link):
    title = "Remote desktop"
    app = portal_app(title, ["--widgets", "button,check,entry,list"], through_link)
    comm, exe, argv0 = proc_names(app.pid)
    # What /proc shows: by the interpreter only GTK knows the name; through
    # the link the kernel's process name is the link's, cut to 15 bytes.
    # (the kernel puts the interpreter first in a script's arguments).
    assert exe.startswith("python3") and argv0 == "python3"
    assert comm == ("xdg-desktop-por" if through_link else "python3")

    b = start(start_backend, desktop)
    # Reading it works: the window list, its tree, its text and its pixels.
    assert frame_id(b, title) == app.xid
    refs, nodes = refs_by_name(b, app.xid)
    assert {"Press", "Check", "Entry", "Item 2"} <= set(refs)
    b.send(envelope("rt", "read_text", {"window": app.xid, "ref": refs["Entry"], "maxChars": 100}))
    assert b.read_reply("rt", timeout=30)["dispatch"] == "not_dispatched"
    b.send(envelope("ci", "capture_image", {"window": app.xid, "maxEdge": 64, "maxBytes": 10_000_000,
                                             "timeBudgetMs": 2000}))
    assert b.read_reply("ci", timeout=30)["observation"]["kind"] == "image"

    refused = CONSENT.format(title)
    background = [
        ("Press", {"kind": "invoke"}),
        ("Check", {"kind": "set_toggle", "state": "on"}),
        ("Item 2", {"kind": "select"}),
        ("Entry", {"kind": "set_value", "value": "granted"}),
    ]
    for i, (name, action) in enumerate(background):
        reply = act(b, app.xid, refs[name], action, "b%d" % i)
        assert (reply["dispatch"], reply.get("reason")) == ("not_dispatched", refused), (action, reply)
        assert "observation" not in reply
    press = next(n for n in nodes if n["name"] == "Press")
    foreground = [
        ({"kind": "click", "button": "left", "count": 1}, {"ref": refs["Press"]}),
        ({"kind": "click", "button": "left", "count": 1}, at_point(b, app.xid, press)),
        ({"kind": "type_text", "text": "yes"}, {"ref": refs["Entry"]}),
        ({"kind": "type_text", "text": "yes"}, {}),
        ({"kind": "press_key", "key": "Return"}, {}),
        ({"kind": "activate"}, {}),
        ({"kind": "close_window"}, {}),
    ]
    for i, (action, params) in enumerate(foreground):
        reply = act_at(b, app.xid, action, "f%d" % i, **params)
        assert (reply["dispatch"], reply.get("reason")) == ("not_dispatched", refused), (action, reply)

    # The dialog saw none of it, and is still there.
    assert changes_seen(app) == []
    assert app.proc.poll() is None
    assert read_tree(b, app.xid, "t2")["observation"]["kind"] == "tree"


def test_a_portal_file_chooser_stays_usable(start_backend, desktop, portal_app):
    app = portal_app("Open a file", ["--widgets", "button,chooser"])
    b = start(start_backend, desktop)
    refs, nodes = refs_by_name(b, app.xid)
    # GTK's file-chooser role reaches the host as a window inside the window.
    assert any(n["role"] == "window" and n["name"] == "Files" for n in nodes[1:])
    reply = act(b, app.xid, refs["Press"], {"kind": "invoke"})
    assert reply["dispatch"] == "submitted", reply
    app.expect("clicked button")
    reply = act(b, app.xid, refs["Press"], {"kind": "click", "button": "left", "count": 1}, "c", foreground=True)
    assert reply["dispatch"] == "submitted", reply
    app.expect("clicked button")


def test_a_point_over_a_consent_dialog_misses_the_window_below(start_backend, desktop, gtk_app, portal_app):
    below = gtk_app("Below", options=["--widgets", "button"])
    dialog = portal_app("Share your screen", ["--widgets", "button", "--keep-above"])
    b = start(start_backend, desktop)
    over = read_tree(b, dialog.xid)["observation"]["nodes"][0]["rect"]
    # The window below is put where the dialog is, so that the dialog covers it.
    root = read_tree(b, below.xid, "tb")["observation"]["nodes"][0]["ref"]
    reply = act(b, below.xid, root, {"kind": "move_window", "x": over["x"], "y": over["y"]}, "m", foreground=True)
    assert reply["dispatch"] == "submitted", reply
    point = centre({"rect": over})
    reply = act_at(b, below.xid, {"kind": "click", "button": "left", "count": 1}, "c", **at_point(b, below.xid, point))
    assert reply["dispatch"] == "not_dispatched", reply
    assert reply["reason"] == "occluded: %d,%d" % (point["x"], point["y"]), reply
    assert changes_seen(dialog) == [] and changes_seen(below) == []


FILE_CHOOSER_ROLE = 19  # AT-SPI's number; the fake names few roles


def portal_named(frame):
    """A fake application that names itself a portal backend (its process is
    the interpreter's) with one frame."""
    return {"tree": {"name": PORTAL_NAME, "children": [frame]}}


def test_a_frame_of_an_application_named_like_a_portal_backend(start_backend, desktop, fake_atspi_app):
    from test_act import changing_calls
    dialog = fake_atspi_app(portal_named({
        "id": "frame", "role": "frame", "name": "Screen sharing", "states": ["active"] + SHOWN,
        "extents": [100, 100, 300, 200], "children": [
            {"id": "share", "role": "push button", "name": "Share", "states": SHOWN,
             "extents": [120, 120, 80, 30], "actions": ["click"]},
            {"id": "remote", "role": "check box", "name": "Allow remote interaction",
             "states": SHOWN + ["checkable"], "extents": [120, 160, 80, 30], "actions": ["toggle"]}]}))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Screen sharing")
    assert wid < 0  # no X11 window: named by its frame id
    refs, _ = refs_by_name(b, wid)
    refused = CONSENT.format("Screen sharing")
    for i, (name, action) in enumerate([("Share", {"kind": "invoke"}),
                                        ("Allow remote interaction", {"kind": "set_toggle", "state": "on"})]):
        reply, calls = changing_calls(dialog, lambda: act(b, wid, refs[name], action, "a%d" % i))
        assert (reply["dispatch"], reply.get("reason")) == ("not_dispatched", refused), reply
        assert calls == []

    # A file chooser of the same application takes acts.
    chooser = fake_atspi_app(portal_named({
        "id": "frame", "role": FILE_CHOOSER_ROLE, "name": "Open File", "states": ["active"] + SHOWN,
        "extents": [500, 100, 300, 200], "children": [
            {"id": "open", "role": "push button", "name": "Open", "states": SHOWN,
             "extents": [520, 120, 80, 30], "actions": ["click"]}]}))
    wid = frame_id(b, "Open File")
    refs, _ = refs_by_name(b, wid)
    reply, calls = changing_calls(chooser, lambda: act(b, wid, refs["Open"], {"kind": "invoke"}, "o"))
    assert reply["dispatch"] == "submitted", reply
    assert calls == ["DoAction [0]"]


def test_portal_input_waits_while_a_consent_dialog_shows(start_backend, desktop, fake_atspi_app, portal, tmp_path):
    from test_portal import HEIGHT, WIDTH, notify_calls, wayland_backend
    from test_read_tree import app_with
    control, node = portal
    fake_atspi_app(app_with([
        {"id": "field", "role": "entry", "name": "Field", "states": SHOWN + ["focusable", "focused", "editable"],
         "extents": [10, 10, 100, 20], "text": "", "editable": True},
    ], name="Portal frame", extents=[0, 0, WIDTH, HEIGHT]))
    # A file chooser of a portal backend is no consent dialog.
    fake_atspi_app(portal_named({"id": "frame", "role": FILE_CHOOSER_ROLE, "name": "Open File",
                                 "states": ["active"] + SHOWN, "extents": [400, 0, 300, 200], "children": []}))
    b, wid = wayland_backend(start_backend, desktop, tmp_path, "Portal frame")
    token = f"0,0,{WIDTH},{HEIGHT}@96#{node}"

    def click(rid):
        params = dict(NO_LIMITS, window=wid, action={"kind": "click", "button": "left", "count": 1},
                      point={"x": 30, "y": 40}, expectGeneration=token)
        b.send(envelope(rid, "act", params, foreground=True))
        return b.read_reply(rid, timeout=30)

    # The stream's first frame may take a busy machine longer than an act
    # waits for it; nothing is sent until it came.
    deadline = time.monotonic() + 30
    while (reply := click("c1")).get("reason", "").startswith("capture_failed: "):
        assert time.monotonic() < deadline, reply
    assert reply["dispatch"] == "submitted", reply
    sent = len(notify_calls(control))
    assert sent > 0

    dialog = fake_atspi_app(portal_named({"id": "frame", "role": "frame", "name": "Remote desktop",
                                          "states": ["active"] + SHOWN, "extents": [0, 0, 300, 200],
                                          "children": []}))
    for rid, action in [("c2", {"kind": "click", "button": "left", "count": 1}),
                        ("k", {"kind": "press_key", "key": "f5"}), ("t", {"kind": "type_text", "text": "x"})]:
        params = dict(NO_LIMITS, window=wid, action=action)
        if action["kind"] == "click":
            params.update(point={"x": 30, "y": 40}, expectGeneration=token)
        b.send(envelope(rid, "act", params, foreground=True))
        reply = b.read_reply(rid, timeout=30)
        assert reply["dispatch"] == "not_dispatched", reply
        assert reply["reason"] == ("consent_user_only: 系统授权框「Remote desktop」正在显示，经 portal "
                                   "发出的指针与键盘输入可能落在它上面；请等用户本人作答后再试"), reply
    assert len(notify_calls(control)) == sent

    # Once the user has answered (the dialog is gone), input goes again.
    dialog.stop()
    deadline = time.monotonic() + 30
    while True:
        reply = click("c3")
        if reply["dispatch"] == "submitted":
            break
        assert time.monotonic() < deadline, reply
        time.sleep(0.2)
    assert len(notify_calls(control)) > sent


KDE_PORTAL = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"


def test_kdes_file_dialog_stays_usable(start_backend, desktop):
    """KDE's portal backend (Qt 5, on the X11 test desktop) opens its file
    dialog when asked through its own interface; acts on it work."""
    import subprocess
    import dbus
    import dbus.lowlevel
    from desktop import end_process
    if not os.access(KDE_PORTAL, os.X_OK):
        pytest.skip("xdg-desktop-portal-kde is not installed")
    env = dict(desktop.env, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               XDG_CURRENT_DESKTOP="KDE")
    kde = subprocess.Popen([KDE_PORTAL], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        deadline = time.monotonic() + 30
        while not bus.name_has_owner("org.freedesktop.impl.portal.desktop.kde"):
            assert time.monotonic() < deadline and kde.poll() is None, "KDE's portal backend did not start"
            time.sleep(0.1)
        # The answer comes when the dialog closes; nothing waits for it here.
        call = dbus.lowlevel.MethodCallMessage("org.freedesktop.impl.portal.desktop.kde",
                                               "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.impl.portal.FileChooser", "OpenFile")
        call.append(dbus.ObjectPath("/org/freedesktop/portal/desktop/request/1_1/pick"), "", "", "Pick a file",
                    dbus.Dictionary({}, signature="sv"), signature="osssa{sv}")
        bus.send_message(call)
        bus.flush()
        b = start(start_backend, desktop)
        deadline = time.monotonic() + 30
        while True:
            b.send(envelope("l", "list_windows", {}))
            windows = b.read_reply("l", timeout=30)["observation"]["windows"]
            found = [w["window"] for w in windows if w["title"] == "Pick a file"]
            if found:
                break
            assert time.monotonic() < deadline, windows
            time.sleep(0.2)
        refs, _ = refs_by_name(b, found[0])
        reply = act(b, found[0], refs["Cancel"], {"kind": "invoke"})
        assert reply["dispatch"] == "submitted", reply
    finally:
        bus.close()
        end_process(kde)
