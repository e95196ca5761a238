"""Composited and scaled X11 desktops: a client-decorated window under a
compositor is captured without the invisible shadow margins it reserves; a
minimized window is restored before a click lands on it, and a window on
another desktop is named so."""

import subprocess
import time

import pytest
from Xlib import X

from desktop import Session, end_process, start_gtk_app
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
            obs, rows = image_of(capture(b, "c1", app.xid, timeBudgetMs=5000, timeout=30))
            geometry = obs["geometry"]
            assert geometry["screen"] == visible
            assert (geometry["imageWidth"], geometry["imageHeight"]) == (visible["width"], visible["height"])
            assert geometry["generation"].startswith("%d,%d,%d,%d@" % tuple(visible.values()))
            for name, pixels in edges(rows, 16).items():
                assert black_share(pixels) < 0.05, (name, black_share(pixels))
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
