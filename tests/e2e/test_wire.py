"""The request loop and the wire lines, end to end over pipes."""

import json

from harness import envelope

INPUT_LINE = b'{"input":{"buttons":[],"keys":[]}}'


def bad_json(rid=""):
    return {"id": rid, "dispatch": "not_dispatched"}


def test_first_line_blank_lines_and_line_endings(start_backend):
    b = start_backend()
    assert b.read_line() == INPUT_LINE
    # Blank lines, a lone carriage return and white space get no reply.
    b.send_raw(b"\n   \n\r\n\t \r\n")
    b.expect_silence()
    # CRLF is a line ending; a request split across writes is one line.
    b.send_raw(b'{"id":"a","hostId":"h"}\r\n')
    assert b.read_json() == {"id": "a", "dispatch": "not_dispatched",
                             "reason": "bad_request: missing field `hostEpoch`"}
    b.send_raw(b'{"id":"b",')
    b.send_raw(b'"hostId":"h"}\n')
    assert b.read_json()["id"] == "b"
    # The last line may lack its line feed; end of input then ends the process.
    b.send_raw(b'{"id":"c"} }')
    b.close_stdin()
    reply = b.read_json()
    assert reply["id"] == "" and reply["reason"].startswith("bad_json: ")
    assert b.wait() == 0
    assert b.rest_of_stdout() == b""
    # Only the worker's one-time X11 line, if it got that far.
    assert all(l.startswith("x11=") for l in b.rest_of_stderr().splitlines())


def test_invalid_utf8_ends_the_process(start_backend):
    b = start_backend()
    assert b.read_line() == INPUT_LINE
    b.send_raw(b'{"id":"ok"}\n{"id":"\xff"}\n{"id":"never"}\n')
    assert b.read_json()["id"] == "ok"
    assert b.wait() == 0
    assert b.rest_of_stdout() == b""
    err = [l for l in b.rest_of_stderr().splitlines(True) if not l.startswith("x11=")]
    assert len(err) == 1 and err[0].startswith("读取 stdin 失败：") and err[0].endswith("\n")


def test_queued_requests_answered_under_their_id(start_backend):
    b = start_backend()
    b.read_line()
    ids = ["q%d" % i for i in range(20)]
    for rid in ids:
        b.send(envelope(rid, "list_windows", {}))
    got = [b.read_json() for _ in ids]
    assert [g["id"] for g in got] == ids
    assert all(g["dispatch"] == "not_dispatched" for g in got)


def test_closed_standard_streams(start_backend):
    # A standard input that is not open is an empty one.
    b = start_backend(stdin_closed=True)
    assert b.read_line() == INPUT_LINE
    assert b.wait() == 0
    # A standard output that is not open counts as written, silently.
    b = start_backend(stdout_closed=True)
    b.send_raw(b"{}\n{}\n")
    b.close_stdin()
    assert b.wait() == 0
    assert "写入 stdout 失败" not in b.rest_of_stderr()


def test_broken_stdout_pipe_reports_each_line_and_keeps_serving(start_backend):
    b = start_backend()
    assert b.read_line() == INPUT_LINE
    b.close_stdout_reader()
    for i in range(3):
        b.send_raw(b"not json\n")
    b.send_raw(json.dumps(envelope("w", "list_windows", {})).encode() + b"\n")
    # Three refusals on the main thread and one reply from the worker fail.
    lines = []
    while len(lines) < 4:
        line = b.read_stderr_line()
        if not line.startswith("x11="):
            lines.append(line)
    assert all(l.startswith("写入 stdout 失败：") for l in lines), lines
    b.close_stdin()
    assert b.wait() == 0
