# Real applications for end-to-end tests: LibreOffice Calc, a Qt 6 tree and
# a Java Swing table, each started with a private HOME and ended by its pid.

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from desktop import PYTHON, App, end_process
from harness import envelope

REPO = Path(__file__).resolve().parents[2]
SOFFICE = "/usr/lib/libreoffice/program/soffice.bin"
QT6_TREE = REPO / "tests" / "fixtures" / "qt6_tree.py"
SWING_SOURCE = REPO / "tests" / "fixtures" / "SwingTable.java"
ATK_WRAPPER_JAR = "/usr/share/java/java-atk-wrapper.jar"
JNI_DIR = "/usr/lib/x86_64-linux-gnu/jni"
# LibreOffice asks to be started again after it made a new profile.
SOFFICE_RESTART = 81


def window_titled(backend, title, timeout=60.0):
    """The X11 window id of the first listed window whose title holds TITLE."""
    deadline = time.monotonic() + timeout
    n = 0
    while True:
        n += 1
        rid = "find-window-%d" % n
        backend.send(envelope(rid, "list_windows", {}))
        reply = backend.read_reply(rid, timeout=30)
        for w in reply["observation"]["windows"]:
            if title in w["title"] and w["window"] > 0:
                return w["window"]
        assert time.monotonic() < deadline, "no window titled %r" % title
        time.sleep(0.2)


class Calc:
    """LibreOffice Calc on a CSV file of ROWS x COLUMNS cells "r{R}c{C}"
    (1-based), with a HOME of its own."""

    def __init__(self, session, rows=30, columns=5):
        self.home = tempfile.mkdtemp(prefix="e2e-calc-")
        self.csv = os.path.join(self.home, "sheet.csv")
        with open(self.csv, "w") as f:
            for r in range(1, rows + 1):
                f.write(",".join("r%dc%d" % (r, c) for c in range(1, columns + 1)) + "\n")
        self.env = dict(session.env, HOME=self.home, SAL_USE_VCLPLUGIN="gtk3")
        self.argv = [SOFFICE, "--calc", "--norestore", "--nologo", self.csv, "--infilter=CSV:44,34,76,1"]
        self.proc = self._start()
        try:
            if self.proc.wait(timeout=30) == SOFFICE_RESTART:
                self.proc = self._start()
        except subprocess.TimeoutExpired:
            pass

    def _start(self):
        return subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.proc.pid

    def stop(self):
        end_process(self.proc, grace=5.0)
        shutil.rmtree(self.home, ignore_errors=True)


def start_qt6_tree(session, home, title):
    """The Qt 6 tree fixture with HOME; app.xid is its X window id."""
    env = dict(session.env, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=str(home))
    app = App([PYTHON, QT6_TREE, title], env)
    try:
        app.xid = int(app.expect("ready", 60).split()[1], 16)
    except BaseException:
        app.stop()
        raise
    return app


def compile_swing(directory):
    """Compiles the Swing fixture into DIRECTORY."""
    subprocess.run(["javac", "-d", str(directory), str(SWING_SOURCE)], check=True, timeout=120)


def start_swing(session, home, classes, title):
    """The Swing fixture compiled into CLASSES, on the ATK wrapper for Java,
    with HOME."""
    env = dict(session.env, HOME=str(home))
    app = App(["java", "-cp", "%s:%s" % (ATK_WRAPPER_JAR, classes),
               "-Djava.library.path=" + JNI_DIR,
               "-Djavax.accessibility.assistive_technologies=org.GNOME.Accessibility.AtkWrapper",
               "SwingTable", title], env)
    try:
        app.expect("ready", 60)
    except BaseException:
        app.stop()
        raise
    return app
