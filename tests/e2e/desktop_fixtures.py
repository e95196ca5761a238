# pytest fixtures for a fresh headless desktop per test and fixture apps in it.
"""Import the fixtures where tests need them, e.g. in conftest.py:

    from desktop_fixtures import desktop, gtk_app  # noqa: F401
"""

import pytest

from browsers import available, start_browser, table_page
from desktop import (Session, start_fake_atspi_app, start_gtk4_app, start_gtk_app, start_qt_app,
                     start_x11_window)


@pytest.fixture
def desktop():
    """A started Session; stopped after the test, pass or fail."""
    session = Session().start()
    try:
        yield session
    finally:
        session.stop()


def app_starter(starter, session):
    """A fixture body: yields a function that starts apps with STARTER in
    SESSION; each app is ended by its pid after the test."""
    apps = []

    def start(*args, **kwargs):
        app = starter(session, *args, **kwargs)
        apps.append(app)
        return app

    try:
        yield start
    finally:
        for app in apps:
            app.stop()


@pytest.fixture
def gtk_app(desktop):
    """gtk_app(title, options=[...]) -> App: the GTK fixture in the test's desktop."""
    yield from app_starter(start_gtk_app, desktop)


@pytest.fixture
def gtk4_app(desktop):
    """gtk4_app(title) -> App: the GTK4 fixture in the test's desktop."""
    yield from app_starter(start_gtk4_app, desktop)


@pytest.fixture
def qt_app(desktop):
    """qt_app(title, options=[...]) -> App: the Qt fixture in the test's desktop."""
    yield from app_starter(start_qt_app, desktop)


@pytest.fixture
def fake_atspi_app(desktop):
    """fake_atspi_app(scenario) -> App: the fake AT-SPI app in the test's desktop."""
    yield from app_starter(start_fake_atspi_app, desktop)


@pytest.fixture
def x11_window(desktop):
    """x11_window(title) -> App: a plain X11 window without accessibility."""
    yield from app_starter(start_x11_window, desktop)


@pytest.fixture
def browser(desktop):
    """browser(kind, rows, title, controls=False) -> Browser: Firefox ESR
    ("firefox") or Chromium ("chromium") on a table_page of ROWS rows in the
    test's desktop,
    its process group ended after the test; the test is skipped when that
    browser is not installed."""
    started = []

    def start(kind, rows, title, timeout=60.0, controls=False):
        if not available(kind):
            pytest.skip("%s is not installed" % kind)
        b = start_browser(desktop, kind, table_page(rows, title, controls), title, timeout)
        started.append(b)
        return b

    try:
        yield start
    finally:
        for b in started:
            b.stop()
