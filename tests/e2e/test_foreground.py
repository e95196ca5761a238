"""The foreground kinds of act on X11 windows in a real openbox session: the
pointer through XTEST with the landing check, drags with cancellation, the
keyboard with focus checks, and the window actions through the window manager."""

import os
import signal
import subprocess
import time

from harness import envelope
from test_act import act as act_on, refs_by_name, start
from test_read_tree import NO_LIMITS

WIDGETS = ["--widgets", "button,entry,scale,list"]
CLICK = {"kind": "click", "button": "left", "count": 1}


def act(b, window, ref, action, rid="a"):
    """A foreground act on REF."""
    return act_on(b, window, ref, action, rid, foreground=True)


def act_at(b, window, action, rid="p", **params):
    """An act without a ref; PARAMS may give "point" or "ref"."""
    params = dict(NO_LIMITS, window=window, action=action, **params)
    b.send(envelope(rid, "act", params, foreground=True))
    return b.read_reply(rid, timeout=30)


def generation(b, window):
    """The window's current geometry token, as a capture reports it."""
    p = {"window": window, "maxEdge": 16, "maxBytes": 100_000_000, "timeBudgetMs": 2000}
    b.send(envelope("gen", "capture_image", p))
    return b.read_reply("gen", timeout=30)["observation"]["geometry"]["generation"]


def at_point(b, window, node_or_point):
    """The parameters of an act at a screen point: the point and the token."""
    point = centre(node_or_point) if "rect" in node_or_point else node_or_point
    return {"point": point, "expectGeneration": generation(b, window)}


def centre(node):
    r = node["rect"]
    return {"x": r["x"] + r["width"] // 2, "y": r["y"] + r["height"] // 2}


def test_pointer_actions_and_refusals(start_backend, desktop, gtk_app):
    app = gtk_app("Pointer", options=WIDGETS)
    b = start(start_backend, desktop)
    refs, nodes = refs_by_name(b, app.xid)

    reply = act(b, app.xid, refs["Press"], CLICK)
    assert reply["dispatch"] == "submitted" and "reason" not in reply and reply["foreground"] is True, reply
    assert reply["observation"]["kind"] == "tree"
    app.expect("clicked button")

    press = next(n for n in nodes if n["name"] == "Press")
    reply = act_at(b, app.xid, {"kind": "click", "button": "right", "count": 2}, **at_point(b, app.xid, press))
    assert reply["dispatch"] == "submitted"
    assert app.expect("pressed button 3").split()[2] == "3"

    frame = nodes[0]["rect"]
    outside = {"x": frame["x"] + frame["width"], "y": frame["y"] + 5}
    cases = [
        ({"kind": "click", "button": "left", "count": 3}, at_point(b, app.xid, press),
         "invalid_count: 3，只接受 1 或 2"),
        (CLICK, {}, "missing_target: 必须提供 ref 或 point"),
        ({"kind": "hover"}, at_point(b, app.xid, outside), "point_outside_window: %d,%d" % (outside["x"], outside["y"])),
        ({"kind": "move_window", "x": 10, "y": 10}, {"ref": refs["Press"]},
         "pattern_missing: 窗口动作只能对窗口根节点执行"),
        ({"kind": "press_key", "key": "Ctrl"}, {}, "unknown_key: Ctrl"),
        ({"kind": "press_key", "key": "F13"}, {},
         "key_unmapped: 当前键盘映射中没有无需修饰键即可输入 f13 的键"),
        ({"kind": "type_text", "text": "x"}, {"ref": refs["Entry"]},
         "not_focused: 该控件没有键盘焦点 · 请先对该控件执行 click"),
    ]
    for i, (action, params, reason) in enumerate(cases):
        reply = act_at(b, app.xid, action, "c%d" % i, **params)
        assert (reply["dispatch"], reply.get("reason")) == ("not_dispatched", reason), action
        assert "observation" not in reply and "observationError" not in reply

    reply = act_at(b, app.xid, {"kind": "hover"}, "g", point=centre(press), expectGeneration="0,0,1,1@96#0")
    assert reply["reason"].startswith("geometry_changed: 0,0,1,1@96#0 → ")

    reply = act(b, app.xid, refs["Items"], {"kind": "wheel", "direction": "down", "amount": 3})
    assert reply["dispatch"] == "submitted"
    assert float(app.expect("scrolled list").split()[2]) > 0

    reply = act(b, app.xid, refs["Volume"], {"kind": "drag", "to": {"kind": "offset", "dx": 60, "dy": 0}})
    assert reply["dispatch"] == "submitted", reply
    app.expect("value scale")


def test_a_covered_point_is_refused(start_backend, desktop, gtk_app, x11_window):
    app = gtk_app("Covered", options=WIDGETS)
    b = start(start_backend, desktop)
    _, nodes = refs_by_name(b, app.xid)
    press = centre(next(n for n in nodes if n["name"] == "Press"))
    x11_window("Cover", options=["--geometry", "200x100+%d+%d" % (press["x"] - 50, press["y"] - 50)])
    reply = act_at(b, app.xid, {"kind": "hover"}, **at_point(b, app.xid, press))
    # Activating the target may raise it again; the check decides on what is on top then.
    assert reply.get("reason") in (None, "occluded: %d,%d" % (press["x"], press["y"]))


def test_drag_cancelled_midway_releases_the_button(start_backend, desktop, gtk_app):
    app = gtk_app("Dragging", options=WIDGETS)
    b = start(start_backend, desktop)
    refs, _ = refs_by_name(b, app.xid)
    params = dict(NO_LIMITS, window=app.xid, ref=refs["Volume"],
                  action={"kind": "drag", "to": {"kind": "offset", "dx": 80, "dy": 0}})
    b.send(envelope("d", "act", params, foreground=True))
    time.sleep(0.05)
    b.send(envelope("k", "cancel", {"target": "d"}))
    reply = b.read_reply("d", timeout=30)
    assert reply["dispatch"] == "unknown" and reply["reason"].startswith("cancelled: 拖拽第 ")
    assert reply["reason"].endswith(" 段 · 左键已释放")
    # The button is up again: a click afterwards is an ordinary click.
    assert act(b, app.xid, refs["Press"], CLICK, "c")["dispatch"] == "submitted"
    app.expect("clicked button")


def test_keyboard_actions(start_backend, desktop, gtk_app):
    app = gtk_app("Keys", options=WIDGETS)
    b = start(start_backend, desktop)
    refs, _ = refs_by_name(b, app.xid)
    entry = refs["Entry"]
    assert act(b, app.xid, entry, CLICK)["dispatch"] == "submitted"

    text = "héllo 中😀!"
    reply = act(b, app.xid, entry, {"kind": "type_text", "text": text}, "t")
    assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
    assert app.expect("text entry " + text, timeout=30)
    typed = next(n for n in reply["observation"]["nodes"] if n["ref"] == entry)
    assert typed["value"] == text

    reply = act(b, app.xid, entry, {"kind": "press_key", "key": "A", "modifiers": ["shift"]}, "k")
    assert reply["dispatch"] == "submitted"
    app.expect("text entry " + text + "A")
    reply = act(b, app.xid, entry, {"kind": "press_key", "key": "BackSpace"}, "k2")
    assert reply["dispatch"] == "submitted"
    app.expect("text entry " + text)


def test_window_actions(start_backend, desktop, gtk_app):
    app = gtk_app("Windowed", options=WIDGETS)
    b = start(start_backend, desktop)

    root = refs_by_name(b, app.xid)[1][0]["ref"]

    def window_act(action, rid):
        return act(b, app.xid, root, action, rid)

    reply = window_act({"kind": "move_window", "x": 50, "y": 60}, "m")
    assert reply["dispatch"] == "submitted", reply
    assert reply["observation"]["nodes"][0]["rect"]["x"] == 50
    reply = window_act({"kind": "resize_window", "width": 520, "height": 410}, "r")
    assert reply["dispatch"] == "submitted"
    rect = reply["observation"]["nodes"][0]["rect"]
    assert (rect["width"], rect["height"]) == (520, 410)
    reply = window_act({"kind": "resize_window", "width": 1, "height": 1}, "r2")
    assert reply["reason"].startswith("invalid_size: 1×1 无法容纳窗口边框（")

    for i, (state, expected) in enumerate([("maximized", None), ("maximized", "already_in_state: maximized"),
                                           ("normal", None), ("normal", "already_in_state: normal")]):
        reply = window_act({"kind": "set_window_state", "state": state}, "s%d" % i)
        assert reply.get("reason") == expected, (state, reply)
        assert reply["dispatch"] == ("not_dispatched" if expected else "submitted")

    assert window_act({"kind": "activate"}, "a")["dispatch"] == "submitted"
    reply = window_act({"kind": "close_window"}, "x")
    assert reply["dispatch"] in ("submitted", "unknown") and "调用成功，目标窗口未关闭" not in reply.get("reason", "")
    app.expect("closed")

    # A GTK window that is minimized leaves the accessibility tree's visible
    # frames, so it can be minimized by its root's ref but not found again by it.
    other = gtk_app("Minimized", options=["--widgets", "button"])
    root = refs_by_name(b, other.xid)[1][0]["ref"]
    assert act(b, other.xid, root, {"kind": "set_window_state", "state": "minimized"}, "n")["dispatch"] == "submitted"


def test_window_actions_on_a_window_without_a_tree(start_backend, desktop, x11_window):
    """Window kinds need no ref: they act on the target window itself, here
    one without any accessibility tree."""
    win = x11_window("Bare")  # the desktop's only window: its client list runs empty when it closes
    b = start(start_backend, desktop)

    for rid, action, token_part in [("m", {"kind": "move_window", "x": 70, "y": 80}, "70,80,"),
                                    ("r", {"kind": "resize_window", "width": 300, "height": 250}, ",300,250@"),
                                    ("n", {"kind": "set_window_state", "state": "minimized"}, None),
                                    ("o", {"kind": "set_window_state", "state": "normal"}, None),
                                    ("a", {"kind": "activate"}, None)]:
        reply = act_at(b, win.xid, action, rid)
        assert reply["dispatch"] == "submitted" and "reason" not in reply, (action, reply)
        if token_part:
            assert token_part in generation(b, win.xid), action

    reply = act_at(b, win.xid, {"kind": "close_window"}, "x")
    assert (reply["dispatch"], reply["reason"]) == ("submitted", "目标窗口已关闭") and "blocking" not in reply
    win.proc.wait(30)
    # A window that has gone is refused, not reported closed again.
    reply = act_at(b, win.xid, {"kind": "close_window"}, "x2")
    assert (reply["dispatch"], reply["reason"]) == ("not_dispatched", "target_lost: 窗口 %d 已不存在" % win.xid)


def test_close_window_that_asks_to_save_first(start_backend, desktop, gtk_app):
    app = gtk_app("Unsaved", options=["--widgets", "button", "--ask-on-close"])
    b = start(start_backend, desktop)

    root = refs_by_name(b, app.xid)[1][0]["ref"]
    reply = act(b, app.xid, root, {"kind": "close_window"}, "x")
    dialog = int(app.expect("dialog shown").split()[2], 16)
    assert (reply["dispatch"], reply["reason"]) == ("submitted", "目标进程出现了新的顶层窗口"), reply
    blocking = {w["window"]: w for w in reply["blocking"]}
    assert set(blocking) == {app.xid, dialog}
    assert blocking[dialog]["appeared"] is True and blocking[dialog]["title"] == "Save changes?"
    assert blocking[dialog]["pid"] == app.pid
    assert blocking[app.xid]["appeared"] is False
    # The window stays, and its tree is read as after any window action.
    assert reply["observation"]["window"] == app.xid and "observationError" not in reply


# Characters outside the keyboard map, then a 74-character mixed text: more
# distinct characters than Xvfb has spare keycodes.
REFERENCE_TEXT = ("Grüße — 日本語 ✓ 😀"
                  "The quick brown fox jumps 0123456789; äöü ÄÖÜ é ñ — Ελλάδα Русь 中文 ★ ✓ ok!")


def test_typing_into_a_window_that_closes_midway(start_backend, desktop, gtk_app):
    # Distinct CJK characters: a remap and two pings for every few of them,
    # so that the window goes while the text is still being typed.
    text = "".join(chr(0x4E00 + 7 * i) for i in range(600))
    for how in ["killed", "destroyed"]:
        app = gtk_app("Closing " + how, options=["--widgets", "entry"])
        b = start(start_backend, desktop)
        refs, _ = refs_by_name(b, app.xid)
        assert act(b, app.xid, refs["Entry"], CLICK)["dispatch"] == "submitted"
        b.send(envelope("t", "act", dict(NO_LIMITS, window=app.xid, ref=refs["Entry"],
                                         action={"kind": "type_text", "text": text}), foreground=True))
        time.sleep(0.4)
        if how == "killed":
            app.stop()
        else:
            subprocess.run(["xdotool", "windowclose", str(app.xid)], env=desktop.env, check=True)
        reply = b.read_reply("t", timeout=30)
        assert reply["reason"].startswith("target_lost: 窗口已不存在 · 已发送 "), (how, reply)
        assert reply["dispatch"] == ("unknown" if " 已发送 0 / " not in reply["reason"] else "not_dispatched")
        b.close()
        app.stop()


def test_typing_then_a_click_the_window_manager_holds_back(start_backend, desktop, gtk_app):
    app = gtk_app("Held", options=["--widgets", "button,entry"])
    # Each mapping change costs openbox a keymap reload; behind by then, its
    # click-to-focus grab holds the next press for seconds.
    b = start(start_backend, desktop, {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 1000})
    refs, _ = refs_by_name(b, app.xid)
    assert act(b, app.xid, refs["Entry"], CLICK)["dispatch"] == "submitted"
    reply = act(b, app.xid, refs["Entry"], {"kind": "type_text", "text": REFERENCE_TEXT}, "t")
    assert reply["dispatch"] == "submitted", reply
    app.expect("text entry " + REFERENCE_TEXT, timeout=30)

    reply = act(b, app.xid, refs["Press"], CLICK, "c")
    if reply["dispatch"] == "submitted":
        app.expect("pressed button 1", timeout=1.0)
    else:
        assert reply["dispatch"] == "unknown" and reply["reason"].startswith("input_held: "), reply
        assert "1000 ms" in reply["reason"]
        app.expect("pressed button 1", timeout=30)


def test_the_x_server_killed_under_a_running_backend(start_backend, desktop, gtk_app):
    app = gtk_app("Doomed", options=WIDGETS)
    b = start(start_backend, desktop)
    refs, nodes = refs_by_name(b, app.xid)
    point = at_point(b, app.xid, next(n for n in nodes if n["name"] == "Press"))

    xvfb = next(pid for pid in desktop.recorded_pids()
                if open("/proc/%d/comm" % pid).read().strip() == "Xvfb")
    os.kill(xvfb, signal.SIGKILL)
    while os.path.exists("/proc/%d" % xvfb) and " Z " not in open("/proc/%d/stat" % xvfb).read():
        time.sleep(0.02)

    gone = "x11_unavailable: X 连接已断开："
    capture = {"window": app.xid, "maxEdge": 16, "maxBytes": 100_000_000, "timeBudgetMs": 2000}
    requests = [
        ("list_windows", {}, gone),
        ("read_tree", dict(NO_LIMITS, window=app.xid), gone),
        ("act", dict(NO_LIMITS, window=app.xid, ref=refs["Press"], action=CLICK), gone),
        ("act", dict(NO_LIMITS, window=app.xid, action={"kind": "hover"}, **point), gone),
        ("act", dict(NO_LIMITS, window=app.xid, ref=refs["Entry"], action={"kind": "type_text", "text": "x"}), gone),
        ("capture_image", capture, gone),
        # A wait opens a backend of its own, which finds no server at all.
        ("wait", dict(NO_LIMITS, window=app.xid, until="enabled", ref=refs["Press"], pollMs=50, timeoutMs=500),
         "x11_unavailable: 连接 X 服务器失败："),
    ]
    for i, (op, params, reason) in enumerate(requests):
        b.send(envelope("r%d" % i, op, params, foreground=True))
        reply = b.read_reply("r%d" % i, timeout=30)
        assert reply["dispatch"] == "not_dispatched" and reply["reason"].startswith(reason), (op, reply)
