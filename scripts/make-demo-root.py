#!/usr/bin/python3
"""Prepares a sandbox root that looks like a console with a card in it.

Usage: python3 scripts/make-demo-root.py [--card SHORTCUTS] ROOT

ROOT/mnt/sd/shortcuts holds demo shortcuts (some with icons of their own, one
whose name is full of shell specials), ROOT/usr/gp2x a stand-in console menu,
ROOT/dev the register file and the battery reading.

With --card, the shortcuts are those of the folder SHORTCUTS instead, read and
never changed: the icons are copied, and each script becomes a stand-in that
only says it ran, because a card's scripts are written for the console.

ROOT must be empty, missing, or a root this script made before (it leaves a
marker file in each); only then is whatever it held replaced.
"""
import os
import shutil
import stat
import struct
import sys

from lib.card_files import write
from lib.drawing import EDGE_BASE, Canvas, circle, convex_polygon, ring, rounded_rect

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = ".launcher-demo-root"
# The checkout's own demo folder, also when an older version made it unmarked.
CHECKOUT_DEMO_ROOT = os.path.join(os.path.dirname(HERE), "demo-root")

# name, tile colour (None: the launcher's default icon), glyph
SHORTCUTS = (
    ("Calculator", (52, 150, 96), "bars"),
    ("Game Boy", None, None),
    ("Music Player", (226, 128, 40), "disc"),
    ("Notes", None, None),
    ("Picture Viewer", (128, 80, 196), "frame"),
    ("Snake", (40, 150, 160), "disc"),
    ("Terminal", None, None),
    ('Tom\'s "$HOME" `tour`', (200, 60, 70), "bars"),
)

SCRIPT = """#!/bin/sh
# Demo shortcut: shows that it ran, and leaves a note for the end-to-end tests.
root="$(cd "$(dirname "$0")/../../.." && pwd)"
echo "Demo shortcut running: $0"
printf '%s\\n' "$0" >> "$root/tmp/launched.log"
sleep 1
"""

CONSOLE_MENU = """#!/bin/sh
# Stand-in for the console's own menu program: says how it was started.
root="$(cd "$(dirname "$0")/../.." && pwd)"
echo "Console menu started as $0 in $(pwd)"
# Written aside and renamed, so that a reader never finds it half written.
printf '%s\\n%s\\n' "$0" "$(pwd)" > "$root/tmp/.console-menu.log"
mv "$root/tmp/.console-menu.log" "$root/tmp/console-menu.log"
"""

REGISTER_BLOCK_SIZE = 0x10000
GPIO_H_OUT, GPIO_H_LEVEL = 0x106E, 0x118E
BATTERY_READING = 720  # "Medium"


def icon(colour, glyph):
    dark = tuple(int(v * 0.55) for v in colour)
    c = Canvas(48, 48, lambda x, y: EDGE_BASE)
    c.paint(rounded_rect(2, 2, 46, 46, 10), dark)
    c.paint(rounded_rect(3, 3, 45, 45, 9), colour)
    white = (255, 255, 255)
    if glyph == "bars":
        for y in (15, 22, 29):
            c.paint(rounded_rect(13, y, 35, y + 4, 2), white)
    elif glyph == "disc":
        c.paint(ring(24, 24, 11, 5), white)
        c.paint(circle(24, 24, 3), white)
    else:
        c.paint(rounded_rect(12, 13, 36, 35, 3), white)
        c.paint(convex_polygon((15, 32), (22, 21), (29, 32)), colour)
    return c


def owned(root):
    """Whether this script may replace what root holds."""
    if not os.path.isdir(root) or not os.listdir(root):
        return True
    return os.path.exists(os.path.join(root, MARKER)) or root == CHECKOUT_DEMO_ROOT


def demo_shortcuts(shortcuts, executable):
    for name, colour, glyph in SHORTCUTS:
        write(os.path.join(shortcuts, name), SCRIPT.encode(), executable)
        if colour:
            icon(colour, glyph).image(keyed=True).save(os.path.join(shortcuts, name + ".img"), "PNG")


def card_shortcuts(card, shortcuts, executable):
    os.makedirs(shortcuts)
    for name in sorted(os.listdir(card)):
        source, target = os.path.join(card, name), os.path.join(shortcuts, name)
        if name.startswith("."):
            continue  # the launcher lists no hidden entries
        if os.path.isdir(source):
            os.mkdir(target)  # listed, but runs nothing
        elif name.endswith(".img"):
            try:
                with open(source, "rb") as picture:
                    write(target, picture.read())
            except OSError as error:
                print("Skipping icon %s: %s" % (source, error))
        else:
            write(target, SCRIPT.encode(), executable)


def main():
    args = sys.argv[1:]
    card = None
    if len(args) == 3 and args[0] == "--card":
        card = os.path.abspath(args[1])
        args = args[2:]
    if len(args) != 1 or (card is not None and not os.path.isdir(card)):
        sys.exit(__doc__)
    root = os.path.abspath(args[0])
    if root == "/":
        sys.exit("refusing to use / as a sandbox root")
    if not owned(root):
        sys.exit("refusing to replace %s: it holds files and was not made by %s"
                 % (root, os.path.basename(__file__)))
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    write(os.path.join(root, MARKER), b"")
    shortcuts = os.path.join(root, "mnt", "sd", "shortcuts")
    executable = stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH
    if card is None:
        demo_shortcuts(shortcuts, executable)
    else:
        card_shortcuts(card, shortcuts, executable)
    write(os.path.join(root, "usr", "gp2x", "gp2xmenu.gph"), CONSOLE_MENU.encode(), executable)
    block = bytearray(REGISTER_BLOCK_SIZE)
    block[GPIO_H_OUT] = block[GPIO_H_LEVEL] = 0x04  # the screen is lit
    write(os.path.join(root, "dev", "mem"), bytes(block))
    write(os.path.join(root, "dev", "batt"), struct.pack("<H", BATTERY_READING))
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    print("Demo sandbox root: %s" % root)


if __name__ == "__main__":
    main()
