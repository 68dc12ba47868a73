#!/usr/bin/env python3
"""Starts the installer and reads its window through the accessibility bus
(AT-SPI), as a screen reader does, on each screen a person goes through with
the keyboard; runs inside a session bus with the display and the demo server
set up by InstallerOverAtSpi.sh.

    ReadOverAtSpi.py INSTALLER LANGUAGE FLOW
FLOW is "done" (language, welcome, working and done screens), "failed"
(language, welcome and the failed check) or "cancelled" (language, welcome,
the working screen until the download is cut, Tab to Cancel, Cancel). Beside
the reader, a listener that does nothing else writes down every event the
program sends with the moment it arrives, as a screen reader's queue gets
them; what the download sends is checked from that record. Exits 1 when a
check fails.

    ReadOverAtSpi.py --listen FILE
The listener: one event a line (JSON), until it is ended.
"""
import json
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def listen(path):
    """Writes down every event with the moment it arrived, the words or value
    the event itself carries, if any ("said"), and what a name, description
    or value change reports, read as it arrives."""
    out = open(path, "w", buffering=1)

    def heard(event):
        record = {"t": time.monotonic(), "type": event.type, "detail1": event.detail1}
        said = event.any_data
        if isinstance(said, (str, int, float)) and not isinstance(said, bool):
            record["said"] = said
        try:
            source = event.source
            record["role"] = source.getRoleName()
            record["name"] = source.name
            record["path"] = source.path
            if event.type.endswith("accessible-value") or event.type.startswith("object:value-changed"):
                record["value"] = source.queryValue().currentValue
            elif event.type.endswith("accessible-description"):
                record["data"] = source.description
            elif event.type.endswith("accessible-name"):
                record["data"] = source.name
        except Exception:  # the object may be gone already
            pass
        out.write(json.dumps(record) + "\n")

    pyatspi.Registry.registerEventListener(heard, "object", "window", "focus")
    print("listening", flush=True)
    context = GLib.MainContext.default()
    while True:
        context.iteration(True)


if sys.argv[1] == "--listen":
    listen(sys.argv[2])

installer, language, flow = sys.argv[1:4]

# The texts the checks expect, as the window's language tables hold them, and
# Qt's own words for the window's buttons.
TEXTS = {
    "en": {
        "title": "Ombrel Installer",
        "close": "Close", "minimise": "Minimize",
        "language": ("Choose your language", "Ombrel will start in it too. You can change it any time in Settings."),
        "welcome": ("Install Ombrel on this Mac", "Here's what happens when you press Install."),
        "working": ("Installing Ombrel", "This only takes a moment."),
        "done": ("Ombrel is ready",
                 "It's in your Applications folder. Open it and look for the snowflake in your menu bar."),
        "failed": ("Ombrel couldn't be installed", "What came down isn't signed by us, so nothing was installed."),
        "cancelled": ("Download stopped", "Nothing was installed."),
        "reconnecting": "Reconnecting…",
        "steps": ["Download the latest Ombrel", "Check it's signed by us", "Put it in Applications"],
        "tagline": "Weather for your Mac desktop",
        "buttons": {"language": ["Next"], "welcome": ["Install"], "working": ["Cancel"],
                    "done": ["Move installer to Trash", "Open Ombrel"], "cancelled": ["Try again"]},
    },
    "de": {
        "title": "Ombrel-Installer",
        "close": "Schließen", "minimise": "Minimieren",
        "language": ("Wähl deine Sprache",
                     "Ombrel startet dann auch in dieser Sprache. Du kannst sie jederzeit in den Einstellungen ändern."),
        "welcome": ("Ombrel auf diesem Mac installieren", "Das passiert, wenn du auf Installieren klickst."),
        "working": ("Ombrel wird installiert", "Dauert nur einen Moment."),
        "failed": ("Ombrel konnte nicht installiert werden",
                   "Was ankam, ist nicht von uns signiert, also wurde nichts installiert."),
        "steps": ["Neueste Ombrel-Version laden", "Prüfen, ob sie von uns signiert ist", "In den Ordner Programme legen"],
        "tagline": "Wetter für deinen Mac-Schreibtisch",
        "buttons": {"language": ["Weiter"], "welcome": ["Installieren"], "working": ["Abbrechen"],
                    "failed": ["Noch mal versuchen"]},
    },
}[language]

failures = 0


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAILED: ") + what, flush=True)
    if not ok:
        failures += 1
    return ok


def states(obj):
    return obj.getState()


def has(obj, state):
    return states(obj).contains(state)


def walk(obj):
    """The object and everything below it, in reading order."""
    yield obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def shown(obj):
    return has(obj, pyatspi.STATE_SHOWING) and has(obj, pyatspi.STATE_VISIBLE)


# Events arrive through GLib's main loop; the checks turn it while they wait.
focus_events = []


def heard(event):
    if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
        try:
            focus_events.append((event.source.getRoleName(), event.source.name, event.source.description))
        except Exception:  # the object may be gone already
            pass


pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")


def pump(seconds):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(what, probe, seconds):
    """Polls probe (turning the event loop) until it gives something true."""
    end = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under the reader
            value = None
        if value:
            return value
        if time.monotonic() > end:
            check(what, False)
            return None
        pump(0.1)


# The listener starts first, so that the program finds it listening.
record_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "heard.jsonl")
listener = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--listen", record_path],
                            stdout=subprocess.PIPE, text=True)
if listener.stdout.readline().strip() != "listening":
    check("the listener listens", False)
    sys.exit(1)


def record():
    """What the listener has written down so far."""
    with open(record_path) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def focused_in_record(name, after=0.0):
    """The moment the object named name took the focus after the given moment."""
    return next((r["t"] for r in record() if r["type"] == "object:state-changed:focused" and r["detail1"] == 1
                 and r["t"] > after and r.get("name") == name), None)


def is_focus(r):
    return r["type"].startswith("focus") or r["type"] == "object:state-changed:focused"


def check_download_told(start, end, keyed=None):
    """Over the download, from its screen's focus to its end: at most 5
    events a second once the screen's own change (the footer's controls
    shown and hidden as they fade, under a second) is over, counting what
    the program sends on its own: keyed is the moment of a key press and the
    names the focus moves between, whose focus events the press causes.

    Nothing is told again unchanged, judged from what each event itself
    carries. Qt's bridge sends a change without its words (the event names
    its object only): read afterwards, they may be the next ones already, as
    the program holds them before the pace lets it tell them, so a read is
    no witness. Without words of their own, events are judged where each
    one's words are known as it is sent (the window's Heard tests)."""
    told = [r for r in record() if start <= r["t"] < end]
    check(f"working: the download was heard ({len(told)} events)", len(told) > 0)
    repeats = []
    last = {}
    for r in told:
        if "said" in r and r["type"].startswith("object:property-change:"):
            key = (r.get("path"), r["type"])
            if last.get(key) == r["said"]:
                repeats.append((r["type"], r.get("name"), r["said"]))
            last[key] = r["said"]
    check(f"working: nothing is told again unchanged (told again: {repeats[:5]})", not repeats)
    if keyed:
        pressed, names = keyed
        told = [r for r in told if not (r["t"] >= pressed and is_focus(r) and r.get("name") in names)]
    times = [r["t"] for r in told if r["t"] >= start + 1]
    most, at = 0, 0.0
    for i, t in enumerate(times):
        within = sum(1 for u in times[i:] if u < t + 1)
        if within > most:
            most, at = within, t
    busiest = [(round(r["t"] - at, 2), r["type"], r.get("name")) for r in told if at <= r["t"] < at + 1]
    check(f"working: at most 5 events in any second (were {most}: {busiest})", most <= 5)


# The system's language picks the window's first language.
env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANGUAGE=language,
           LANG={"en": "en_US.UTF-8", "de": "de_DE.UTF-8"}[language])
env.pop("LC_ALL", None)
env.pop("LC_MESSAGES", None)
program = subprocess.Popen([installer], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == program.pid:
            return app
    return None


def window():
    app = application()
    if app is None:
        return None
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and has(child, pyatspi.STATE_SHOWING):
            return child
    return None


def press(key):
    """Presses the key; gives the moment just before."""
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(program.pid),
                    "windowactivate", "--sync"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    pressed = time.monotonic()
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=20)
    return pressed


def heading(win):
    return next((o for o in walk(win) if o.getRole() == pyatspi.ROLE_HEADING and shown(o)), None)


def announced(screen):
    """The screen's headline and line reach the bus as the keyboard's move to
    an object that carries both, and that object holds the focus."""
    title, line = TEXTS[screen]
    event = wait_for(f"{screen}: a focus event on the new headline reaches the bus",
                     lambda: next((e for e in focus_events if e[1] == title), None), 60)
    if event:
        check(f"{screen}: the focused object is the heading, its description the line (was {event})",
              event == ("heading", title, line))
    win = wait_for(f"{screen}: the window is there", window, 10)
    focused = [o for o in walk(win) if has(o, pyatspi.STATE_FOCUSED)]
    check(f"{screen}: the focus stays on the heading (was {[(o.getRoleName(), o.name) for o in focused]})",
          [(o.getRole(), o.name) for o in focused] == [(pyatspi.ROLE_HEADING, title)])
    return win


def read_screen(screen, win, marks):
    """What every screen must give: the window, its named controls, the
    reading order, and the checklist's rows with their states."""
    check(f"{screen}: the window is a frame or window titled {TEXTS['title']!r} (was {win.getRoleName()} {win.name!r})",
          win.getRole() in (pyatspi.ROLE_WINDOW, pyatspi.ROLE_FRAME) and win.name == TEXTS["title"])
    everything = [o for o in walk(win) if shown(o)]
    buttons = [o.name for o in everything if o.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    # The window's own first, then the screen's: none of a screen that left.
    check(f"{screen}: the buttons read are the window's own, named {TEXTS['close']!r} and {TEXTS['minimise']!r},"
          f" then the screen's (were {buttons})",
          buttons == [TEXTS["close"], TEXTS["minimise"]] + TEXTS["buttons"][screen])
    controls = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_CHECK_BOX,
                pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_HEADING)
    unnamed = [o.getRoleName() for o in everything if o.getRole() in controls and not o.name]
    check(f"{screen}: every control is named (unnamed: {unnamed})", not unnamed)
    images = [o.name for o in everything if o.getRole() == pyatspi.ROLE_IMAGE and not o.name]
    check(f"{screen}: no unnamed picture ({len(images)})", not images)
    hidden = [(o.getRoleName(), o.name) for o in walk(win)
              if has(o, pyatspi.STATE_SHOWING) != has(o, pyatspi.STATE_VISIBLE)]
    check(f"{screen}: whatever shows is visible too (not: {hidden})", not hidden)

    # Reading order: brand, headline with its line, the middle, the footer.
    order = []
    for o in everything:
        role = o.getRole()
        if role == pyatspi.ROLE_HEADING:
            order.append("headline")
        elif TEXTS["tagline"] in (o.name or ""):
            order.append("brand")
        elif role in (pyatspi.ROLE_LIST, pyatspi.ROLE_RADIO_BUTTON):
            order.append("middle")
        elif role in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_LINK) and \
                o.name not in (TEXTS["close"], TEXTS["minimise"]):
            order.append("footer")
    collapsed = [part for i, part in enumerate(order) if i == 0 or order[i - 1] != part]
    check(f"{screen}: read in the order seen (was {collapsed})", collapsed == ["brand", "headline", "middle", "footer"])

    if marks is None:
        return everything
    lists = [o for o in everything if o.getRole() == pyatspi.ROLE_LIST]
    if not check(f"{screen}: the checklist is one list", len(lists) == 1):
        return everything
    rows = [lists[0].getChildAtIndex(i) for i in range(lists[0].childCount)]
    check(f"{screen}: its three rows are named by their own texts (were {[r.name for r in rows]})",
          [r.name for r in rows] == TEXTS["steps"] and all(r.getRole() == pyatspi.ROLE_LIST_ITEM for r in rows))
    line = TEXTS[screen][1]
    for row, mark in zip(rows, marks):
        told = {
            "done": has(row, pyatspi.STATE_CHECKED) and not has(row, pyatspi.STATE_BUSY),
            "now": has(row, pyatspi.STATE_BUSY) and not has(row, pyatspi.STATE_CHECKED),
            "failed": not has(row, pyatspi.STATE_CHECKED) and not has(row, pyatspi.STATE_BUSY)
            and row.description == line,
            "todo": not has(row, pyatspi.STATE_CHECKED) and not has(row, pyatspi.STATE_BUSY)
            and row.description != line,
        }
        names = [pyatspi.stateToString(s) for s in states(row).getStates()]
        check(f"{screen}: {row.name!r} reads as {mark} (states {names}, description {row.description!r})",
              [m for m, ok in told.items() if ok] == [mark])
        check(f"{screen}: {row.name!r} holds no unnamed pieces", row.childCount == 0)
    return everything


try:
    win = wait_for("the installer's window reaches the bus", window, 60)
    if win is None:
        sys.exit(1)
    win = announced("language")
    everything = read_screen("language", win, None)
    radios = [o for o in everything if o.getRole() == pyatspi.ROLE_RADIO_BUTTON]
    check(f"language: the grid holds eight named languages, one checked ({[r.name for r in radios]})",
          len(radios) == 8 and all(r.name for r in radios)
          and sum(has(r, pyatspi.STATE_CHECKED) for r in radios) == 1)

    press("Return")  # Next
    win = announced("welcome")
    read_screen("welcome", win, ["todo", "todo", "todo"])

    press("Return")  # Install
    win = announced("working")
    everything = read_screen("working", win, ["now", "todo", "todo"])
    bars = [o for o in everything if o.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    if check("working: one progress bar, named by the headline",
             len(bars) == 1 and bars[0].name == TEXTS["working"][0]):
        bar = bars[0]
        value = bar.queryValue()
        check(f"working: it gives its value within 0 to 1 (was {value.currentValue})",
              value.minimumValue == 0 and value.maximumValue == 1 and 0 <= value.currentValue <= 1)
        # Qt's bridge lists step actions for every value: they must change nothing.
        action = bar.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        check(f"working: nothing but the value's steps is offered (was {names})",
              set(names) <= {"Increase", "Decrease"})
        before = value.currentValue
        for i in range(action.nActions):
            action.doAction(i)
        check("working: the steps leave the value alone", value.currentValue >= before)
        check("working: the bar takes no focus", not has(bar, pyatspi.STATE_FOCUSABLE))

    working_at = focused_in_record(TEXTS["working"][0])
    download_row = TEXTS["steps"][0]
    if flow == "cancelled":
        # Tab while the download runs: the keyboard's move reaches the bus
        # in the middle of the progress.
        wait_for("working: the download's note is heard",
                 lambda: any(r.get("name") == download_row and "description" in r["type"] and " MB" in r.get("data", "")
                             for r in record()), 60)
        tabbed = press("Tab")
        cancel_at = wait_for("working: Tab takes the keyboard to Cancel",
                             lambda: focused_in_record(TEXTS["buttons"]["working"][0], tabbed), 30)
        # The server cuts the download; Cancel while it waits to reconnect.
        wait_for("working: the cut download's note says it reconnects",
                 lambda: any(r.get("name") == download_row and r.get("data") == TEXTS["reconnecting"]
                             for r in record()), 60)
        cancelled = press("space")
        win = announced("cancelled")
        read_screen("cancelled", win, ["todo", "todo", "todo"])
        if working_at and cancel_at:
            check_download_told(working_at, cancelled,
                                (tabbed, {TEXTS["working"][0], TEXTS["buttons"]["working"][0]}))
            heading_at = focused_in_record(TEXTS["cancelled"][0], cancelled) or float("inf")
            # The new screen's focus comes first: before it only what the
            # press did to Cancel itself, the new heading's appearing, and
            # the bar's last value.
            focus = [r.get("name") for r in record() if r["type"] == "object:state-changed:focused"
                     and r["detail1"] == 1 and tabbed < r["t"] <= heading_at]
            check(f"cancelled: Cancel's focus, then the new heading's (were {focus})",
                  focus == [TEXTS["buttons"]["working"][0], TEXTS["cancelled"][0]])
            before = [(r["type"], r.get("name")) for r in record() if cancelled < r["t"] < heading_at
                      and r.get("name") not in (TEXTS["buttons"]["working"][0], TEXTS["cancelled"][0])
                      and "value" not in r["type"]]
            check(f"cancelled: nothing of the new screen comes before its focus (came: {before})", not before)
    elif flow == "done":
        win = announced("done")
        read_screen("done", win, ["done", "done", "done"])
    else:
        win = announced("failed")
        read_screen("failed", win, ["done", "failed", "todo"])
    if flow != "cancelled" and working_at:
        # The whole download, to its step's check.
        ended = next((r["t"] for r in record() if r["t"] > working_at and r.get("name") == download_row
                      and r["type"] == "object:state-changed:checked" and r["detail1"] == 1), None)
        if check("working: the download's step is heard done", ended is not None):
            check_download_told(working_at, ended)
finally:
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
    listener.kill()
    listener.wait()

sys.exit(1 if failures else 0)
