"""Composited and scaled X11 desktops: a client-decorated window under a
compositor is captured without the invisible shadow margins it reserves; a
minimized window is restored before a click lands on it, and a window on
another desktop is named so; applications drawn at 2x are listed once, and
their controls are read, clicked, typed into and captured in screen pixels."""

import itertools
import subprocess
import time

import pytest
from Xlib import X

from desktop import Session, end_process, start_gtk4_app, start_gtk_app, start_qt_app
from harness import envelope
from test_act import refs_by_name
from test_capture import capture, client_origin, handshake, image_of, x_display


def frame_extents(d, xid):
    w = d.create_resource_object("window", xid)
    prop = w.get_full_property(d.intern_atom("_GTK_FRAME_EXTENTS"), 0)
    return list(prop.value) if prop else None


def black_share(pixels):
    """The share of pure black pixels among (r, g, b) triples."""
    return sum(1 for p in pixels if p == (0, 0, 0)) / max(1, len(pixels))


def edges(rows, inset):
    """The pixels of the image's four edges, without INSET pixels at each end
    (rounded corners are transparent and may read black)."""
    w, h = len(rows[0]) // 3, len(rows)
    px = lambda x, y: tuple(rows[y][3 * x:3 * x + 3])  # noqa: E731
    return {
        "top": [px(x, 0) for x in range(inset, w - inset)],
        "bottom": [px(x, h - 1) for x in range(inset, w - inset)],
        "left": [px(0, y) for y in range(inset, h - inset)],
        "right": [px(w - 1, y) for y in range(inset, h - inset)],
    }


@pytest.mark.parametrize("wm", ["metacity", "xfwm4"])
def test_client_decorated_window_is_captured_without_its_shadow_margins(start_backend, wm):
    with Session(wm=wm) as s:
        compositor = subprocess.Popen(["xcompmgr"], env=s.env, stdin=subprocess.DEVNULL)
        app = None
        try:
            with x_display(s) as d:
                # GTK decides on its margins when the window is realized: the
                # compositor must own its selection first.
                owner = d.intern_atom("_NET_WM_CM_S0")
                deadline = time.monotonic() + 20
                while d.get_selection_owner(owner) == 0:
                    assert time.monotonic() < deadline, "xcompmgr never took the selection"
                    time.sleep(0.05)
                app = start_gtk_app(s, "Header fixture", options=["--header-bar"], timeout=20)
                deadline = time.monotonic() + 20
                while not frame_extents(d, app.xid):
                    assert time.monotonic() < deadline, "no _GTK_FRAME_EXTENTS"
                    time.sleep(0.05)
                left, right, top, bottom = frame_extents(d, app.xid)
                assert min(left, right, top, bottom) > 0
                x, y = client_origin(d, app.xid)
                g = d.create_resource_object("window", app.xid).get_geometry()
                visible = {"x": x + left, "y": y + top,
                           "width": g.width - left - right, "height": g.height - top - bottom}

            b = start_backend(env=s.env)
            handshake(b)
            # A loaded machine may capture before the toolkit has painted the
            # window: take it again while an edge is black. Margins left in
            # the image stay black in every capture.
            deadline = time.monotonic() + 20
            for attempt in itertools.count(1):
                obs, rows = image_of(capture(b, "c%d" % attempt, app.xid, timeBudgetMs=5000, timeout=30))
                shares = {name: black_share(pixels) for name, pixels in edges(rows, 16).items()}
                if max(shares.values()) < 0.05 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            geometry = obs["geometry"]
            assert geometry["screen"] == visible
            assert (geometry["imageWidth"], geometry["imageHeight"]) == (visible["width"], visible["height"])
            assert geometry["generation"].startswith("%d,%d,%d,%d@" % tuple(visible.values()))
            assert max(shares.values()) < 0.05, shares
        finally:
            if app:
                app.stop()
            end_process(compositor)


def map_state(d, xid):
    return d.create_resource_object("window", xid).get_attributes().map_state


def wait_for(what, met, timeout=20):
    deadline = time.monotonic() + timeout
    while not met():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


def click_by_ref(b, window, ref, rid):
    b.send(envelope(rid, "act", {"window": window, "ref": ref, "maxNodes": 200, "maxDepth": 50,
                                 "timeBudgetMs": 5000,
                                 "action": {"kind": "click", "button": "left", "count": 1}},
                    foreground=True))
    return b.read_reply(rid, timeout=30)


def test_minimized_window_clicked_by_ref_is_restored_first(start_backend, desktop, gtk_app):
    app = gtk_app("Minimized", options=["--widgets", "button,entry"])
    b = start_backend(env=desktop.env)
    handshake(b)
    refs, _ = refs_by_name(b, app.xid)
    landed = 0
    with x_display(desktop) as d:
        # The race with the window manager's restore was intermittent.
        for round_ in range(6):
            subprocess.run(["xdotool", "windowminimize", str(app.xid)], env=desktop.env, check=True)
            wait_for("not minimized", lambda: map_state(d, app.xid) != X.IsViewable)
            reply = click_by_ref(b, app.xid, refs["Press"], "c%d" % round_)
            if reply["dispatch"] == "submitted":
                assert "reason" not in reply, reply
                app.expect("clicked button", timeout=10)
                landed += 1
            else:
                # Only the window's not coming back may stop the click.
                assert reply["dispatch"] == "not_dispatched", reply
                assert reply["reason"].startswith("window_minimized: "), reply
    assert landed > 0


def test_window_on_another_desktop_is_named_so(start_backend, desktop, gtk_app):
    app = gtk_app("Elsewhere", options=["--widgets", "button"])
    b = start_backend(env=desktop.env)
    handshake(b)
    refs, _ = refs_by_name(b, app.xid)
    with x_display(desktop) as d:
        subprocess.run(["xdotool", "set_desktop_for_window", str(app.xid), "1"], env=desktop.env, check=True)
        wait_for("still shown", lambda: map_state(d, app.xid) != X.IsViewable)
        reply = capture(b, "c", app.xid)
        assert reply["reason"].startswith("window_other_desktop: "), reply
        reply = click_by_ref(b, app.xid, refs["Press"], "k")
        assert (reply["dispatch"], reply["reason"]) == (
            "not_dispatched", "window_other_desktop: 窗口在另一个工作区，未切换工作区，未执行动作"), reply
        # Nothing switched the desktop for it.
        assert map_state(d, app.xid) != X.IsViewable
    assert not any(line.startswith("clicked") for line in app.lines)


# Toolkit, how it is told to draw at 2x, its starter, and its button's name.
SCALED = {
    "gtk3": ("GDK_SCALE", start_gtk_app, "Press"),
    "gtk4": ("GDK_SCALE", start_gtk4_app, "Count"),
    "qt5": ("QT_SCALE_FACTOR", start_qt_app, "Press"),
}


def act_on(b, window, rid, action, **target):
    params = {"window": window, "maxNodes": 200, "maxDepth": 50, "timeBudgetMs": 5000, "action": action}
    params.update(target)
    b.send(envelope(rid, "act", params, foreground=True))
    return b.read_reply(rid, timeout=30)


@pytest.mark.parametrize("toolkit", sorted(SCALED))
def test_application_at_2x_is_listed_once_and_driven_in_screen_pixels(start_backend, toolkit):
    variable, starter, button = SCALED[toolkit]
    with Session(screen="2560x1600x24") as s:
        s.env[variable] = "2"
        app = starter(s, "Scaled fixture", timeout=30)
        try:
            b = start_backend(env=s.env)
            handshake(b)
            b.send(envelope("l", "list_windows", {}))
            titled = [w["window"] for w in b.read_reply("l", timeout=30)["observation"]["windows"]
                      if w["title"] == "Scaled fixture"]
            assert titled == [app.xid]

            refs, nodes = refs_by_name(b, app.xid)
            with x_display(s) as d:
                x, y = client_origin(d, app.xid)
                g = d.create_resource_object("window", app.xid).get_geometry()
            rect = next(n["rect"] for n in nodes if n["name"] == button)
            assert x <= rect["x"] and rect["x"] + rect["width"] <= x + g.width, (rect, x, g.width)
            assert y <= rect["y"] and rect["y"] + rect["height"] <= y + g.height, (rect, y, g.height)
            # Just inside each edge of the reported rect is the button itself,
            # by the application's own report.
            cx, cy = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
            inside = [(rect["x"] + 4, cy), (rect["x"] + rect["width"] - 5, cy),
                      (cx, rect["y"] + 4), (cx, rect["y"] + rect["height"] - 5)]
            click = {"kind": "click", "button": "left", "count": 1}
            token = image_of(capture(b, "g", app.xid))[0]["geometry"]["generation"]
            for i, (px, py) in enumerate(inside):
                reply = act_on(b, app.xid, "p%d" % i, click, point={"x": px, "y": py}, expectGeneration=token)
                assert reply["dispatch"] == "submitted", reply
                app.expect("clicked button", timeout=10)

            reply = act_on(b, app.xid, "r", click, ref=refs[button])
            assert reply["dispatch"] == "submitted", reply
            app.expect("clicked button", timeout=10)

            reply = act_on(b, app.xid, "e", click, ref=refs["Entry"])
            assert reply["dispatch"] == "submitted", reply
            reply = act_on(b, app.xid, "t", {"kind": "type_text", "text": "abc"}, ref=refs["Entry"])
            assert reply["dispatch"] == "submitted", reply
            app.expect("text entry abc", timeout=10)

            # A capture of the button's rect shows the button, not a part of
            # the window twice its size away.
            obs, rows = image_of(capture(b, "c", app.xid, region=rect))
            assert obs["geometry"]["screen"] == rect

            if toolkit == "gtk3":
                # A popup window of the application is read with it and its
                # button clicked by ref.
                app.send("popup show")
                app.expect("popup shown")
                refs, _ = refs_by_name(b, app.xid)
                reply = act_on(b, app.xid, "q", click, ref=refs["Popup button"])
                assert reply["dispatch"] == "submitted", reply
                app.expect("clicked popup_button", timeout=10)
        finally:
            app.stop()
