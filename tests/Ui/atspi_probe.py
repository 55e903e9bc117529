#!/usr/bin/python3
"""What a screen reader finds of a running application, read through the accessibility bus (AT-SPI).

Prints one JSON document on standard output:
  atspi_probe.py windows APP         the application's windows: role, name, and their controls
  atspi_probe.py tab APP TITLE N     presses Tab N times (xdotool) in the window TITLE and reports after each
                                     press which control of that window has the focus (its index), or the
                                     role and name of a focused object that is no control
  atspi_probe.py listen APP SECONDS FILE
                                     writes "ready", then for SECONDS one line per event a screen reader
                                     announces from (an object shown, an announcement, a new window) to FILE
  atspi_probe.py saysfocused APP     every object of every window whose state says "focused", whatever its
                                     role (what a screen reader reads as having the keyboard); a list's current
                                     item is counted with its list while the list says so too
  atspi_probe.py object APP TITLE NAME
                                     the first object of any role named NAME in the window TITLE (a text
                                     too), shown or not, with its extents; null when there is none
  atspi_probe.py focus APP TITLE [KEYS [NAME N]]
                                     presses KEYS (xdotool key syntax, if any), then up to N times Tab until a
                                     control whose name begins with NAME has the focus; reports the focused
                                     control of the window TITLE
The bus is found through DBUS_SESSION_BUS_ADDRESS, as a screen reader finds it.
"""
import json
import subprocess
import sys
import time

import pyatspi

# Roles a person acts on.
CONTROL_ROLES = {
    "push button", "toggle button", "check box", "radio button", "slider", "spin button", "combo box",
    "entry", "password text", "page tab", "link", "list item", "menu button", "push button menu",
    "scroll bar", "dial", "table cell",
}


def states(acc):
    s = acc.getState()
    return {
        "focusable": s.contains(pyatspi.STATE_FOCUSABLE),
        "focused": s.contains(pyatspi.STATE_FOCUSED),
        "enabled": s.contains(pyatspi.STATE_ENABLED) or s.contains(pyatspi.STATE_SENSITIVE),
        "showing": s.contains(pyatspi.STATE_SHOWING),
        "editable": s.contains(pyatspi.STATE_EDITABLE),
        "selected": s.contains(pyatspi.STATE_SELECTED),
    }


def is_control(role, st, acc):
    if role in CONTROL_ROLES:
        return True
    # An editable text field; and a panel that acts (a card: a click takes it live).
    if role == "text" and st["editable"]:
        return True
    return False


def has_focus(acc, role):
    """Whether the keyboard is on the control: a list reports its current item as focused even while the
    list itself does not have the keyboard."""
    if not acc.getState().contains(pyatspi.STATE_FOCUSED):
        return False
    if role == "list item":
        parent = acc.parent
        return parent is not None and parent.getState().contains(pyatspi.STATE_FOCUSED)
    return True


def describe(acc):
    role = acc.getRoleName()
    st = states(acc)
    out = {"role": role, "name": acc.name or "", "description": acc.description or "", **st}
    try:
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        out["extents"] = [e.x, e.y, e.width, e.height]
    except NotImplementedError:
        out["extents"] = None
    try:
        v = acc.queryValue()
        out["value"] = {"current": v.currentValue, "min": v.minimumValue, "max": v.maximumValue}
        try:
            out["valueText"] = v.text
        except Exception:
            pass
    except NotImplementedError:
        pass
    return out


def walk(acc, depth=0, found=None, path=None):
    if found is None:
        found = []
    if acc is None or depth > 60:
        return found
    try:
        role = acc.getRoleName()
        st = states(acc)
    except Exception:
        return found
    if not st["showing"]:
        return found
    if is_control(role, st, acc):
        d = describe(acc)
        d["path"] = path or []
        found.append((acc, d))
    try:
        n = acc.childCount
    except Exception:
        return found
    for i in range(n):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, found, (path or []) + [i])
    return found


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for _ in range(100):
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and app.name.lower() == name.lower():
                return app
        time.sleep(0.1)
    return None


def windows(app):
    out = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is None:
            continue
        st = states(w)
        controls = [d for _, d in walk(w)]
        out.append({"role": w.getRoleName(), "name": w.name or "", "showing": st["showing"], "controls": controls})
    return out


def tab(app, title, presses):
    target = None
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == title:
            target = w
    if target is None:
        return {"error": "no window titled " + title}
    found = walk(target)
    focusable = [(acc, d) for acc, d in found if d["focusable"]]
    steps = []
    for _ in range(presses):
        subprocess.run(["xdotool", "key", "Tab"], check=False)
        focused = None
        for _attempt in range(20):
            time.sleep(0.05)
            for index, (acc, d) in enumerate(found):
                try:
                    if has_focus(acc, d["role"]):
                        focused = index
                        break
                except Exception:
                    continue
            if focused is not None:
                break
        if focused is None:
            # The keyboard is on something that is no control: a Tab stop a person cannot name or use.
            focused = focused_anything(target)
        steps.append(focused)
    return {"controls": [d for _, d in found], "focusable": len(focusable), "steps": steps}


def first_focused(acc, take, depth=0, path=None):
    """The first shown object under acc, in walk's order, that says it is focused and that take(acc, depth,
    path) turns into something: found by asking each shown object only its state (describing every control at
    each Tab was most of a test's time)."""
    if acc is None or depth > 60:
        return None
    try:
        st = acc.getState()
        if not st.contains(pyatspi.STATE_SHOWING):
            return None
        if st.contains(pyatspi.STATE_FOCUSED):
            found = take(acc, depth, path or [])
            if found is not None:
                return found
        n = acc.childCount
    except Exception:
        return None
    for i in range(n):
        try:
            found = first_focused(acc.getChildAtIndex(i), take, depth + 1, (path or []) + [i])
        except Exception:
            continue
        if found is not None:
            return found
    return None


def focused_anything(acc):
    """The focused object under acc, whatever its role: its role and name; None when none is focused."""
    return first_focused(acc, lambda a, depth, path: {"role": a.getRoleName(), "name": a.name or ""} if depth else None)


def window_titled(app, title):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == title:
            return w
    return None


def focused_in(window):
    """The control of the window that has the keyboard, as walk describes it (the first in its order)."""
    def control(acc, depth, path):
        role = acc.getRoleName()
        if not (is_control(role, states(acc), acc) and has_focus(acc, role)):
            return None
        d = describe(acc)
        d["path"] = path
        return d
    return first_focused(window, control)


def focus(app, title, keys, name, presses):
    window = window_titled(app, title)
    if window is None:
        return {"error": "no window titled " + title}
    if keys:
        subprocess.run(["xdotool", "key", "--delay", "60"] + keys.split(), check=False)
    time.sleep(0.3)
    now = focused_in(window)
    tabs = 0
    while name and (now is None or not now["name"].startswith(name)) and tabs < presses:
        subprocess.run(["xdotool", "key", "Tab"], check=False)
        tabs += 1
        time.sleep(0.15)
        now = focused_in(window)
    return {"focused": now, "tabs": tabs}


def named(window, name, depth=0):
    """The first object under window named name, whatever its role or state."""
    if window is None or depth > 60:
        return None
    try:
        if depth > 0 and (window.name or "") == name:
            return describe(window)
        n = window.childCount
    except Exception:
        return None
    for i in range(n):
        try:
            found = named(window.getChildAtIndex(i), name, depth + 1)
        except Exception:
            continue
        if found is not None:
            return found
    return None


def says_focused(app):
    out = []

    def visit(acc, window, depth, parent_says):
        if acc is None or depth > 60:
            return
        try:
            says = acc.getState().contains(pyatspi.STATE_FOCUSED)
            role = acc.getRoleName()
            if says and not (role == "list item" and parent_says):
                out.append({"window": window, "role": role, "name": acc.name or ""})
            n = acc.childCount
        except Exception:
            return
        for i in range(n):
            try:
                visit(acc.getChildAtIndex(i), window, depth + 1, says)
            except Exception:
                continue

    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None:
            visit(w, w.name or "", 0, False)
    return out


def listen(seconds, path):
    from gi.repository import GLib

    out = open(path, "w")

    def heard(event):
        try:
            source = event.source
            record = {"type": event.type, "detail1": event.detail1, "role": source.getRoleName(),
                      "name": source.name or ""}
        except Exception:
            return
        out.write(json.dumps(record) + "\n")
        out.flush()

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing", "object:announcement",
                                           "window:create")

    def ready():
        out.write('"ready"\n')
        out.flush()
        return False

    GLib.idle_add(ready)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    out.close()


def main():
    command, name = sys.argv[1], sys.argv[2]
    if command == "listen":
        listen(float(sys.argv[3]), sys.argv[4])
        return
    app = application(name)
    if app is None:
        print(json.dumps({"error": "no application named " + name + " on the accessibility bus"}))
        return
    if command == "windows":
        print(json.dumps({"windows": windows(app)}))
    elif command == "tab":
        print(json.dumps(tab(app, sys.argv[3], int(sys.argv[4]))))
    elif command == "saysfocused":
        print(json.dumps({"focused": says_focused(app)}))
    elif command == "object":
        window = window_titled(app, sys.argv[3])
        if window is None:
            print(json.dumps({"error": "no window titled " + sys.argv[3]}))
        else:
            print(json.dumps({"object": named(window, sys.argv[4])}))
    elif command == "focus":
        rest = sys.argv[4:] + ["", "", "0"]
        print(json.dumps(focus(app, sys.argv[3], rest[0], rest[1], int(rest[2]))))


if __name__ == "__main__":
    main()
