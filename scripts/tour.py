#!/usr/bin/python3
"""Runs the launcher on a private X server, walks through its screens with key
presses and saves screenshots of each.

Usage: python3 scripts/tour.py BUILD_DIR DEMO_ROOT OUTPUT_DIR
"""
import os
import sys
import tempfile

from lib.xsession import XSession

# key to press (None: none), screenshot name, what the step shows
TOUR = (
    (None, "menu", "the menu, first page"),
    ("Right", "menu-moved", "the highlight moved right"),
    ("r", "menu-page-2", "the second page"),
    ("x", "settings", "the settings screen"),
    ("b", "settings-clock-up", "the launch clock raised by 5 MHz"),
    ("x", "menu-again", "back to the menu"),
)


def run_tour(build_dir, root, out_dir):
    session = XSession()
    saved = []
    try:
        session.start_x()
        session.start_launcher(build_dir, root, os.path.join(out_dir, "launcher.log"))
        session.wait_for_log('Loading "icon.img"')
        session.settle(1.0)
        for key, name, what in TOUR:
            if key:
                session.press_until_frame_changes(key)
                # A screen switch may draw more than one frame: keep the last.
                session.settle()
            path = os.path.join(out_dir, name + ".png")
            session.screenshot(path)
            saved.append((path, what))
    finally:
        session.stop()
    return saved


def run_empty_card(build_dir, out_dir):
    """The warning a console without a card shows."""
    session = XSession()
    try:
        session.start_x()
        with tempfile.TemporaryDirectory() as empty_root:
            session.start_launcher(build_dir, empty_root, os.path.join(out_dir, "empty.log"))
            session.settle(1.0)
            path = os.path.join(out_dir, "no-card.png")
            session.screenshot(path)
    finally:
        session.stop()
    return [(path, "the empty-card warning")]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    build_dir, root, out_dir = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(out_dir, exist_ok=True)
    shots = run_tour(build_dir, root, out_dir) + run_empty_card(build_dir, out_dir)
    print("Screenshots:")
    for path, what in shots:
        print("  %-40s %s" % (path, what))


if __name__ == "__main__":
    main()
