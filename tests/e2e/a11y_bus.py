# Plain D-Bus calls on a test desktop's buses, for checking what the
# accessibility bus and the apps on it answer, independently of the backend.

import contextlib
import select
import subprocess
import time

import dbus

REGISTRY = "org.a11y.atspi.Registry"
REGISTRY_ROOT = "/org/a11y/atspi/accessible/root"
ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"
DBUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


@contextlib.contextmanager
def connect(address):
    bus = dbus.bus.BusConnection(address)
    try:
        yield bus
    finally:
        bus.close()


def call(bus, dest, path, iface, method, sig="", *args, timeout=30):
    return bus.call_blocking(dest, path, iface, method, sig, list(args), timeout=timeout)


def get_property(bus, dest, path, iface, name):
    return call(bus, dest, path, PROPERTIES, "Get", "ss", iface, name)


def a11y_address(session):
    with connect(session.env["DBUS_SESSION_BUS_ADDRESS"]) as bus:
        return str(call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"))


def children(bus, ref):
    return [(str(n), str(p)) for n, p in call(bus, *ref, ACCESSIBLE, "GetChildren")]


def accessible_name(bus, ref):
    return str(get_property(bus, *ref, ACCESSIBLE, "Name"))


def connection_pid(bus, name):
    """The process id behind bus NAME, or None when the name has no owner."""
    try:
        return int(call(bus, *DBUS, "GetConnectionUnixProcessID", "s", name))
    except dbus.DBusException:
        return None


def wait_for_app(bus, pid, timeout=30.0):
    """The registry's child for the application with process PID."""
    deadline = time.monotonic() + timeout
    while True:
        for ref in children(bus, (REGISTRY, REGISTRY_ROOT)):
            if connection_pid(bus, ref[0]) == pid:
                return ref
        assert time.monotonic() < deadline, f"pid {pid} never joined the registry"
        time.sleep(0.02)


def find_named(bus, ref, name, depth=8):
    if accessible_name(bus, ref) == name:
        return ref
    if depth > 0:
        for child in children(bus, ref):
            found = find_named(bus, child, name, depth - 1)
            if found:
                return found
    return None


def monitored(address, rule, do):
    """What dbus-monitor printed of the messages matching RULE on the bus at
    ADDRESS while `do()` ran."""
    proc = subprocess.Popen(["dbus-monitor", "--address", address, rule],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # It prints the bus's greeting once it has become a monitor.
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        assert ready and proc.stdout.readline(), "dbus-monitor did not start"
        do()
        time.sleep(1.0)
    finally:
        proc.terminate()
        out, _ = proc.communicate(timeout=30)
    return out
