"""A frame id the host saw before the frame's X11 window was associated
(a browser's frame appears before its window carries the frame's title)
keeps working once the window claims the frame: capture and foreground acts
go to that window. A frame that no window claims is refused as before."""

import subprocess

from harness import envelope
from test_capture import capture
from test_read_tree import read_tree, start


def set_title(desktop, xid, title):
    subprocess.run(["xdotool", "set_window", "--name", title, str(xid)], env=desktop.env, check=True, timeout=30)


def listed(b, rid):
    b.send(envelope(rid, "list_windows", {}))
    return {w["title"]: w["window"] for w in b.read_reply(rid, timeout=30)["observation"]["windows"]}


def act(b, window, rid, action, ref=None):
    params = {"window": window, "action": action, "maxNodes": 50, "maxDepth": 10, "timeBudgetMs": 2000}
    if ref:
        params["ref"] = ref
    b.send(envelope(rid, "act", params, foreground=True))
    return b.read_reply(rid, timeout=30)


def test_a_frame_id_listed_before_association_reaches_its_window_once_associated(start_backend, desktop,
                                                                                 gtk_app):
    app = gtk_app("Late Title")
    b = start(start_backend, desktop)
    # While the window's title differs from its frame's name, the frame is
    # listed on its own, by its frame id.
    set_title(desktop, app.xid, "Not Yet")
    windows = listed(b, "l1")
    frame = windows["Late Title"]
    assert frame < 0 and windows["Not Yet"] == app.xid, windows
    unassociated = capture(b, "c0", frame)["reason"]
    assert unassociated.startswith("window_unassociated: "), unassociated
    press = next(n for n in read_tree(b, frame, "t1")["observation"]["nodes"] if n["name"] == "Press")

    set_title(desktop, app.xid, "Late Title")
    windows = listed(b, "l2")
    assert windows.get("Late Title") == app.xid, windows
    # The frame id the host kept now names the window.
    reply = capture(b, "c1", frame)
    assert reply["observation"]["window"] == frame and reply["observation"]["source"] == "x11_composite", reply
    reply = act(b, frame, "click", {"kind": "click", "button": "left", "count": 1}, ref=press["ref"])
    assert reply["dispatch"] == "submitted", reply.get("reason")
    assert reply["observation"]["window"] == frame
    app.expect("clicked button")
    reply = act(b, frame, "activate", {"kind": "activate"})
    assert reply["dispatch"] == "submitted", reply.get("reason")
