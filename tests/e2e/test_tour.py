#!/usr/bin/python3
"""End to end: the launcher in a real X server, driven by real key presses,
checked through screenshots, its log and what the demo card's scripts leave.

Usage: python3 test_tour.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from lib.testmain import run_tests
from lib.xsession import XSession

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)

BUILD_DIR = None
SLOT_X = (53, 159, 265)
ICON_Y = (90, 180)
NAME_Y = (128, 218)
# Sorted names on the demo card: page 1 holds the first six, page 2 the last two.
SPECIAL = 'Tom\'s "$HOME" `tour`'


def luminance(p):
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) // 1000


def shows_icon(image, slot):
    """An icon's tile left of its glyph is strongly coloured; the background is pale."""
    x, y = SLOT_X[slot % 3], ICON_Y[slot // 3]
    r, g, b = image.pixel(x - 16, y)
    return max(r, g, b) - min(r, g, b) > 60


def highlighted(image, slot):
    """The highlight's top border is a dark line across the name's centre."""
    x, y = SLOT_X[slot % 3], NAME_Y[slot // 3]
    return any(all(luminance(image.pixel(px, row)) < 130 for px in range(x - 10, x + 11))
               for row in range(y - 16, y - 4))


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class Tour(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.tmp.name, "root")
        subprocess.check_call([sys.executable, os.path.join(TOP, "scripts", "make-demo-root.py"),
                               cls.root], stdout=subprocess.DEVNULL)
        cls.session = XSession()
        cls.session.start_x()
        cls.session.start_launcher(BUILD_DIR, cls.root, os.path.join(cls.tmp.name, "log"))
        cls.session.wait_for_log('Loading "icon.img"')

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        cls.tmp.cleanup()

    def watch(self, ready):
        """A check that keeps the first screen `ready` accepts, and the list it goes in."""
        found = []

        def check():
            image = self.session.screenshot()
            if ready(image):
                found.append(image)
            return bool(found)
        return check, found

    def shot(self, ready=lambda image: True, what="the expected frame"):
        """The screen as soon as it shows what `ready` looks for."""
        check, found = self.watch(ready)
        self.session.wait_for(check, what)
        return found[0]

    def press(self, key, ready, what):
        """Holds `key` until the screen shows what `ready` looks for; returns that screen."""
        check, found = self.watch(ready)
        self.session.press_until(key, check, what)
        return found[0]

    def read(self, relative):
        with open(os.path.join(self.root, relative), encoding="latin-1") as f:
            return f.read()

    def test_tour(self):
        # One walk through the launcher: each step builds on the one before.
        first = self.shot(lambda i: shows_icon(i, 0), "the first page")
        self.assertEqual((320, 240), (first.width, first.height))
        self.assertTrue(all(shows_icon(first, s) for s in (0, 2, 4, 5)))
        self.assertTrue(highlighted(first, 0))
        self.assertFalse(highlighted(first, 1))

        # Each check also makes sure that the key acted once, not twice.
        moved = self.press("Right", lambda i: highlighted(i, 1), "the highlight on slot 1")
        self.assertFalse(highlighted(moved, 0))
        self.assertFalse(highlighted(self.shot(), 2))

        # Page 2 holds two entries; slot 1 is still filled.
        page2 = self.press("r", lambda i: not shows_icon(i, 2), "the second page")
        self.assertTrue(shows_icon(page2, 1))
        self.assertTrue(highlighted(page2, 1))

        # Launches the shortcut whose name is full of shell specials.
        self.session.press_until("b", lambda: os.path.exists(os.path.join(self.root,
                                                                          "tmp/launched.log")),
                                 "the shortcut to run")
        self.session.wait_for_log("Demo shortcut running")
        expected = os.path.join(self.root, "mnt/sd/shortcuts", SPECIAL)
        log = self.session.log()
        self.assertLess(log.index("Setting 920t clock to 200 Mhz..."),
                        log.index("Demo shortcut running"))
        # The script sleeps a second; then the menu comes back as it was.
        self.shot(lambda i: highlighted(i, 1) and shows_icon(i, 1), "the menu after the script")
        self.assertEqual(expected + "\n", self.read("tmp/launched.log"))

        # No icons, and the white veil over the background.
        settings = self.press("x", lambda i: not shows_icon(i, 0), "the settings screen")
        self.assertGreater(luminance(settings.pixel(5, 100)), 245)
        # Item 0: the launch clock goes up by 5; the first line now reads 205 MHz.
        self.press("b", lambda i: any(i.raw(x, y) != settings.raw(x, y)
                                      for x in range(40, 280) for y in range(22, 38)),
                   "the raised clock on the settings screen")
        self.session.press_until("x", lambda: self.session.log().count(
            'Loading "background.img"') >= 2, "the menu to load its pictures again")
        back = self.shot(lambda i: shows_icon(i, 1), "the menu again")
        self.assertTrue(highlighted(back, 1))  # same page and slot as before

        # SELECT: hand the console to its own menu program.
        self.session.press_until("Escape", lambda: os.path.exists(
            os.path.join(self.root, "tmp/console-menu.log")), "the console menu to start")
        program, workdir = self.read("tmp/console-menu.log").splitlines()
        self.assertEqual(os.path.join(self.root, "usr/gp2x/gp2xmenu.gph"), program)
        self.assertEqual(os.path.join(self.root, "usr/gp2x"), workdir)
        self.session.wait_for_end()
        self.assertIn("Setting 920t clock to 205 Mhz...", self.session.log())


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    run_tests()
