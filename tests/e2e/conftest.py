import os
import signal
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Backend  # noqa: E402


def _stop_on_sigterm(signum, frame):
    # A run ended from outside still ends what its tests started: fixtures
    # tear down as they do on Ctrl-C.
    raise KeyboardInterrupt(f"signal {signum}")


signal.signal(signal.SIGTERM, _stop_on_sigterm)


@pytest.fixture
def start_backend():
    """Starts backends; every one is ended by pid when the test ends."""
    started = []

    def start(**kwargs):
        b = Backend(**kwargs)
        started.append(b)
        return b

    yield start
    for b in started:
        b.close()


from desktop_fixtures import browser, desktop, fake_atspi_app, gtk4_app, gtk_app, qt_app, x11_window  # noqa: E402,F401
