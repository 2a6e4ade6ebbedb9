#!/usr/bin/python3
"""End to end: the launcher on a hostile card, as a new user would meet it.
Huge icons, a named pipe as an icon, the device stand-ins and lcd.cfg linked
to files outside the root, and no console menu to hand over to: the launcher
starts at once in bounded memory, writes nothing outside the root, survives
the failed hand-over, and neither the shortcut it runs nor the console menu
it hands over to inherits any of its files.

Usage: python3 test_hostile_card.py BUILD_DIR
"""
import os
import sys
import tempfile
import unittest

from lib.blank_png import blank_png
from lib.card_files import write
from lib.xsession import XSession

BUILD_DIR = None
# Far above the launcher's own needs, far below one decoded 4096x4096 icon.
PEAK_LIMIT_KIB = 48 * 1024


def read(path):
    with open(path, "rb") as f:
        return f.read()


class HostileCard(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "root")
        outside = os.path.join(self.tmp.name, "outside")
        card = os.path.join(self.root, "mnt/sd/shortcuts")
        # "a" lists the descriptors it was started with; its icon is a pipe.
        self.listing = os.path.join(self.root, "tmp/fds")
        write(os.path.join(card, "a"), ("ls -l /proc/$$/fd > '%s'\n" % self.listing).encode())
        os.mkfifo(os.path.join(card, "a.img"))
        for name in ("b", "c"):
            write(os.path.join(card, name), b"#!/bin/sh\n")
            # 64 MiB decoded, a few KB on disk.
            write(os.path.join(card, name + ".img"), blank_png(4096))
        os.makedirs(os.path.join(self.root, "tmp"))
        write(os.path.join(self.root, "dev/batt"), b"\xbc\x02")
        # The register block and the prescaler file lead out of the root.
        block = bytearray(0x10000)
        block[0x106E] = block[0x118E] = 0x04
        self.outside = {os.path.join(outside, "mem"): bytes(block),
                        os.path.join(outside, "lcd.cfg"): b"7"}
        for path, data in self.outside.items():
            write(path, data)
        os.symlink(os.path.join(outside, "mem"), os.path.join(self.root, "dev/mem"))
        os.makedirs(os.path.join(self.root, "usr/gp2x"))
        os.symlink(os.path.join(outside, "lcd.cfg"), os.path.join(self.root, "usr/gp2x/lcd.cfg"))
        self.session = XSession()
        self.session.start_x()

    def tearDown(self):
        self.session.stop()
        self.tmp.cleanup()

    def peak_kib(self):
        with open("/proc/%d/status" % self.session.launcher.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def test_hostile_card(self):
        s = self.session
        s.start_launcher(BUILD_DIR, self.root, os.path.join(self.tmp.name, "log"))
        card = os.path.join(self.root, "mnt/sd/shortcuts")
        s.wait_for_log('Loading "%s/c.img"...\t\t\t\tERROR' % card)
        s.settle(0.5)
        self.assertLess(self.peak_kib(), PEAK_LIMIT_KIB)
        self.assertNotIn('"%s/a.img"' % card, s.log(), "a pipe is no icon to load")

        # Settings: the battery gauge is opened, the prescaler changed twice.
        s.press_until_frame_changes("x")
        for key in ("Down", "Down", "b", "b"):
            s.press_until_frame_changes(key)
        s.press_until("x", lambda: s.log().count('Loading "background.img"') >= 2,
                      "the menu again")
        s.settle()

        # No console menu to start: the launcher must go on where it was. The
        # hand-over sets the clock first, so a new clock line shows it was tried.
        clocks = lambda: s.log().count("920t clock")  # noqa: E731
        before = clocks()
        s.press_until("Escape", lambda: clocks() > before, "the hand-over to be tried")
        s.settle()
        s.press_until("b", lambda: os.path.exists(self.listing)
                      and os.path.getsize(self.listing) > 0,
                      "the shortcut to list its descriptors")
        s.settle()
        self.assertIsNone(s.launcher.poll(), "the launcher ended:\n" + s.log())
        with open(self.listing, encoding="latin-1") as f:
            listing = f.read()
        for name in ("font.ttf", "dev/batt", "dev/mem", "outside/mem"):
            self.assertNotIn(name, listing)

        for path, data in self.outside.items():
            self.assertEqual(data, read(path), path + " outside the root was written")

        # Now there is a console menu, and it starts as clean as the shortcut.
        handed = os.path.join(self.root, "tmp/menu-fds")
        menu = os.path.join(self.root, "usr/gp2x/gp2xmenu.gph")
        write(menu, ("#!/bin/sh\nls -l /proc/$$/fd > '%s.part'\nmv '%s.part' '%s'\n"
                     % (handed, handed, handed)).encode(), 0o755)
        s.press_until("Escape", lambda: os.path.exists(handed), "the console menu to start")
        s.wait_for_end()
        with open(handed, encoding="latin-1") as f:
            listing = f.read()
        for name in ("font.ttf", "dev/batt", "dev/mem", "outside/mem"):
            self.assertNotIn(name, listing)


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
