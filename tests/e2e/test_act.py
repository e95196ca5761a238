"""act end to end: every background kind against the GTK fixture, the
refusals and the answers of the scripted fake app, calls that do not return
in time, the limit of outstanding calls, and cancellation."""

import json
import time

from harness import envelope
from test_read_tree import NO_LIMITS, SHOWN, app_with, frame_id, read_tree

# A call time-out well above the launcher's own waits (about 1.8 s), so that
# a call that never returns is still pending when the launcher gives up.
LONG_CALLS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 30000}
SHORT_CALLS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 2000}

# Members of the calls that change something, as the fake logs them.
CHANGING_CALLS = {"DoAction", "SetTextContents", "Set", "SelectChild", "DeselectChild",
                  "ClearSelection", "IsChildSelected", "SetSelection", "AddSelection"}


def start(start_backend, desktop, hs=SHORT_CALLS):
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", hs))
    assert b.read_reply("h")["observation"]["kind"] == "ready"
    return b


def act(b, window, ref, action, rid="a", foreground=False, **params):
    """The reply to an act on REF; PARAMS replace the act's other parameters."""
    params = dict(NO_LIMITS, window=window, ref=ref, action=action, **params)
    b.send(envelope(rid, "act", params, foreground=foreground))
    return b.read_reply(rid, timeout=30)


def refs_by_name(b, window):
    nodes = read_tree(b, window)["observation"]["nodes"]
    return {n["name"]: n["ref"] for n in reversed(nodes)}, nodes  # the first of a name wins


def changing_calls(fake, run):
    """What RUN returns, and the changing calls the fake received meanwhile,
    each as "MEMBER ARGS"."""
    fake.send("set frame {}")
    fake.expect("set frame")
    first = len(fake.lines)
    result = run()
    fake.send("set frame {}")
    fake.expect("set frame")
    calls = []
    for line in fake.lines[first:-1]:
        parts = line.split(" ", 4)
        if parts[0] == "call" and parts[3] in CHANGING_CALLS:
            calls.append(parts[3] + " " + parts[4])
    return result, calls


def assert_dispatched_with_tree(reply, window):
    assert reply["dispatch"] in ("submitted", "unknown"), reply
    assert reply["observation"]["kind"] == "tree" and reply["observation"]["window"] == window
    assert "observationError" not in reply and "blocking" not in reply and "foreground" not in reply


def test_each_background_kind_reaches_gtk(start_backend, desktop, gtk_app):
    # GTK 3 marks no container multi-selectable: adding to and removing from a
    # selection are shown against the fake app.
    app = gtk_app("Act", options=["--layout", "all"])
    b = start(start_backend, desktop)
    ref, nodes = refs_by_name(b, app.xid)
    # The vertical scroll bar beside the list "Items".
    pane = next(n["parentRef"] for n in nodes if n["name"] == "Items")
    bar = next(n for n in nodes if n.get("parentRef") == pane and n["role"] == "scroll_bar"
               and "vertical" in n.get("scroll", {}))
    ref["list bar"] = bar["ref"]
    step = bar["range"]["smallChange"]
    cases = [
        ("Press", {"kind": "invoke"}, "clicked button"),
        ("Entry", {"kind": "set_value", "value": "hello"}, "text entry hello"),
        ("Volume", {"kind": "set_range_value", "value": 70}, "value scale 70"),
        ("Check", {"kind": "set_toggle", "state": "on"}, "toggled check on"),
        ("Toggle", {"kind": "set_toggle", "state": "on"}, "toggled toggle on"),
        ("Radio B", {"kind": "select"}, "toggled radio_b on"),
        ("More", {"kind": "expand"}, "expanded expander on"),
        ("More", {"kind": "collapse"}, "expanded expander off"),
        ("Item 2", {"kind": "select"}, "selected list Item 2"),
        ("list bar", {"kind": "scroll", "direction": "down", "step": "line"}, "scrolled list %g" % step),
        # "héllo 😀": UTF-16 units 4 to 8 are characters 4 to 7.
        ("Unicode", {"kind": "select_text", "start": 4, "length": 4}, "selection unicode 4 7"),
    ]
    for i, (name, action, line) in enumerate(cases):
        reply = act(b, app.xid, ref[name], action, rid="k%d" % i)
        assert reply["dispatch"] == "submitted" and "reason" not in reply, (name, reply)
        assert_dispatched_with_tree(reply, app.xid)
        assert app.expect(line) == line


def test_a_call_held_by_a_modal_dialog_is_judged_from_the_new_window(start_backend, desktop, gtk_app):
    app = gtk_app("Asking", options=["--widgets", "confirm,button"])
    b = start(start_backend, desktop, LONG_CALLS)
    ref, _ = refs_by_name(b, app.xid)
    began = time.monotonic()
    reply = act(b, app.xid, ref["Confirm"], {"kind": "set_value", "value": "yes"}, rid="ask")
    assert time.monotonic() - began < 10  # not the call's 30 s
    dialog = int(app.expect("dialog shown").split()[2], 16)
    # The application is still inside the call: its tree is not read.
    assert (reply["dispatch"], reply["reason"]) == ("submitted", "目标进程出现了新的顶层窗口")
    assert reply["observationError"] == "target_blocked" and "observation" not in reply
    blocking = {w["window"]: w for w in reply["blocking"]}
    assert set(blocking) == {app.xid, dialog}
    assert blocking[dialog] == {"window": dialog, "pid": app.pid, "title": "Confirm",
                                "className": blocking[dialog]["className"], "appeared": True}
    assert blocking[app.xid]["appeared"] is False and blocking[app.xid]["title"] == "Asking"

    app.send("dismiss")
    app.expect("dialog closed")
    reply = act(b, app.xid, ref["Press"], {"kind": "invoke"}, rid="after")
    assert reply["dispatch"] == "submitted"
    app.expect("clicked button")


def test_calls_that_never_return_hold_their_slots_until_they_do(start_backend, desktop, fake_atspi_app):
    stuck = fake_atspi_app(app_with([
        {"id": "stuck", "role": "push button", "name": "Stuck", "states": SHOWN, "actions": ["click"],
         "faults": {"DoAction": {"no_reply": True}}}]))
    free = fake_atspi_app(app_with([
        {"id": "ok", "role": "push button", "name": "OK", "states": SHOWN, "actions": ["click"]}],
        name="Free frame"))
    b = start(start_backend, desktop, LONG_CALLS)
    stuck_id, free_id = frame_id(b, "Tree frame"), frame_id(b, "Free frame")
    stuck_ref = refs_by_name(b, stuck_id)[0]["Stuck"]
    free_ref = refs_by_name(b, free_id)[0]["OK"]

    for i in range(8):
        began = time.monotonic()
        reply = act(b, stuck_id, stuck_ref, {"kind": "invoke"}, rid="p%d" % i)
        took = time.monotonic() - began
        # A frame without X11 windows: nothing to observe, an empty list.
        assert reply == {"id": "p%d" % i, "dispatch": "unknown", "reason": "call_pending",
                         "observationError": "target_blocked", "blocking": []}
        assert 1.7 < took < 8, took  # the launcher's 1.8 s, not the call's 30 s
    # Every slot is held by a call that has not returned: nothing is sent.
    reply, calls = changing_calls(free, lambda: act(b, free_id, free_ref, {"kind": "invoke"}, rid="p8"))
    assert reply == {"id": "p8", "dispatch": "not_dispatched", "reason": "action_calls_exhausted: 8"}
    assert calls == []

    # The stuck calls fail once their application leaves; their slots come back.
    stuck.send("quit")
    deadline = time.monotonic() + 30
    while True:
        reply = act(b, free_id, free_ref, {"kind": "invoke"}, rid="again")
        if reply["dispatch"] != "not_dispatched" or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert reply["dispatch"] == "submitted", reply
    assert_dispatched_with_tree(reply, free_id)


def test_answers_and_calls_of_the_fake(start_backend, desktop, fake_atspi_app):
    def item(node_id, **extra):
        node = {"id": node_id, "role": "list item", "name": node_id, "states": SHOWN + ["selectable"]}
        node.update(extra)
        return node

    def items(prefix):
        return [item(prefix + str(i)) for i in range(3)]

    def checkbox(node_id, states, then=()):
        return {"id": node_id, "role": "check box", "name": node_id, "states": SHOWN + states,
                "actions": [{"name": "toggle", "then": list(then)}]}

    fake = fake_atspi_app(app_with([
        {"id": "declines", "role": "push button", "name": "declines", "states": SHOWN,
         "actions": [{"name": "click", "result": False}]},
        # Later than the launcher's first wait, within the call time-out.
        {"id": "late", "role": "push button", "name": "late", "states": SHOWN, "actions": ["click"],
         "faults": {"DoAction": {"delay_ms": 600}}},
        {"id": "refuses", "role": "slider", "name": "refuses", "states": SHOWN,
         "value": {"current": 1, "min": 0, "max": 10},
         "faults": {"Set CurrentValue": {"error": "org.freedesktop.DBus.Error.InvalidArgs", "message": "no"}}},
        {"id": "one", "role": "list", "name": "one", "states": SHOWN, "selected": [1],
         "children": items("one")},
        {"id": "two", "role": "list", "name": "two", "states": SHOWN + ["multiselectable"],
         "selected": [0, 2], "children": items("two")},
        {"id": "stays", "role": "list", "name": "stays", "states": SHOWN, "selected": [0],
         "faults": {"ClearSelection": {"reply": ["b", False]}}, "children": items("stays")},
        {"id": "plain", "role": "entry", "name": "plain", "states": SHOWN + ["editable"],
         "text": "ab😀cd", "editable": True},
        {"id": "marked", "role": "entry", "name": "marked", "states": SHOWN + ["editable"],
         "text": "ab😀cd", "editable": True, "text_selection": [0, 1]},
        # A tri-state control going on, indeterminate, off; and one that never moves.
        checkbox("tristate", ["checked"], [{"states": SHOWN + ["indeterminate"]}, {"states": SHOWN}]),
        checkbox("stuck", []),
    ]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    ref, _ = refs_by_name(b, wid)
    cases = [
        ("declines", {"kind": "invoke"}, "unknown", "declined: 应用对 DoAction 返回 false", ["DoAction [0]"]),
        ("late", {"kind": "invoke"}, "submitted", None, ["DoAction [0]"]),
        ("refuses", {"kind": "set_range_value", "value": 5}, "unknown", "设置 CurrentValue失败：",
         ['Set ["org.a11y.atspi.Value", "CurrentValue", 5.0]']),
        # The only selected item already: no clearing.
        ("one1", {"kind": "select"}, "submitted", None, ["IsChildSelected [1]", "SelectChild [1]"]),
        ("two1", {"kind": "select"}, "submitted", None, ["ClearSelection []", "SelectChild [1]"]),
        ("stays1", {"kind": "select"}, "unknown", "declined: 应用对 ClearSelection 返回 false",
         ["IsChildSelected [1]", "ClearSelection []"]),
        ("two1", {"kind": "add_to_selection"}, "submitted", None, ["SelectChild [1]"]),
        ("two1", {"kind": "remove_from_selection"}, "submitted", None, ["DeselectChild [1]"]),
        # UTF-16 units 2 to 4 are the one character 2.
        ("plain", {"kind": "select_text", "start": 2, "length": 2}, "submitted", None, ["AddSelection [2, 3]"]),
        ("marked", {"kind": "select_text", "start": 4, "length": 2}, "submitted", None,
         ["SetSelection [0, 3, 5]"]),
        ("tristate", {"kind": "set_toggle", "state": "off"}, "submitted", None, ["DoAction [0]"] * 2),
        ("stuck", {"kind": "set_toggle", "state": "on"}, "unknown",
         "toggle_target_unreached: 切换 3 次后为 off，目标为 on", ["DoAction [0]"] * 3),
    ]
    for i, (name, action, dispatch, reason, expected_calls) in enumerate(cases):
        began = time.monotonic()
        reply, calls = changing_calls(fake, lambda: act(b, wid, ref[name], action, rid="f%d" % i))
        assert reply["dispatch"] == dispatch, (name, reply)
        assert reply.get("reason", "").startswith(reason or "") and (reason is None) == ("reason" not in reply)
        assert_dispatched_with_tree(reply, wid)
        assert calls == expected_calls, name
        if name == "late":  # taken while the launcher watched, not given up on
            assert time.monotonic() - began > 0.55


def test_refusals_send_nothing_and_read_nothing(start_backend, desktop, fake_atspi_app):
    button = {"role": "push button", "states": SHOWN, "actions": ["click"]}
    fake = fake_atspi_app(app_with([
        dict(button, id="button", name="button"),
        {"id": "check", "role": "check box", "name": "check", "states": SHOWN + ["checked"],
         "actions": ["toggle"]},
        {"id": "open", "role": "tree item", "name": "open", "states": SHOWN + ["expandable", "expanded"],
         "actions": ["expand or contract"]},
        {"id": "shut", "role": "tree item", "name": "shut", "states": SHOWN + ["expandable"],
         "actions": ["expand or contract"]},
        {"id": "slider", "role": "slider", "name": "slider", "states": SHOWN,
         "value": {"current": 5, "min": 0, "max": 100, "step": 1}},
        {"id": "progress", "role": 42, "name": "progress", "states": SHOWN, "value": {"current": 5}},
        {"id": "label", "role": "label", "name": "label", "states": SHOWN, "text": "abc"},
        {"id": "locked", "role": "entry", "name": "locked", "states": SHOWN + ["editable", "read_only"],
         "text": "x", "editable": True},
        {"id": "emoji", "role": "entry", "name": "emoji", "states": SHOWN + ["editable"],
         "text": "a😀", "editable": True},
        {"id": "bar", "role": "scroll bar", "name": "bar", "states": SHOWN + ["vertical"],
         "value": {"current": 10, "min": 0, "max": 10, "step": 1}},
        {"id": "flat", "role": "scroll bar", "name": "flat", "states": SHOWN + ["vertical"],
         "value": {"current": 0, "min": 0, "max": 10, "step": 0}},
        {"id": "single", "role": "list", "name": "single", "states": SHOWN, "selected": [],
         "children": [{"id": "only", "role": "list item", "name": "only", "states": SHOWN + ["selectable"]}]},
        {"id": "loose", "role": "list item", "name": "loose", "states": SHOWN + ["selectable"]},
    ]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    ref, _ = refs_by_name(b, wid)
    at = ref["button"].index("@")
    stale = ref["button"][:at + 1] + "0" * 16 + ref["button"][at + 17:]  # another check string
    line_down = {"kind": "scroll", "direction": "down", "step": "line"}
    cases = [
        ("check", {"kind": "invoke"}, "pattern_missing: 该控件没有默认动作"),
        ("button", {"kind": "set_toggle", "state": "on"}, "pattern_missing: 该控件没有切换动作"),
        ("check", {"kind": "set_toggle", "state": "on"}, "already_in_state: 该控件已处于 on"),
        ("open", {"kind": "expand"}, "already_in_state: expanded"),
        ("shut", {"kind": "collapse"}, "already_in_state: collapsed"),
        ("button", {"kind": "expand"}, "pattern_missing: 该控件没有展开动作"),
        ("slider", {"kind": "set_range_value", "value": 150}, "out_of_range: 150，允许范围为 0 到 100"),
        ("slider", {"kind": "set_range_value", "value": -0.5}, "out_of_range: -0.5，允许范围为 0 到 100"),
        ("progress", {"kind": "set_range_value", "value": 1}, "read_only"),
        ("button", {"kind": "set_range_value", "value": 1}, "pattern_missing: Value"),
        ("label", {"kind": "set_value", "value": "x"},
         "pattern_missing: 该控件未实现 EditableText，无法在后台设置文本"),
        ("locked", {"kind": "set_value", "value": "x"}, "read_only"),
        ("bar", line_down, "not_scrollable: 已滚动到尽头"),
        ("bar", {"kind": "scroll", "direction": "left", "step": "line"}, "not_scrollable: 该方向无法滚动"),
        ("bar", {"kind": "scroll", "direction": "up", "step": "page"},
         "page_step_unavailable: AT-SPI 的滚动条不提供页步长 · 改用 step=line 或 set_range_value"),
        ("flat", line_down, "line_step_unavailable: 该滚动条未提供步长 · 改用 set_range_value"),
        ("slider", line_down, "pattern_missing: 滚动条的 Value"),
        ("only", {"kind": "add_to_selection"}, "single_selection_only: 该容器一次只能选择一项 · 改用 select"),
        ("loose", {"kind": "remove_from_selection"}, "pattern_missing: 父对象没有可用的 Selection"),
        ("loose", {"kind": "select"}, "pattern_missing: 父对象没有可用的 Selection"),
        ("emoji", {"kind": "select_text", "start": 0, "length": 2},
         "out_of_range: 起点 0 长度 2 不在字符边界上，或超出文本的 3 个码元"),
        ("emoji", {"kind": "select_text", "start": 3, "length": 1},
         "out_of_range: 起点 3 长度 1 不在字符边界上，或超出文本的 3 个码元"),
        ("label", {"kind": "select_text", "start": 0, "length": 1}, "selection_unsupported: 该控件不支持选区"),
        ("button", {"kind": "scroll_into_view"},
         "unsupported: scroll_into_view 在 Linux 上不提供，GTK 3 与 Qt 均未实现 Component.ScrollTo"),
        ("button", {"kind": "realize_item", "name": "x"},
         "unsupported: realize_item 在 Linux 上不提供，AT-SPI 没有对应接口"),
        (stale, {"kind": "invoke"}, "ref_stale: "),
        # A frame without an X11 window cannot take synthesized input.
        ("button", {"kind": "click", "button": "left", "count": 1}, "window_unassociated: "),
    ]
    for i, (name, action, reason) in enumerate(cases):
        node_ref = ref.get(name, name)
        reply, calls = changing_calls(fake, lambda: act(b, wid, node_ref, action, rid="r%d" % i,
                                                        foreground=True))
        rid = "r%d" % i
        assert reply == {"id": rid, "dispatch": "not_dispatched", "reason": reply["reason"]}, (name, reply)
        assert reply["reason"].startswith(reason) and (reason.endswith(": ") or reply["reason"] == reason), \
            (name, reply["reason"])
        assert calls == [], name


def test_cancel_before_and_while_an_act_runs(start_backend, desktop, fake_atspi_app):
    fake = fake_atspi_app(app_with([
        {"id": "late", "role": "push button", "name": "late", "states": SHOWN, "actions": ["click"],
         "faults": {"DoAction": {"delay_ms": 600}}}]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    late = refs_by_name(b, wid)[0]["late"]
    invoke = {"kind": "invoke"}

    b.send(envelope("x", "cancel", {"target": "c1"}))
    assert b.read_reply("x")["observation"] == {"kind": "cancel_registered", "target": "c1"}
    reply, calls = changing_calls(fake, lambda: act(b, wid, late, invoke, rid="c1"))
    assert reply == {"id": "c1", "dispatch": "not_dispatched", "reason": "cancelled"} and calls == []

    # A cancel that comes while the call runs does not stop it, and is used up
    # when the act ends: the next request with that id runs.
    params = dict(NO_LIMITS, window=wid, ref=late, action=invoke)
    b.send(envelope("c2", "act", params))
    fake.expect("call /org/a11y/atspi/accessible/late org.a11y.atspi.Action DoAction")
    b.send(envelope("x2", "cancel", {"target": "c2"}))
    replies = {}
    while len(replies) < 2:
        msg = b.read_json(timeout=30)
        if "dispatch" in msg:
            replies[msg["id"]] = msg
    assert replies["x2"]["observation"]["kind"] == "cancel_registered"
    assert replies["c2"]["dispatch"] == "submitted"
    assert act(b, wid, late, invoke, rid="c2")["dispatch"] == "submitted"


def test_reply_shapes_on_the_wire(start_backend, desktop, fake_atspi_app):
    fake_atspi_app(app_with([
        {"id": "ok", "role": "push button", "name": "OK", "states": SHOWN, "actions": ["click"]}]))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    ok = refs_by_name(b, wid)[0]["OK"]
    b.send(envelope("s", "act", dict(NO_LIMITS, window=wid, ref=ok, action={"kind": "invoke"})))
    line = b.read_line(timeout=30).decode()
    # Keys in their fixed order; a tree read with the act's limits and root.
    assert line.startswith('{"id":"s","dispatch":"submitted","observation":{"kind":"tree","window":%d,' % wid)
    assert json.loads(line)["observation"]["nodeCount"] == 2
    reply = act(b, wid, ok, {"kind": "invoke"}, rid="s2", root=ok, maxNodes=1)
    assert reply["observation"]["scope"] == ok and reply["observation"]["nodeCount"] == 1
