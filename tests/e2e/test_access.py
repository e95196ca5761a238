"""The authorization state: the handshake's "ready" access, the watcher, and
the "access" notification when the accessibility bus comes up."""

import os
import signal
import subprocess
import tempfile

import pytest

from desktop import REPO, end_process
from harness import envelope

HS = {"connectionTimeoutMs": 1000, "transactionTimeoutMs": 1000}


@pytest.fixture
def bare_session_bus():
    """A session bus without service activation, so nothing provides
    org.a11y.Bus until the test starts it. Yields (address, env)."""
    runtime = tempfile.mkdtemp(prefix="access-test-")
    conf = REPO / "tests" / "fixtures" / "private-bus.conf"
    daemon = subprocess.Popen(
        ["dbus-daemon", "--config-file=%s" % conf, "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        address = daemon.stdout.readline().decode().strip()
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env.update(DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=runtime)
        yield address, env
    finally:
        end_process(daemon)
        subprocess.run(["rm", "-rf", runtime])


def test_missing_bus_reported_once_then_cleared(start_backend, bare_session_bus):
    _, env = bare_session_bus
    b = start_backend(env=env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    ready = b.read_reply("h", timeout=30)
    assert ready["observation"]["access"] == {"authorized": False, "missing": ["accessibility_bus"]}
    lines = [b.read_stderr_line() for _ in range(2)]
    auth = [l for l in lines if l.startswith("授权 ")]
    assert len(auth) == 1 and auth[0].startswith("授权 authorized=false missing=[AccessibilityBus]：")

    # The bus comes up: the watcher's next probe reports the change once.
    launcher = subprocess.Popen(
        ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        assert b.read_json(timeout=30) == {"access": {"authorized": True, "missing": []}}
        assert b.read_stderr_line(timeout=30) == "授权 authorized=true missing=[]"
        b.expect_silence(1.5)
    finally:
        # The launcher's own bus daemon runs in its process group.
        try:
            os.killpg(launcher.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        end_process(launcher)


def test_ready_in_a_real_session(start_backend, desktop):
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    ready = b.read_reply("h", timeout=30)
    assert ready["observation"]["access"] == {"authorized": True, "missing": []}
    assert b.read_stderr_line() == "x11=ok wayland=false"


def test_running_out_of_descriptors_is_no_permission_change(start_backend, desktop):
    # 256 descriptors, 150 concurrent waits of 3 each: many waits cannot
    # connect. Their failures name the accessibility bus, and the probes they
    # trigger fail the same way; none of that is a permission change.
    import resource

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    b = start_backend(env=desktop.env, preexec_fn=low_limit)
    b.read_line()
    b.send(envelope("h", "handshake", HS))
    assert b.read_reply("h", timeout=30)["observation"]["access"]["authorized"] is True
    waits = 150
    for i in range(waits):
        b.send(envelope("w%d" % i, "wait", {"window": -1, "until": "window", "pollMs": 100, "timeoutMs": 1500,
                                            "maxNodes": 10, "maxDepth": 10, "timeBudgetMs": 1000}))
    reasons = []
    while len(reasons) < waits:
        msg = b.read_json(timeout=30)
        assert "access" not in msg, msg
        if "dispatch" in msg:
            reasons.append(msg.get("reason", ""))
    assert any("Too many open files" in r for r in reasons), set(reasons)
    b.expect_silence(2.5)  # the watcher would have probed by now
    b.send(envelope("l", "list_windows", {}))
    assert "observation" in b.read_reply("l", timeout=30)
    logged = []
    try:
        while True:
            logged.append(b.read_stderr_line(timeout=0.2))
    except TimeoutError:
        pass
    assert not [line for line in logged if line and line.startswith("授权 ")], logged
    # Standard error keeps to single lines of its own: an X connection made
    # without its cookie would have the server's refusal copied there.
    assert not [line for line in logged if not line or "Authorization" in line], logged
