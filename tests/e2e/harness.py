"""Drives the built backend over pipes: write request lines, read reply lines
with a time-out, and check standard error and the exit status."""

import json
import os
import select
import signal
import subprocess
import time

# How long a reply, a line or an exit is waited for when the test gives no
# time: a backend that hangs still fails, and a loaded machine several times
# slower than a quiet one does not.
READY_WAIT = 30.0

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def binary_path():
    return os.environ.get("LINUX_ATSPI_BIN") or os.path.join(ROOT, "build", "linux-atspi")


class _LineBuffer:
    """Splits what a pipe delivers into lines, reading only when asked."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = b""
        self.eof = False

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            if self.eof:
                return None
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no line within %.1f s; partial: %r" % (timeout, self.buf))
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.fd, 1 << 20)
            if not chunk:
                self.eof = True
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return line

    def read_all(self, timeout):
        """Everything until end of file."""
        deadline = time.monotonic() + timeout
        while not self.eof:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("stream still open after %.1f s" % timeout)
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 1 << 20)
                if not chunk:
                    self.eof = True
                self.buf += chunk
        data, self.buf = self.buf, b""
        return data


class Backend:
    """One backend process. Always `close()` it (the fixture does), which ends
    it by pid if it is still running."""

    def __init__(self, env=None, stdin_closed=False, stdout_closed=False, preexec_fn=None):
        def prepare():
            if stdin_closed:
                os.close(0)
            if stdout_closed:
                os.close(1)
            if preexec_fn:
                preexec_fn()

        self.proc = subprocess.Popen(
            [binary_path()],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env if env is not None else dict(os.environ),
            preexec_fn=prepare if (stdin_closed or stdout_closed or preexec_fn) else None,
        )
        self.pid = self.proc.pid
        self._out = _LineBuffer(self.proc.stdout.fileno())
        self._err = _LineBuffer(self.proc.stderr.fileno())

    # -- writing
    def send_raw(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, obj):
        self.send_raw(json.dumps(obj, ensure_ascii=False) + "\n")

    def close_stdin(self):
        self.proc.stdin.close()

    def close_stdout_reader(self):
        self.proc.stdout.close()

    # -- reading
    def read_line(self, timeout=READY_WAIT):
        """The next standard-output line as bytes, or None at end of file."""
        return self._out.read_line(timeout)

    def read_json(self, timeout=READY_WAIT):
        line = self.read_line(timeout)
        assert line is not None, "standard output ended"
        return json.loads(line)

    def read_reply(self, request_id, timeout=READY_WAIT):
        """The next line that is a reply with this id; notifications are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            msg = self.read_json(max(0.01, deadline - time.monotonic()))
            if msg.get("id") == request_id and "dispatch" in msg:
                return msg

    def read_replies(self, request_ids, timeout=READY_WAIT):
        """The replies to several requests in flight at once, by id, in
        whatever order they come: a wait may answer before an act sent after
        it."""
        deadline = time.monotonic() + timeout
        replies = {}
        while len(replies) < len(request_ids):
            msg = self.read_json(max(0.01, deadline - time.monotonic()))
            if msg.get("id") in request_ids and "dispatch" in msg:
                replies[msg["id"]] = msg
        return replies

    def expect_silence(self, seconds=0.3):
        """Nothing arrives on standard output for a while."""
        try:
            line = self.read_line(seconds)
        except TimeoutError:
            return
        raise AssertionError("unexpected line: %r" % line)

    def read_stderr_line(self, timeout=READY_WAIT):
        line = self._err.read_line(timeout)
        return None if line is None else line.decode()

    def rest_of_stdout(self, timeout=READY_WAIT):
        return self._out.read_all(timeout)

    def rest_of_stderr(self, timeout=READY_WAIT):
        return self._err.read_all(timeout).decode()

    def wait(self, timeout=READY_WAIT):
        return self.proc.wait(timeout)

    def close(self):
        if self.proc.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait(10)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                if stream and not stream.closed:
                    stream.close()
            except BrokenPipeError:
                pass


def envelope(request_id, op, params, **extra):
    msg = {"id": request_id, "hostId": "host", "hostEpoch": 1, "connectionEpoch": 1,
           "op": op, "params": params}
    msg.update(extra)
    return msg
