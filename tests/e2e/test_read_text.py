"""read_text end to end: UTF-16 counting and truncation, selections and the
selection support, against a real GTK entry and the scripted fake app for
what GTK never answers (UTF-16 counts, negative counts and offsets)."""

from harness import envelope
from test_read_tree import SHOWN, app_with, frame_id, read_tree, start

MAX = 2**32 - 1


def read_text(b, window, ref, max_chars, rid="rt"):
    b.send(envelope(rid, "read_text", {"window": window, "ref": ref, "maxChars": max_chars}))
    return b.read_reply(rid, timeout=30)


def summary(obs):
    return (obs["text"], obs["truncated"], obs["selectionSupport"],
            [(s["start"], s["text"], s["truncated"]) for s in obs["selection"]])


def test_gtk_entry_with_non_bmp_text(start_backend, desktop, gtk_app):
    app = gtk_app("Text", options=["--widgets", "unicode,button"])
    b = start(start_backend, desktop)
    ref = next(n["ref"] for n in read_tree(b, app.xid)["observation"]["nodes"] if n["name"] == "Unicode")
    app.send("select unicode 0 0")  # GTK selects the whole text of a focused entry
    app.expect("select unicode")
    cases = [  # "héllo 😀" is 8 UTF-16 units
        (MAX, ("héllo 😀", False)),
        (8, ("héllo 😀", False)),
        (7, ("héllo \ufffd", True)),  # a cut pair ends in U+FFFD
        (0, ("", True)),
    ]
    for max_chars, expected in cases:
        obs = read_text(b, app.xid, ref, max_chars)["observation"]
        assert (obs["text"], obs["truncated"]) == expected, max_chars
        assert obs["kind"] == "text" and obs["window"] == app.xid and obs["scope"] == ref
        assert obs["selectionSupport"] == "single" and obs["selection"] == []

    app.send("select unicode 4 7")  # "o 😀"
    app.expect("select unicode")
    obs = read_text(b, app.xid, ref, MAX)["observation"]
    assert obs["selection"] == [{"start": 4, "text": "o 😀", "truncated": False}]
    obs = read_text(b, app.xid, ref, 3)["observation"]
    assert obs["selection"] == [{"start": 4, "text": "o \ufffd", "truncated": True}]

    button = next(n["ref"] for n in read_tree(b, app.xid)["observation"]["nodes"] if n["name"] == "Press")
    assert read_text(b, app.xid, button, MAX)["reason"] == "pattern_missing: Text"


def test_counts_offsets_and_selections_of_the_fake(start_backend, desktop, fake_atspi_app):
    texts = [
        {"id": "sel", "role": "entry", "name": "sel", "text": "ab😀cd", "editable": True,
         "text_selection": [3, 5]},
        {"id": "neg_start", "role": "label", "name": "neg_start", "text": "abc",
         "text_selection": [-3, 1]},
        {"id": "selectable", "role": "label", "name": "selectable", "text": "abc",
         "states": SHOWN + ["selectable_text"]},
        # An application that counts UTF-16 units: 4 for "ab😀".
        {"id": "utf16", "role": "label", "name": "utf16", "text": "ab😀",
         "faults": {"CharacterCount": {"variant": ["i", 4]}}},
        {"id": "negative", "role": "label", "name": "negative", "text": "hello",
         "faults": {"CharacterCount": {"variant": ["i", -5]}}},
        # An application that counts more than its text holds (VTE counts
        # "héllo" as 6).
        {"id": "overcounted", "role": "label", "name": "overcounted", "text": "héllo",
         "faults": {"CharacterCount": {"variant": ["i", 6]}}},
    ]
    fake_atspi_app(app_with(texts))
    b = start(start_backend, desktop)
    wid = frame_id(b, "Tree frame")
    tree = read_tree(b, wid)
    assert "observation" in tree, tree
    refs = {n["name"]: n["ref"] for n in tree["observation"]["nodes"]}
    cases = [
        ("sel", MAX, ("ab😀cd", False, "single", [(4, "cd", False)])),
        ("sel", 3, ("ab\ufffd", True, "single", [(4, "cd", False)])),
        ("sel", 0, ("", True, "single", [(4, "", True)])),
        ("neg_start", MAX, ("abc", False, "none", [(0, "a", False)])),
        ("selectable", MAX, ("abc", False, "single", [])),
        ("utf16", MAX, ("ab😀", False, "none", [])),
        # A negative count reads nothing instead of the whole text.
        ("negative", MAX, ("", False, "none", [])),
        # Asked for what follows, it has nothing more: the whole text came.
        ("overcounted", MAX, ("héllo", False, "none", [])),
        ("overcounted", 5, ("héllo", False, "none", [])),
        ("overcounted", 4, ("héll", True, "none", [])),
    ]
    for i, (name, max_chars, expected) in enumerate(cases):
        reply = read_text(b, wid, refs[name], max_chars, "r%d" % i)
        assert summary(reply["observation"]) == expected, (name, max_chars)
