"""Host binding, admission and cancellation, end to end."""

import os
import time

from harness import envelope

HS = {"connectionTimeoutMs": 1500, "transactionTimeoutMs": 2500}


def req(rid, op, params=None, host="host", epoch=1, conn=1, **extra):
    msg = envelope(rid, op, {} if params is None else params, **extra)
    msg.update(hostId=host, hostEpoch=epoch, connectionEpoch=conn)
    return msg


def reason(b, msg):
    b.send(msg)
    return b.read_reply(msg["id"]).get("reason")


def test_binding_rules(start_backend):
    b = start_backend()
    b.read_line()
    # Nothing but a handshake before the first handshake.
    for op, params in [("list_windows", {}), ("cancel", {"target": "x"}), ("bind_connection", {})]:
        assert reason(b, req("n-" + op, op, params, conn=2)) == "no_handshake"

    b.send(req("h1", "handshake", HS, conn=3))
    ready = b.read_reply("h1")
    assert ready["dispatch"] == "not_dispatched" and "reason" not in ready
    obs = ready["observation"]
    assert list(obs) == ["kind", "backend", "hostId", "hostEpoch", "connectionTimeoutMs",
                         "transactionTimeoutMs", "access"]
    assert obs["kind"] == "ready" and obs["backend"] == "linux-atspi"
    assert (obs["hostId"], obs["hostEpoch"]) == ("host", 1)
    assert (obs["connectionTimeoutMs"], obs["transactionTimeoutMs"]) == (1500, 2500)

    assert reason(b, req("h2", "handshake", HS, host="other", conn=3)) == "already_bound"
    assert reason(b, req("h3", "handshake", HS, epoch=2, conn=3)) == "already_bound"
    assert reason(b, req("h4", "handshake", HS, conn=2)) == "connection_epoch_rollback"
    assert reason(b, req("l1", "list_windows", conn=2)) == "connection_epoch_mismatch"
    assert reason(b, req("l2", "list_windows", host="other", conn=3)) == "host_mismatch"

    assert reason(b, req("b1", "bind_connection", conn=3)) == "connection_epoch_rollback"
    b.send(req("b2", "bind_connection", conn=7))
    assert b.read_reply("b2")["observation"] == {"kind": "connection_bound", "connectionEpoch": 7}
    assert reason(b, req("l3", "list_windows", conn=3)) == "connection_epoch_mismatch"
    assert reason(b, req("l4", "list_windows", conn=7, deadline=1)) == "deadline_exceeded"


def test_cancellation(start_backend):
    b = start_backend()
    b.read_line()
    b.send(req("h", "handshake", HS))
    b.read_reply("h")
    b.send(req("c1", "cancel", {"target": "dup"}))
    assert b.read_reply("c1")["observation"] == {"kind": "cancel_registered", "target": "dup"}
    # Two queued requests share one id: the first dequeued consumes the mark.
    b.send(req("dup", "list_windows"))
    b.send(req("dup", "list_windows"))
    first = b.read_reply("dup")
    second = b.read_reply("dup")
    assert first["reason"] == "cancelled"
    assert second.get("reason") != "cancelled"

    # A handshake clears marks that never met their request.
    b.send(req("c2", "cancel", {"target": "later"}))
    b.read_reply("c2")
    b.send(req("h2", "handshake", HS))
    assert b.read_reply("h2")["observation"]["kind"] == "ready"
    assert reason(b, req("later", "list_windows")) != "cancelled"

    # A cancel of a request already answered is not kept: the id serves again.
    b.send(req("c3", "cancel", {"target": "later"}))
    b.read_reply("c3")
    assert reason(b, req("later", "list_windows")) != "cancelled"

    # Ids that never meet their request are kept up to a bound, the oldest
    # dropped first.
    for start in range(0, 4097, 200):  # in batches: neither pipe fills up
        batch = range(start, min(start + 200, 4097))
        for i in batch:
            b.send(req("n%d" % i, "cancel", {"target": "u%d" % i}))
        for i in batch:
            b.read_reply("n%d" % i)
    assert reason(b, req("u0", "list_windows")) != "cancelled"
    assert reason(b, req("u1", "list_windows")) == "cancelled"
    assert reason(b, req("u4096", "list_windows")) == "cancelled"


def test_without_x_server_the_backend_still_serves(start_backend):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    b = start_backend(env=env)
    b.read_line()
    b.send(req("h", "handshake", HS))
    assert b.read_reply("h")["observation"]["kind"] == "ready"
    line = b.read_stderr_line()
    assert line.startswith("x11=连接 X 服务器失败：") and "；抽象套接字：" in line
    assert line.endswith(" wayland=false")


def test_an_authority_file_that_never_ends(start_backend, desktop, tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    large = tmp_path / "large"
    large.write_bytes(b"\0" * (1024 * 1024 + 1))
    # A budget far above the bound below: a read that runs until the budget fails.
    capture = {"window": 1, "maxEdge": 16, "maxBytes": 1000, "timeBudgetMs": 10000}
    for authority in ["/dev/zero", "/dev/urandom", str(fifo), str(large)]:
        b = start_backend(env=dict(desktop.env, XAUTHORITY=authority))
        b.read_line()
        begin = time.monotonic()
        b.send(req("h", "handshake", HS))
        assert b.read_reply("h", timeout=30)["observation"]["kind"] == "ready"
        text = reason(b, req("c", "capture_image", capture))
        assert time.monotonic() - begin < 3.0, authority
        assert text.startswith("x11_unavailable: 连接 X 服务器失败：X 服务器拒绝连接："), text
        assert "读取授权文件 %s 失败：" % authority in text, text
        b.close()
