"""An application that stalls is not a stopped one: a wait rides the stall
out, a read or an act sent once the stall has ended succeeds, and an
application that answers late after a stall is read again within a few
tries, while each try that finds it still silent answers within half a
second."""

import json
import time

import pytest

from harness import envelope
from test_act import act, refs_by_name, start
from test_read_tree import NO_LIMITS, SHOWN, app_with, frame_id, read_tree

# A frame of the fake application with one button; the fake prints nothing
# per call, so that a long run never fills its pipe.
STALLING = dict(app_with([{"id": "go", "role": "push button", "name": "Go", "states": SHOWN,
                           "actions": ["click"]}], name="Stalling frame"), quiet=True)


def hs(timeout_ms):
    return {"connectionTimeoutMs": 2000, "transactionTimeoutMs": timeout_ms}


def timed(run):
    began = time.monotonic()
    result = run()
    return result, time.monotonic() - began


def complete(reply):
    return "observation" in reply and reply["observation"]["completeness"]["complete"]


def stalling_gtk_window(gtk_app, b):
    """A GTK window, read once, and how to stall its application."""
    app = gtk_app("Stalling")
    assert complete(read_tree(b, app.xid, "first"))

    def stall(ms):
        app.send("block %d" % ms)
        app.expect("blocking")
    return app, app.xid, stall, lambda: app.expect("unblocked")


def stalling_fake_frame(fake_atspi_app, b):
    """The fake application's frame, read once, and how to stall it."""
    app = fake_atspi_app(STALLING)
    frame = frame_id(b, "Stalling frame")
    assert complete(read_tree(b, frame, "first"))

    def stall(ms):
        app.send("stall %d" % ms)
        app.expect("stalling")
    return app, frame, stall, lambda: app.expect("stalled")


def stalling_target(toolkit, b, gtk_app, fake_atspi_app):
    """A GTK window or a fake frame that can stall, and the name of its
    control: (target, stall, stall_over, name)."""
    if toolkit == "gtk":
        _, target, stall, stall_over = stalling_gtk_window(gtk_app, b)
        return target, stall, stall_over, "Press"
    _, target, stall, stall_over = stalling_fake_frame(fake_atspi_app, b)
    return target, stall, stall_over, "Go"


@pytest.mark.parametrize("toolkit,until", [("fake", "appears"), ("fake", "enabled"), ("gtk", "appears")])
def test_a_wait_sent_during_a_stall_rides_it_out(start_backend, desktop, fake_atspi_app, gtk_app, toolkit, until):
    b = start(start_backend, desktop, hs(1000))
    target, stall, stall_over, name = stalling_target(toolkit, b, gtk_app, fake_atspi_app)
    ref = next(n["ref"] for n in read_tree(b, target, "refs")["observation"]["nodes"] if n["name"] == name)

    stall(2500)
    began = time.monotonic()
    reply = read_tree(b, target, "stalled")
    assert reply["reason"].startswith("provider_timeout: "), reply
    condition = {"nameContains": name.upper()} if until == "appears" else {"ref": ref}
    b.send(envelope("w", "wait", dict(NO_LIMITS, window=target, until=until, pollMs=200, timeoutMs=20000,
                                      **condition)))
    reply = b.read_reply("w", timeout=30)
    took = time.monotonic() - began
    obs = reply.get("observation", {})
    assert obs.get("found") is True and "observationError" not in reply, reply
    assert name in [n["name"] for n in obs["nodes"]], obs
    # Found once the application answers again (a poll interval or a brief
    # try after the stall), well before the wait's own end at 20 s.
    assert 2.0 <= took < 10.0, took
    stall_over()


@pytest.mark.parametrize("toolkit", ["fake", "gtk"])
def test_a_read_and_an_act_sent_as_a_stall_ends_succeed(start_backend, desktop, fake_atspi_app, gtk_app, toolkit):
    b = start(start_backend, desktop, hs(1000))
    target, stall, stall_over, name = stalling_target(toolkit, b, gtk_app, fake_atspi_app)
    ref = refs_by_name(b, target)[0][name]
    for kind in ("read", "act"):
        stall(2500)
        assert read_tree(b, target, "stalled " + kind)["reason"].startswith("provider_timeout: ")
        stall_over()
        if kind == "read":
            assert complete(read_tree(b, target, "after")), "read after the stall"
        else:
            reply = act(b, target, ref, {"kind": "invoke"}, rid="after")
            assert reply["dispatch"] == "submitted", reply


@pytest.mark.parametrize("timeout_ms", [1000, 3000])
def test_a_late_answering_application_is_read_again_within_three_tries(start_backend, desktop, fake_atspi_app,
                                                                     timeout_ms):
    b = start(start_backend, desktop, hs(timeout_ms))
    app, frame, stall, _ = stalling_fake_frame(fake_atspi_app, b)
    # From now on it answers 0.3 to 0.6 s late; it first stalls a little
    # longer than a time-out, from the read's first call on.
    app.send("lag 300 600")
    app.expect("lag")
    app.send("set frame " + json.dumps({"faults": {"*": {"busy_ms": timeout_ms + 200, "times": 1}}}))
    app.expect("set frame")
    assert read_tree(b, frame, "stalled")["reason"].startswith("provider_timeout: ")

    # Sent back to back right after the time-out: while it is silent each
    # try answers within half a second, and one of three reads it whole.
    tries = []
    for i in range(3):
        reply, took = timed(lambda: read_tree(b, frame, "try%d" % i, timeout_s=60))
        tries.append((complete(reply), round(took, 2), reply.get("reason")))
        if complete(reply):
            break
        assert took < 0.5 and reply["reason"].startswith("provider_timeout: "), tries
    assert tries[-1][0], tries
    # Late as it answers, it is served as any application.
    assert complete(read_tree(b, frame, "later", timeout_s=60)), "read after the tries"


def test_while_one_application_stalls_the_others_and_the_window_list_are_not_slowed(start_backend, desktop,
                                                                                    fake_atspi_app):
    b = start(start_backend, desktop, hs(3000))
    _, stalling, stall, stall_over = stalling_fake_frame(fake_atspi_app, b)
    fake_atspi_app(app_with([{"id": "ok", "role": "push button", "name": "OK", "states": SHOWN}],
                            name="Beside frame"))
    beside = frame_id(b, "Beside frame")
    stall(8000)
    assert read_tree(b, stalling, "stalled")["reason"].startswith("provider_timeout: ")
    # While it may still be only stalled, a request to it waits briefly for
    # it (at least 0.3 s here); ten requests that do not need it take less
    # than seven such waits in all.
    _, took = timed(lambda: [complete(read_tree(b, beside, "beside%d" % i)) or pytest.fail("beside") for i in range(10)])
    assert took < 2.0, took
    _, took = timed(lambda: [frame_id(b, "Beside frame") for _ in range(10)])
    assert took < 2.0, took
    stall_over()
