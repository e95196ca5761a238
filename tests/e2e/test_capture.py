"""capture_image on X11: pixels compared with what the fixture window drew,
hidden parts repainted before capture, crops, scaling, size limits, stale
geometry, a window that never repaints, servers without Composite or with a
16-bit screen, and no X resource left behind."""

import base64
import os
import sys
from contextlib import contextmanager

import pytest
from Xlib import X, display as xdisplay, error as xerror
from Xlib.ext import res

from desktop import REPO, Session, start_x11_window
from harness import envelope
from png_decode import decode_png

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from x11_window import pattern_rgb  # noqa: E402

HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 2000}
SCREEN_W, SCREEN_H = 1280, 1024


def handshake(b):
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h")["observation"]["kind"] == "ready"


def capture(b, rid, window, timeout=30, **params):
    p = {"window": window, "maxEdge": 0, "maxBytes": 100_000_000, "timeBudgetMs": 10000}
    p.update(params)
    b.send(envelope(rid, "capture_image", p))
    return b.read_reply(rid, timeout=timeout)


def image_of(reply):
    """The decoded image of a successful reply: (observation, rows)."""
    assert "reason" not in reply, reply
    obs = reply["observation"]
    assert obs["kind"] == "image" and obs["source"] == "x11_composite"
    assert obs["mime"] == "image/png" and isinstance(obs["capturedAt"], int)
    w, h, rows = decode_png(base64.b64decode(obs["bytes"]))
    g = obs["geometry"]
    assert (w, h) == (g["imageWidth"], g["imageHeight"])
    assert g["dpi"] == 96 and g["popups"] == []
    return obs, rows


@contextmanager
def x_display(session):
    """A python-xlib connection to the session's X server."""
    saved = os.environ.get("XAUTHORITY")
    os.environ["XAUTHORITY"] = session.env["XAUTHORITY"]  # python-xlib reads it here
    try:
        d = xdisplay.Display(session.env["DISPLAY"])
    finally:
        if saved is None:
            del os.environ["XAUTHORITY"]
        else:
            os.environ["XAUTHORITY"] = saved
    try:
        yield d
    finally:
        d.close()


def client_origin(d, xid):
    """The client window's (0, 0) in root coordinates."""
    t = d.screen().root.translate_coords(d.create_resource_object("window", xid), 0, 0)
    return t.x, t.y


def frame_of(d, xid):
    w = d.create_resource_object("window", xid)
    root = d.screen().root
    while True:
        parent = w.query_tree().parent
        if parent == root:
            return w
        w = parent


def is_redirected(d, xid):
    """Whether the frame of the window has an off-screen pixmap (some client
    redirected it), asked through Composite from this connection."""
    catch = xerror.CatchError(xerror.BadMatch)
    pixmap = frame_of(d, xid).composite_name_window_pixmap(onerror=catch)
    d.sync()
    if catch.get_error():
        return False
    pixmap.free()
    d.sync()
    return True


def resources_of(d, pid):
    """{resource type name: count} over every X client of process `pid`; a
    redirection is not counted (is_redirected tells about it)."""
    specs = [{"client": 0, "mask": res.LocalClientPIDMask}]
    ids = d.res_query_client_ids(specs).ids
    counts = {}
    for i in ids:
        if i.spec.mask == res.LocalClientPIDMask and list(i.value) == [pid]:
            for t in d.res_query_client_resources(i.spec.client).types:
                name = d.get_atom_name(t.resource_type)
                if name != "CompositeClientWindow":
                    counts[name] = counts.get(name, 0) + t.count
    return counts


def screen_pixel(d, x, y):
    """The RGB the screen shows at (x, y) (24-bit screens)."""
    data = d.screen().root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return (data[2], data[1], data[0])


def pattern_mismatches(obs, rows, origin, size, area=None, scale=1):
    """Pixels of the image inside the client area (or inside AREA of it, in
    screen coordinates) that differ from the fixture's pattern. The image may
    be scaled down by an integer SCALE from the captured rectangle."""
    screen = obs["geometry"]["screen"]
    cx, cy = origin
    cw, ch = size
    ax, ay, aw, ah = area or (cx, cy, cw, ch)
    bad = []
    for iy in range(len(rows)):
        for ix in range(len(rows[iy]) // 3):
            sx, sy = screen["x"] + ix * scale, screen["y"] + iy * scale
            if not (ax <= sx < ax + aw and ay <= sy < ay + ah):
                continue
            if not (cx <= sx < cx + cw and cy <= sy < cy + ch):
                continue
            want = pattern_rgb(sx - cx, sy - cy)
            got = tuple(rows[iy][3 * ix:3 * ix + 3])
            if got != want:
                bad.append(((sx, sy), got, want))
    return bad


def test_visible_window_is_captured_whole_and_left_redirected(start_backend, desktop, x11_window):
    app = x11_window("Pattern", options=["--pattern", "--geometry", "300x200+100+120"])
    b = start_backend(env=desktop.env)
    handshake(b)
    with x_display(desktop) as d:
        assert not is_redirected(d, app.xid)
        before = resources_of(d, b.pid)
        obs, rows = image_of(capture(b, "c1", app.xid))
        assert resources_of(d, b.pid) == before
        origin = client_origin(d, app.xid)
        frame = frame_of(d, app.xid).get_geometry()
        g = obs["geometry"]
        # The whole frame, decorations included, at its place on the screen.
        assert g["screen"] == {"x": frame.x, "y": frame.y, "width": frame.width,
                               "height": frame.height}
        assert g["generation"] == "%d,%d,%d,%d@96#0" % (frame.x, frame.y, frame.width,
                                                          frame.height)
        assert (g["imageWidth"], g["imageHeight"]) == (frame.width, frame.height)
        assert origin[0] > frame.x or origin[1] > frame.y  # there is a decoration
        assert pattern_mismatches(obs, rows, origin, (300, 200)) == []
        # The redirection stays for later captures, which find the pixmap at once.
        assert is_redirected(d, app.xid)
        obs2, rows2 = image_of(capture(b, "c2", app.xid, expectGeneration=g["generation"]))
        assert rows2 == rows and obs2["geometry"] == g
        assert resources_of(d, b.pid) == before


@pytest.mark.parametrize("case", ["covered", "off_screen", "covered_and_off_screen"])
def test_hidden_parts_are_repainted_before_capture(start_backend, desktop, x11_window, case):
    x = SCREEN_W - 150 if "off_screen" in case else 200
    app = x11_window("Hidden", options=["--pattern", "--geometry", "300x200+%d+200" % x])
    if "covered" in case:
        x11_window("Cover", options=["--color", "ff0000", "--geometry",
                                     "120x90+%d+260" % (x + 60)])
    b = start_backend(env=desktop.env)
    handshake(b)
    with x_display(desktop) as d:
        origin = client_origin(d, app.xid)
        if "off_screen" in case:
            assert origin[0] + 300 > SCREEN_W
        if "covered" in case:
            assert screen_pixel(d, x + 120, 300) == (255, 0, 0)
        before = resources_of(d, b.pid)
        obs, rows = image_of(capture(b, "c", app.xid))
        assert pattern_mismatches(obs, rows, origin, (300, 200)) == []
        assert resources_of(d, b.pid) == before
        assert is_redirected(d, app.xid)


def test_regions_and_scaling(start_backend, desktop, x11_window):
    app = x11_window("Region", options=["--pattern", "--geometry", "400x300+100+100"])
    b = start_backend(env=desktop.env)
    handshake(b)
    with x_display(desktop) as d:
        cx, cy = client_origin(d, app.xid)
        # A region inside the client area.
        region = {"x": cx + 10, "y": cy + 20, "width": 200, "height": 100}
        obs, rows = image_of(capture(b, "r", app.xid, region=region))
        assert obs["geometry"]["screen"] == region
        assert (len(rows[0]) // 3, len(rows)) == (200, 100)
        assert pattern_mismatches(obs, rows, (cx, cy), (400, 300)) == []
        # Halved by maxEdge: every output pixel averages one 2x2 block of one colour.
        obs, rows = image_of(capture(b, "m", app.xid, region=region, maxEdge=100))
        g = obs["geometry"]
        assert (g["imageWidth"], g["imageHeight"]) == (100, 50)
        assert g["screen"] == region
        assert pattern_mismatches(obs, rows, (cx, cy), (400, 300), scale=2) == []
        # A region reaching past the window is cut to the window.
        frame = frame_of(d, app.xid).get_geometry()
        obs, _ = image_of(capture(b, "p", app.xid, region={
            "x": frame.x - 50, "y": frame.y + 10, "width": 100, "height": 5000}))
        assert obs["geometry"]["screen"] == {"x": frame.x, "y": frame.y + 10, "width": 50,
                                             "height": frame.height - 10}
        # maxEdge on the whole window keeps the aspect.
        obs, _ = image_of(capture(b, "w", app.xid, maxEdge=101))
        g = obs["geometry"]
        assert max(g["imageWidth"], g["imageHeight"]) == 101
        assert g["screen"]["width"] == frame.width
        # A region beside the window.
        reply = capture(b, "o", app.xid, region={"x": 0, "y": 0, "width": frame.x,
                                                 "height": 50})
        assert reply["reason"] == ("region_outside_window: 采集区域与窗口覆盖的 %d,%d %d×%d 没有交集"
                                   % (frame.x, frame.y, frame.width, frame.height))


def test_size_limit_and_stale_geometry(start_backend, desktop, x11_window):
    app = x11_window("Limits", options=["--pattern", "--geometry", "200x150+300+300"])
    b = start_backend(env=desktop.env)
    handshake(b)
    obs, _ = image_of(capture(b, "a", app.xid))
    size = len(base64.b64decode(obs["bytes"]))
    token = obs["geometry"]["generation"]
    image_of(capture(b, "exact", app.xid, maxBytes=size))
    assert capture(b, "over", app.xid, maxBytes=size - 1)["reason"] == (
        "image_too_large: 编码后 %d 字节，上限 %d，请缩小区域后重试" % (size, size - 1))

    app.send("move 420 330")
    app.expect("moved")
    with x_display(desktop) as d:
        frame = frame_of(d, app.xid).get_geometry()
    new_token = "%d,%d,%d,%d@96#0" % (frame.x, frame.y, frame.width, frame.height)
    assert new_token != token
    reply = capture(b, "stale", app.xid, expectGeneration=token)
    assert reply["reason"] == "geometry_changed: 窗口几何已改变（%s → %s），请重新采图" % (
        token, new_token)
    obs, _ = image_of(capture(b, "fresh", app.xid, expectGeneration=new_token))
    assert obs["geometry"]["generation"] == new_token


def test_window_that_never_repaints_is_refused_and_unredirected(start_backend, desktop,
                                                                 x11_window):
    app = x11_window("Lazy", options=["--no-repaint", "--geometry", "300x200+200+200"])
    x11_window("Cover", options=["--color", "00ff00", "--geometry", "100x100+260+260"])
    b = start_backend(env=desktop.env)
    handshake(b)
    with x_display(desktop) as d:
        assert screen_pixel(d, 300, 300) == (0, 255, 0)
        before = resources_of(d, b.pid)
        reply = capture(b, "c", app.xid, timeBudgetMs=300)
        assert reply["reason"] == (
            "capture_incomplete: 窗口被遮挡或位于屏幕外的部分在 300 ms 内未完成重绘，未采集图像")
        assert "observation" not in reply
        assert not is_redirected(d, app.xid)
        assert resources_of(d, b.pid) == before
        # A budget of 0 gives up at the first empty poll.
        reply = capture(b, "z", app.xid, timeBudgetMs=0)
        assert reply["reason"].startswith("capture_incomplete: ") and " 0 ms " in reply["reason"]
        assert not is_redirected(d, app.xid)


def test_refusals(start_backend, desktop, x11_window):
    shown = x11_window("Shown")
    hidden = x11_window("Minimized")
    hidden.send("iconify")
    hidden.expect("iconified")
    b = start_backend(env=desktop.env)
    handshake(b)
    with x_display(desktop) as d:
        gone = d.screen().root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
        d.sync()
        gone_id = gone.id
        gone.destroy()
        d.sync()
    cases = [
        (hidden.xid, "window_minimized: 窗口已最小化，无法采集内容"),
        (gone_id, "target_lost: 窗口已不存在"),
        (4294967296, "bad_window: 4294967296 不是 X11 窗口号"),
        (-5, "window_unassociated: 该 frame 没有唯一对应的 X11 窗口，无法采图，也无法执行前台动作"),
    ]
    for window, text in cases:
        assert capture(b, "r", window)["reason"] == text, window
    image_of(capture(b, "ok", shown.xid))

    # Under Wayland a frame id goes to the portal route, which looks for the
    # frame among those no X11 window claims before it asks the portal.
    wayland = start_backend(env=dict(desktop.env, WAYLAND_DISPLAY="wayland-test"))
    handshake(wayland)
    assert capture(wayland, "w", -5)["reason"] == "target_lost: 编号 -5 的 frame 已不存在"
    image_of(capture(wayland, "x", shown.xid))


@pytest.mark.parametrize("server, composite, text", [
    ({"xvfb_args": ["-extension", "Composite"]}, False,
     "capture_unavailable: X 服务器没有 Composite 扩展（服务器未提供该扩展）"),
    ({"xvfb_args": ["-extension", "DAMAGE"]}, True,
     "capture_unavailable: X 服务器没有 Damage 扩展（服务器未提供该扩展）"),
    ({"screen": "1280x1024x16"}, True,
     "unsupported_pixel_format: 深度 16 每像素 16 位，只支持 32 位"),
])
def test_servers_that_cannot_be_captured(start_backend, server, composite, text):
    with Session(**server) as session:
        app = start_x11_window(session, "Plain")
        try:
            b = start_backend(env=session.env)
            handshake(b)
            assert capture(b, "c1", app.xid)["reason"] == text
            assert capture(b, "c2", app.xid)["reason"] == text
            # The backend's connection is still good for everything else.
            b.send(envelope("l", "list_windows", {}))
            windows = b.read_reply("l", timeout=30)["observation"]["windows"]
            assert app.xid in [w["window"] for w in windows]
            with x_display(session) as d:
                assert "DAMAGE" not in resources_of(d, b.pid)
                # A failed capture takes back the redirection it made.
                assert not (composite and is_redirected(d, app.xid))
        finally:
            app.stop()
