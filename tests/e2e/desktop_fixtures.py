# pytest fixtures for a fresh headless desktop per test and GTK fixture apps in it.
"""Import the fixtures where tests need them, e.g. in conftest.py:

    from desktop_fixtures import desktop, gtk_app  # noqa: F401
"""

import pytest

from desktop import Session, start_gtk_app


@pytest.fixture
def desktop():
    """A started Session; stopped after the test, pass or fail."""
    session = Session().start()
    try:
        yield session
    finally:
        session.stop()


@pytest.fixture
def gtk_app(desktop):
    """Starts GTK fixture apps in the test's desktop: gtk_app(title) -> App.
    Each is ended by its pid after the test."""
    apps = []

    def start(title="GTK fixture"):
        app = start_gtk_app(desktop, title)
        apps.append(app)
        return app

    try:
        yield start
    finally:
        for app in apps:
            app.stop()
