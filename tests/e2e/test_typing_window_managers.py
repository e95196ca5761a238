"""type_text under openbox, metacity and xfwm4: the borrowed keycodes of a
chunk change with one keyboard-mapping notification (another X client counts
them), so the window manager keeps up with the typing, and a click or a
close_window right after it is handled at once instead of behind a backlog of
keymap reloads."""

import contextlib
import subprocess
import time

import pytest

from desktop import PYTHON, Session, start_gtk_app, start_x11_window
from harness import Backend, envelope
from test_act import refs_by_name

CLICK = {"kind": "click", "button": "left", "count": 1}
# Distinct CJK characters: more of them than any keymap has spare keycodes.
CJK = "".join(chr(0x4E00 + 37 * i) for i in range(50))
MIXED = "Grüße, café — 日本語 Ελλάδα 😀🎉\n\tnext ✓ ok"

# Counts the core MappingNotify events of the keyboard, which is how a client
# without XKB (openbox among them) learns of every keymap change; first prints
# how many keycodes the keymap leaves without symbols.
COUNTER = r'''
import select, sys
from Xlib import X, display
d = display.Display()
lo, hi = d.display.info.min_keycode, d.display.info.max_keycode
rows = d.get_keyboard_mapping(lo, hi - lo + 1)
print(sum(1 for row in rows if not any(row)), flush=True)
count = 0
def drain():
    global count
    while d.pending_events():
        e = d.next_event()
        count += e.type == X.MappingNotify and e.request == X.MappingKeyboard
while True:
    ready, _, _ = select.select([d.fileno(), sys.stdin], [], [])
    drain()
    if sys.stdin in ready:
        if not sys.stdin.readline():
            break
        d.sync()
        drain()
        print(count, flush=True)
'''


class Counter:
    def __init__(self, env):
        self.proc = subprocess.Popen([PYTHON, "-c", COUNTER], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.spare = int(self.proc.stdout.readline())

    def count(self):
        self.proc.stdin.write("count\n")
        self.proc.stdin.flush()
        return int(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def act(b, window, ref, action, rid):
    params = {"maxNodes": 200, "maxDepth": 50, "timeBudgetMs": 5000, "window": window, "ref": ref,
              "action": action}
    b.send(envelope(rid, "act", params, foreground=True))
    return b.read_reply(rid, timeout=30)


def expect_text(app, widget, part, timeout=30):
    """Waits for a text report of WIDGET that holds PART."""
    deadline = time.monotonic() + timeout
    while part not in app.expect("text %s " % widget, max(0.01, deadline - time.monotonic())):
        pass


@pytest.mark.parametrize("wm", ["openbox", "metacity", "xfwm4"])
def test_typing_then_a_click_and_a_close(wm):
    with Session(wm=wm) as session, contextlib.ExitStack() as ending:
        # xfwm4 publishes its stacking list only once it manages two windows.
        ending.callback(start_x11_window(session, "Other").stop)
        app = start_gtk_app(session, "Editor", options=["--widgets", "button,entry,textview", "--ask-on-close"])
        ending.callback(app.stop)
        counter = Counter(session.env)
        ending.callback(counter.close)
        b = Backend(env=session.env)
        ending.callback(b.close)

        b.read_line()
        # A click that a window manager's grab holds back for over a second
        # would be answered "unknown" with "input_held".
        b.send(envelope("h", "handshake", {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 1000}))
        assert b.read_reply("h")["observation"]["kind"] == "ready"
        refs, nodes = refs_by_name(b, app.xid)
        assert counter.spare > 0
        # The first XTEST key moves the core keyboard over to the XTEST
        # device, which the server announces as a new keymap: not counted.
        assert act(b, app.xid, refs["Entry"], CLICK, "c0")["dispatch"] == "submitted"
        assert act(b, app.xid, refs["Entry"], {"kind": "type_text", "text": "x"}, "t0")["dispatch"] == "submitted"

        for n in (20, 50):
            app.send("set entry ")
            app.expect("set entry")
            assert act(b, app.xid, refs["Entry"], CLICK, "c%d" % n)["dispatch"] == "submitted"
            before = counter.count()
            reply = act(b, app.xid, refs["Entry"], {"kind": "type_text", "text": CJK[:n]}, "t%d" % n)
            assert reply["dispatch"] == "submitted" and "reason" not in reply, reply
            app.expect("text entry " + CJK[:n])
            # One notification per chunk and one for the give-back.
            chunks = -(-n // min(counter.spare, 48))
            assert 2 <= counter.count() - before <= chunks + 1, (n, counter.spare)

            reply = act(b, app.xid, refs["Press"], CLICK, "p%d" % n)
            assert reply["dispatch"] == "submitted", reply
            app.expect("pressed button 1", timeout=1)

        # Into the text view (new line and tab included), then close at once:
        # the window manager lists the "Save changes?" dialog in time.
        assert act(b, app.xid, refs["Notes"], CLICK, "cn")["dispatch"] == "submitted"
        reply = act(b, app.xid, refs["Notes"], {"kind": "type_text", "text": MIXED}, "tm")
        assert reply["dispatch"] == "submitted", reply
        expect_text(app, "textview", MIXED.replace("\\", "\\\\").replace("\n", "\\n"))
        reply = act(b, app.xid, nodes[0]["ref"], {"kind": "close_window"}, "x")
        assert (reply["dispatch"], reply["reason"]) == ("submitted", "目标进程出现了新的顶层窗口"), reply
        dialog = int(app.expect("dialog shown").split()[2], 16)
        assert {w["window"]: w["title"] for w in reply["blocking"]}.get(dialog) == "Save changes?"


def xkb_dump(env):
    return subprocess.run(["xkbcomp", "-xkb", env["DISPLAY"], "-"], env=env, capture_output=True,
                          check=True).stdout


def test_a_layout_switched_while_typing_stays_switched(desktop, gtk_app, start_backend):
    # Desktops switch the layout per window, so another program may do it
    # while text is typed: afterwards the keyboard is the new layout, key for
    # key, and the text was typed to its end.
    app = gtk_app("Layouts", options=["--widgets", "entry"])
    b = start_backend(env=desktop.env)
    b.read_line()
    b.send(envelope("h", "handshake", {"connectionTimeoutMs": 2000, "transactionTimeoutMs": 5000}))
    b.read_reply("h")
    refs, _ = refs_by_name(b, app.xid)
    # Several chunks; the entry reports its whole text at every character, so
    # the text stays short enough for the report pipe.
    text = "".join(chr(0x4E00 + 11 * i) for i in range(100))
    switches = [("us", "de"), ("de", "us"), ("us", "us,de"), ("us,de", "fr"), ("fr", "us"), ("us", "de")]
    setxkbmap = ["setxkbmap", "-display", desktop.env["DISPLAY"], "-layout"]
    for i, (before, after) in enumerate(switches):
        subprocess.run(setxkbmap + [before], env=desktop.env, check=True)
        app.send("set entry ")
        app.expect("set entry")
        assert act(b, app.xid, refs["Entry"], CLICK, "c%d" % i)["dispatch"] == "submitted"
        b.send(envelope("t%d" % i, "act", {"maxNodes": 200, "maxDepth": 50, "timeBudgetMs": 5000,
                                           "window": app.xid, "ref": refs["Entry"],
                                           "action": {"kind": "type_text", "text": text}}, foreground=True))
        time.sleep(0.01 * (i + 1))
        subprocess.run(setxkbmap + [after], env=desktop.env, check=True)
        reply = b.read_reply("t%d" % i, timeout=30)
        assert reply["dispatch"] == "submitted", (before, after, reply)
        typed = xkb_dump(desktop.env)
        subprocess.run(setxkbmap + [after], env=desktop.env, check=True)
        assert typed == xkb_dump(desktop.env), (before, after)
