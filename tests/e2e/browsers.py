"""Firefox ESR and Chromium showing a generated page in a test desktop, for
the end-to-end tests and the tree-read benchmark. Each browser runs with a
fresh profile and home in a directory of its own, in a process group of its
own that stop() ends whole. A browser keeps building its page's accessible
tree for a while after its window shows: wait_settled() reads until two
reads agree."""

import html
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

FIREFOX = "/usr/bin/firefox-esr"
CHROMIUM = "/usr/bin/chromium"

# What each browser appends to the page title in its window's name.
FRAME_SUFFIX = {"firefox": " \u2014 Mozilla Firefox", "chromium": " - Chromium"}

FIREFOX_PREFS = """
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("browser.startup.firstrunSkipsHomepage", true);
user_pref("app.update.auto", false);
user_pref("browser.tabs.warnOnClose", false);
"""


def available(kind):
    return os.access(FIREFOX if kind == "firefox" else CHROMIUM, os.X_OK)


# Controls of other kinds: ranges and meters (with values), choices, a text
# area, a disclosure, an image, a list and a frame of its own.
CONTROLS = ("<form><input type='range' min='0' max='10' value='3'><progress max='100' value='40'></progress>"
            "<meter value='0.6'>m</meter><input type='number' value='7'>"
            "<div role='slider' tabindex='0' aria-valuenow='2' aria-valuemin='0' aria-valuemax='9'>s</div>"
            "<select><option>a</option><option selected>b</option></select>"
            "<label><input type='checkbox' checked>check</label><label><input type='radio' name='r'>radio</label>"
            "<textarea>some text</textarea><details><summary>more</summary>details</details>"
            "<img alt='an image' src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>"
            "<ul><li>one</li><li>two</li></ul></form>"
            "<iframe srcdoc='<p>inner <a href=\"#\">link</a></p>'></iframe>")


def table_page(rows, title, controls=False):
    """A table whose rows each hold a text, a link, a button and an input;
    the input of row i holds the value last_value(i + 1). With CONTROLS,
    controls of other kinds come first."""
    title = html.escape(title)
    out = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title></head>"
           "<body><h1>%s</h1>%s<table>" % (title, title, CONTROLS if controls else "")]
    for i in range(rows):
        out.append("<tr><td>Row %d text</td><td><a href='#r%d'>link %d</a></td>"
                   "<td><button>Button %d</button></td><td><input type='text' value='v%d'></td></tr>"
                   % (i, i, i, i, i))
    out.append("</table></body></html>")
    return "\n".join(out)


def last_value(rows):
    """The value of the last row's input in a table_page of ROWS rows."""
    return "v%d" % (rows - 1)


class Browser:
    def __init__(self, kind, title, proc, directory):
        self.kind = kind
        self.title = title  # the page's title
        self.frame = title + FRAME_SUFFIX[kind]  # the window's name and its frame's
        self.proc = proc
        self.dir = directory
        self.xid = None
        self.stopped = False

    @property
    def pid(self):
        return self.proc.pid

    def log(self):
        try:
            with open(os.path.join(self.dir, "log"), "rb") as f:
                return f.read()[-2000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def live_members(self):
        """The processes of the browser's group that have not exited yet
        (zombies waiting for their reaper count as gone)."""
        return group_members(self.proc.pid)

    def stop(self, grace=3.0):
        """Ends the browser's whole process group (SIGTERM, then SIGKILL for
        what is left after GRACE seconds), waits until none of it runs, then
        removes its profile. Safe to call more than once: the group is never
        signalled again once it is gone, as its id may be reused."""
        if self.stopped:
            return
        self.stopped = True
        signal_group(self.proc.pid, signal.SIGTERM)
        deadline = time.monotonic() + grace
        while self.live_members() and time.monotonic() < deadline:
            self.proc.poll()
            time.sleep(0.05)
        signal_group(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        deadline = time.monotonic() + 10
        while self.live_members() and time.monotonic() < deadline:
            time.sleep(0.05)
        shutil.rmtree(self.dir, ignore_errors=True)


def signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass


def group_members(pgid):
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the command: state, ppid, pgrp.
        if int(fields[2]) == pgid and fields[0] not in "ZX":
            members.append(int(entry))
    return members


def start_browser(session, kind, page, title, timeout=60.0):
    """Starts KIND ("firefox" or "chromium") in SESSION on the HTML text PAGE,
    whose title is TITLE, and waits until its window is mapped (app.xid)."""
    # The test run's mark in the directory's name: Chromium overwrites its
    # processes' environment (their titles), where the run's leftover check
    # looks for the mark, but passes its profile's path to every process.
    mark = os.environ.get("LINUX_ATSPI_TEST_RUN", "")
    directory = tempfile.mkdtemp(prefix="e2e-%s-%s" % (kind, mark + "-" if mark else ""))
    path = os.path.join(directory, "page.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    env = dict(session.env)
    env["GNOME_ACCESSIBILITY"] = "1"  # Firefox turns its accessibility on at start
    env["HOME"] = directory  # what the browsers write beside their profile (~/.pki, ~/.mozilla)
    env["MOZ_CRASHREPORTER_DISABLE"] = "1"
    profile = os.path.join(directory, "profile")
    os.mkdir(profile)
    if kind == "firefox":
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write(FIREFOX_PREFS)
        argv = [FIREFOX, "--no-remote", "--new-instance", "--profile", profile, "file://" + path]
    else:
        argv = [CHROMIUM, "--user-data-dir=" + profile, "--force-renderer-accessibility",
                "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        argv.append("file://" + path)
    log = open(os.path.join(directory, "log"), "wb")
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)
    log.close()
    browser = Browser(kind, title, proc, directory)
    try:
        # A pointer resting on a tab shows its hover card, which renames the
        # tab ("... - Memory usage - 26.9 MB") while the page is being read:
        # it waits in the screen's far corner instead.
        subprocess.run(["xdotool", "mousemove", "4000", "4000"], env=session.env, capture_output=True)
        browser.xid = wait_for_window(session, browser, timeout)
    except BaseException:
        browser.stop()
        raise
    return browser


def wait_for_window(session, browser, timeout):
    # xdotool takes an extended regular expression: the name is matched whole and literally.
    pattern = "^%s$" % re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", browser.frame)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if browser.proc.poll() is not None:
            raise RuntimeError("%s ended (status %s) before its window showed: %s"
                               % (browser.kind, browser.proc.returncode, browser.log()))
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                              env=session.env, capture_output=True, text=True)
        ids = done.stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.2)
    raise TimeoutError("no window named %r within %g s: %s" % (browser.frame, timeout, browser.log()))


def wait_settled(read, done=lambda result: True, timeout=60.0, pause=0.2):
    """Calls READ() until two results in a row are equal and DONE(result)
    holds for them; returns that result. A browser adds and updates its
    page's accessible objects for a while after the window shows."""
    deadline = time.monotonic() + timeout
    last = read()
    while True:
        time.sleep(pause)
        result = read()
        if result == last and done(result):
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError("the page's tree did not settle within %g s" % timeout)
        last = result
