#!/usr/bin/python3
"""The demo roots of scripts/make-demo-root.py (behind scripts/run-host): it
never replaces a folder it did not make, and a card preview leaves the card as
it was.

Usage: python3 test_demo_root.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = None


def snapshot(folder):
    found = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(base, name), folder)] = None
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                found[os.path.relpath(os.path.join(base, name), folder)] = f.read()
    return found


class DemoRootTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def make(self, *args):
        return subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts/make-demo-root.py")]
                              + list(args), capture_output=True, text=True)

    def path(self, *parts):
        return os.path.join(self.tmp.name, *parts)

    def test_a_folder_it_did_not_make_survives_untouched(self):
        os.makedirs(self.path("copy-of-card/shortcuts"))
        with open(self.path("copy-of-card/shortcuts/Game"), "w") as f:
            f.write("#!/bin/sh\n")
        before = snapshot(self.path("copy-of-card"))
        out = self.make(self.path("copy-of-card"))
        self.assertNotEqual(0, out.returncode)
        self.assertIn("refusing", out.stderr)
        self.assertEqual(before, snapshot(self.path("copy-of-card")))

        # An empty folder, and a root it made itself, are its to fill.
        os.makedirs(self.path("empty"))
        for _ in range(2):
            self.assertEqual(0, self.make(self.path("empty")).returncode)
        self.assertTrue(os.path.isfile(self.path("empty/mnt/sd/shortcuts/Snake")))

    def test_card_preview_copies_icons_and_stands_in_for_scripts(self):
        card = self.path("card/shortcuts")
        os.makedirs(os.path.join(card, "Folder"))
        files = {"Game": b"#!/bin/sh\nrm -rf /\n", "Game.img": b"\x89PNG icon bytes",
                 ".hidden": b"x", "Tom's \"$x\"": b"#!/bin/sh\n"}
        for name, data in files.items():
            with open(os.path.join(card, name), "wb") as f:
                f.write(data)
        before = snapshot(self.path("card"))
        self.assertEqual(0, self.make("--card", card, self.path("root")).returncode)
        self.assertEqual(before, snapshot(self.path("card")))

        shown = self.path("root/mnt/sd/shortcuts")
        self.assertEqual(["Folder", "Game", "Game.img", "Tom's \"$x\""], sorted(os.listdir(shown)))
        self.assertTrue(os.path.isdir(os.path.join(shown, "Folder")))
        with open(os.path.join(shown, "Game.img"), "rb") as f:
            self.assertEqual(files["Game.img"], f.read())
        with open(os.path.join(shown, "Game"), "rb") as f:
            self.assertNotIn(b"rm -rf", f.read())
        self.assertTrue(os.access(os.path.join(shown, "Game"), os.X_OK))


if __name__ == "__main__":
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
