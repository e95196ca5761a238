"""An application that does not answer its accessibility calls (inside a
modal dialog that one of our calls opened, or stopped) costs one time-out
once: the window list, other windows and the application itself answer
within half a second after that, until it answers again, and waits read it
where it still answers."""

import os
import signal
import time

from harness import envelope
from test_act import act, refs_by_name, start
from test_list_windows import FAKE_FRAME, list_windows
from test_read_tree import NO_LIMITS, read_tree
from test_registry import probe

TIMED_OUT = "provider_timeout: 读取子节点失败：Method call timed out"


def bus_name_of(desktop, pid):
    frames, _ = probe(desktop.env, "frames")
    return next(f["bus"] for f in frames if f["pid"] == pid)


def stderr_lines(b):
    """The standard-error lines written so far."""
    lines = []
    while True:
        try:
            line = b.read_stderr_line(0.05)
        except TimeoutError:
            return lines
        if line is None:
            return lines
        lines.append(line.rstrip("\n"))


def timed(run):
    began = time.monotonic()
    result = run()
    return result, time.monotonic() - began


def skipped_lines(b):
    """The lines naming a skipped application written so far."""
    return [l for l in stderr_lines(b) if l.startswith("跳过应用 ")]


def assert_listed_quickly(b, expected, rid):
    """A window list of at most 0.9 s (a brief try, and room for a loaded
    machine; a time-out is 2 s or more) holding EXPECTED."""
    windows, took = timed(lambda: list_windows(b, rid))
    assert took < 0.9, (rid, took)
    assert expected <= {w["window"] for w in windows}, (rid, windows)
    return windows


def test_an_application_inside_a_modal_dialog_holds_up_nothing_else(start_backend, desktop, gtk_app,
                                                                    fake_atspi_app):
    asking = gtk_app("Asking", options=["--widgets", "confirm,button"])
    beside = gtk_app("Beside")
    fake_atspi_app(FAKE_FRAME)
    held_bus = bus_name_of(desktop, asking.pid)
    b = start(start_backend, desktop, {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 3000})
    # Read once before, so that the timed read below is one walk, without
    # the settling of a first read.
    assert read_tree(b, beside.xid, "beside first")["observation"]["completeness"]["complete"]
    ref, _ = refs_by_name(b, asking.xid)
    frame = next(w["window"] for w in list_windows(b, "l0") if w["title"] == "Only accessible")

    reply, took = timed(lambda: act(b, asking.xid, ref["Confirm"], {"kind": "set_value", "value": "yes"}))
    assert took < 4, took
    assert (reply["dispatch"], reply["reason"]) == ("submitted", "目标进程出现了新的顶层窗口")
    dialog = int(asking.expect("dialog shown").split()[2], 16)

    # The window list: every X11 window, the dialog too, and the frame of
    # another application; the held application is skipped, and named once
    # while it does not answer.
    for i in range(6):
        assert_listed_quickly(b, {asking.xid, dialog, beside.xid, frame}, "l%d" % (i + 1))
    assert skipped_lines(b) == ["跳过应用 %s：%s" % (held_bus, TIMED_OUT)]
    # Another application's window reads whole.
    reply, took = timed(lambda: read_tree(b, beside.xid, "beside"))
    assert took < 0.9 and reply["observation"]["completeness"]["complete"], (took, reply)

    # Waits aimed at the held window read it over their own connections,
    # which GTK still serves: the dialog's window, and a control that is there.
    for rid, condition in (("w", {"until": "window", "name": "confirm"}),
                           ("p", {"until": "appears", "nameContains": "press"})):
        params = dict(NO_LIMITS, window=asking.xid, pollMs=20, timeoutMs=5000, **condition)
        b.send(envelope(rid, "wait", params))
        reply, took = timed(lambda: b.read_reply(rid, timeout=30))
        assert took < 2, took  # not a time-out (3 s), nor the wait's end
        obs = reply["observation"]
        assert obs["found"] is True and "observationError" not in reply, reply
        assert "Press" in [n["name"] for n in obs["nodes"]], obs

    # The held application itself: the time-out's text, at once.
    for rid in ("r1", "r2"):
        reply, took = timed(lambda: read_tree(b, asking.xid, rid))
        assert took < 0.9 and reply["reason"] == TIMED_OUT, (took, reply)
    reply, took = timed(lambda: act(b, asking.xid, ref["Press"], {"kind": "invoke"}, rid="press"))
    assert took < 0.9 and reply == {"id": "press", "dispatch": "not_dispatched", "reason": TIMED_OUT}, (took, reply)

    # Its late answer to the call that opened the dialog ends all that.
    asking.send("dismiss")
    asking.expect("dialog closed")
    time.sleep(0.5)
    assert read_tree(b, asking.xid, "again")["observation"]["completeness"]["complete"]
    reply = act(b, asking.xid, ref["Press"], {"kind": "invoke"}, rid="press again")
    assert reply["dispatch"] == "submitted", reply
    asking.expect("clicked button")
    assert [w for w in list_windows(b, "l7") if w["window"] == asking.xid]
    assert not skipped_lines(b)


def test_a_stopped_application_costs_one_time_out_once(start_backend, desktop, gtk_app):
    stopped = gtk_app("Stopped")
    beside = gtk_app("Beside")
    held_bus = bus_name_of(desktop, stopped.pid)
    b = start(start_backend, desktop, {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 2000})
    assert read_tree(b, stopped.xid, "before")["observation"]["completeness"]["complete"]
    assert read_tree(b, beside.xid, "beside first")["observation"]["completeness"]["complete"]
    os.kill(stopped.pid, signal.SIGSTOP)
    try:
        # Nothing is known against it yet: the first list waits its time-out.
        windows, took = timed(lambda: list_windows(b, "l0"))
        assert 2.0 <= took < 3.5, took  # one time-out, not two
        for i in range(5):
            assert_listed_quickly(b, {stopped.xid, beside.xid}, "l%d" % (i + 1))
        # Skipped by every list, named once.
        assert skipped_lines(b) == ["跳过应用 %s：%s" % (held_bus, TIMED_OUT)]
        reply, took = timed(lambda: read_tree(b, beside.xid, "beside"))
        assert took < 0.9 and reply["observation"]["completeness"]["complete"], (took, reply)
        reply, took = timed(lambda: read_tree(b, stopped.xid, "held"))
        assert took < 0.9 and reply["reason"] == TIMED_OUT, (took, reply)
    finally:
        os.kill(stopped.pid, signal.SIGCONT)
    # Its answers, late as they are, show that it serves again.
    time.sleep(0.5)
    assert read_tree(b, stopped.xid, "after")["observation"]["completeness"]["complete"]
    # That ended its mark: stopped again, it is named again, once.
    skipped_lines(b)
    os.kill(stopped.pid, signal.SIGSTOP)
    try:
        for i in range(3):
            list_windows(b, "again l%d" % i)
        assert skipped_lines(b) == ["跳过应用 %s：%s" % (held_bus, TIMED_OUT)]
    finally:
        os.kill(stopped.pid, signal.SIGCONT)
