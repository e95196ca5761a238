"""A host that never reads standard error: its pipe fills, and the backend
goes on answering every request, while an application that does not answer
is skipped by every one of them."""

import fcntl
import os
import select
import signal
import time

from harness import envelope
from test_read_tree import NO_LIMITS

# How long the backend is driven: long enough for several marks and
# hundreds of requests that pass the stopped application (its pipe is full
# from the start, so a write that blocks shows at once).
DRIVEN_S = 50
HS = {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 1000}


def full_pipe():
    """A pipe whose buffer is already full: the first line written to it
    waits for a reader that never comes."""
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
    flags = fcntl.fcntl(w, fcntl.F_GETFL)
    fcntl.fcntl(w, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    filled = 0
    for chunk in (b"#" * 512, b"#"):
        try:
            while True:
                filled += os.write(w, chunk)
        except BlockingIOError:
            pass
    # The backend's descriptor shares this state: its writes must block.
    fcntl.fcntl(w, fcntl.F_SETFL, flags)
    return r, w, filled


def start_with_stderr(start_backend, desktop, w):
    b = start_backend(env=desktop.env, preexec_fn=lambda: os.dup2(w, 2))
    os.close(w)
    return b


def collect(b, pending, answered, timeout):
    """Reads replies until every id of PENDING is answered; counts each id's
    replies in ANSWERED."""
    deadline = time.monotonic() + timeout
    while pending:
        left = deadline - time.monotonic()
        assert left > 0, "unanswered after %.0f s: %s" % (timeout, sorted(pending))
        msg = b.read_json(left)
        if "dispatch" not in msg:
            continue  # a notification
        answered[msg["id"]] = answered.get(msg["id"], 0) + 1
        pending.discard(msg["id"])


def read_available(fd, quiet_s=1.0):
    """What FD delivers until it has been quiet for QUIET_S."""
    data = b""
    while select.select([fd], [], [], quiet_s)[0]:
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            break
        data += chunk
    return data


def test_a_host_that_never_reads_standard_error_gets_every_reply(start_backend, desktop, gtk_app):
    stopped = gtk_app("Stopped")
    beside = gtk_app("Beside", options=["--widgets", "button"])
    r, w, filled = full_pipe()
    try:
        b = start_with_stderr(start_backend, desktop, w)
        b.read_line()
        b.send(envelope("h", "handshake", HS))
        assert b.read_reply("h", timeout=20)["observation"]["kind"] == "ready"
        os.kill(stopped.pid, signal.SIGSTOP)
        answered, sent, marks = {}, [], 1
        began = time.monotonic()
        try:
            round_no = 0
            while time.monotonic() - began < DRIVEN_S:
                round_no += 1
                # Now and then it answers, which ends its mark, and stops again.
                if round_no % 15 == 0:
                    os.kill(stopped.pid, signal.SIGCONT)
                    time.sleep(0.3)
                    rid = "c%d" % round_no
                    b.send(envelope(rid, "read_tree", dict(NO_LIMITS, window=stopped.xid)))
                    collect(b, {rid}, answered, 30)
                    sent.append(rid)
                    os.kill(stopped.pid, signal.SIGSTOP)
                    marks += 1
                batch = {
                    "l": ("list_windows", {}),
                    "s": ("read_tree", dict(NO_LIMITS, window=stopped.xid)),
                    "b": ("read_tree", dict(NO_LIMITS, window=beside.xid)),
                    "ws": ("wait", dict(NO_LIMITS, window=stopped.xid, until="appears",
                                        nameContains="nothing like it", pollMs=0, timeoutMs=500)),
                    "wb": ("wait", dict(NO_LIMITS, window=beside.xid, until="appears",
                                        nameContains="Press", pollMs=20, timeoutMs=5000)),
                }
                pending = set()
                for key, (op, params) in batch.items():
                    rid = "%s%d" % (key, round_no)
                    b.send(envelope(rid, op, params))
                    pending.add(rid)
                    sent.append(rid)
                collect(b, pending, answered, 60)
        finally:
            os.kill(stopped.pid, signal.SIGCONT)
        # Exactly once each: nothing more comes.
        b.expect_silence(1.0)
        assert sorted(answered) == sorted(sent)
        assert all(n == 1 for n in answered.values()), {k: n for k, n in answered.items() if n != 1}

        # The host reads at last: the first lines in their order, whole;
        # the stopped application named once per mark, not per request.
        err = read_available(r)[filled:].decode()
        lines = err.splitlines()
        assert err.endswith("\n") and lines[0].startswith("x11="), lines[:3]
        assert lines[1].startswith("a11y bus="), lines[:3]
        skipped = [l for l in lines if l.startswith("跳过应用 ")]
        assert 1 <= len(skipped) <= marks, (len(skipped), marks, len(sent))
    finally:
        os.close(r)


def test_a_read_failure_ends_the_backend_while_standard_error_is_full(start_backend, desktop):
    r, w, _ = full_pipe()
    try:
        b = start_with_stderr(start_backend, desktop, w)
        b.read_line()
        b.send(envelope("h", "handshake", HS))
        assert b.read_reply("h", timeout=20)["observation"]["kind"] == "ready"
        # Its line cannot be written; the process ends all the same.
        b.send_raw(b'{"id":"\xff"}\n')
        assert b.wait(timeout=10) == 0
    finally:
        os.close(r)
