"""An application that stalls is not a stopped one: a wait rides the stall
out, a read or an act sent once the stall has ended succeeds, and an
application that answers late after a stall is read again within a few
tries, while each try that finds it still silent answers within half a
second."""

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


def stall_during_a_read(b, app, frame, stall_ms, rid):
    """Stalls APP for STALL_MS and reads FRAME meanwhile: the read times out.
    Returns when the stall began."""
    app.send("stall %d" % stall_ms)
    app.expect("stalling")
    began = time.monotonic()
    reply = read_tree(b, frame, rid)
    assert reply["reason"].startswith("provider_timeout: "), reply
    return began


@pytest.mark.parametrize("until", ["appears", "enabled"])
def test_a_wait_sent_during_a_stall_rides_it_out(start_backend, desktop, fake_atspi_app, until):
    app = fake_atspi_app(STALLING)
    b = start(start_backend, desktop, hs(1000))
    frame = frame_id(b, "Stalling frame")
    go = refs_by_name(b, frame)[0]["Go"]

    began = stall_during_a_read(b, app, frame, 1500, "stalled")
    condition = {"nameContains": "GO"} if until == "appears" else {"ref": go}
    b.send(envelope("w", "wait", dict(NO_LIMITS, window=frame, until=until, pollMs=200, timeoutMs=10000,
                                      **condition)))
    reply = b.read_reply("w", timeout=15)
    took = time.monotonic() - began
    obs = reply.get("observation", {})
    assert obs.get("found") is True and "observationError" not in reply, reply
    assert [n["name"] for n in obs["nodes"]][-1] == "Go", obs
    # Found once the application answers again: a poll interval or a brief
    # try after the stall, not the wait's own end.
    assert 1.5 <= took < 3.0, took
    app.expect("stalled")


@pytest.mark.parametrize("request_kind", ["read", "act"])
def test_a_request_sent_as_a_stall_ends_succeeds(start_backend, desktop, fake_atspi_app, request_kind):
    app = fake_atspi_app(STALLING)
    b = start(start_backend, desktop, hs(1000))
    frame = frame_id(b, "Stalling frame")
    go = refs_by_name(b, frame)[0]["Go"]
    stall_during_a_read(b, app, frame, 1500, "stalled")
    app.expect("stalled")
    if request_kind == "read":
        assert complete(read_tree(b, frame, "after")), "read after the stall"
    else:
        reply = act(b, frame, go, {"kind": "invoke"}, rid="after")
        assert reply["dispatch"] == "submitted", reply


@pytest.mark.parametrize("timeout_ms", [1000, 3000])
def test_a_late_answering_application_is_read_again_within_three_tries(start_backend, desktop, fake_atspi_app,
                                                                     timeout_ms):
    app = fake_atspi_app(STALLING)
    b = start(start_backend, desktop, hs(timeout_ms))
    frame = frame_id(b, "Stalling frame")
    assert complete(read_tree(b, frame, "before"))
    # From now on it answers 0.3 to 0.6 s late; it first stalls a little
    # longer than a time-out.
    app.send("lag 300 600")
    app.expect("lag")
    stall_during_a_read(b, app, frame, timeout_ms + 200, "stalled")

    # Sent back to back right after the time-out: while it is silent each
    # try answers within half a second, and one of three reads it whole.
    tries = []
    for i in range(3):
        reply, took = timed(lambda: read_tree(b, frame, "try%d" % i))
        tries.append((complete(reply), round(took, 2), reply.get("reason")))
        if complete(reply):
            break
        assert took < 0.5 and reply["reason"].startswith("provider_timeout: "), tries
    assert tries[-1][0], tries
    # Late as it answers, it is served as any application.
    assert complete(read_tree(b, frame, "later")), "read after the tries"
