#!/usr/bin/python3
"""The launcher as a whole process on the dummy video driver: its start-up
lines, what it programs into the register file, and its fatal ends.

Usage: python3 test_startup.py BUILD_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from lib.host_launcher import host_launcher
from lib.launcher_log import START_LINES
from lib.testmain import run_tests

BUILD_DIR = None
ASSETS = ("background.img", "icon.img", "warning.img", "font.ttf")


def make_root(parent, shortcuts=(), icons=(), prescaler=None):
    root = os.path.join(parent, "root")
    os.makedirs(os.path.join(root, "mnt/sd/shortcuts"))
    os.makedirs(os.path.join(root, "usr/gp2x"))
    os.makedirs(os.path.join(root, "dev"))
    block = bytearray(0x10000)
    block[0x106E] = block[0x118E] = 0x04
    with open(os.path.join(root, "dev/mem"), "wb") as f:
        f.write(block)
    for name in shortcuts:
        with open(os.path.join(root, "mnt/sd/shortcuts", name), "w") as f:
            f.write("#!/bin/sh\n")
    for name in icons:
        shutil.copy(os.path.join(BUILD_DIR, "icon.img"),
                    os.path.join(root, "mnt/sd/shortcuts", name + ".img"))
    if prescaler is not None:
        with open(os.path.join(root, "usr/gp2x/lcd.cfg"), "w") as f:
            f.write(prescaler)
    return root


def register(root, offset):
    with open(os.path.join(root, "dev/mem"), "rb") as f:
        f.seek(offset)
        return struct.unpack("<H", f.read(2))[0]


def run_launcher(root, workdir=None, env_extra=None, until=None, timeout=10.0):
    """Runs the launcher until `until` is in its output (then ends it) or it ends.
    Returns (exit status or None if it was still running, output lines)."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", LAUNCHER_ROOT=root)
    env.update(env_extra or {})
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([host_launcher(os.path.join(BUILD_DIR, "launcher"))],
                                cwd=workdir or BUILD_DIR,
                                env=env, stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.time() + timeout
        status = None
        while time.time() < deadline:
            status = proc.poll()
            out.seek(0)
            text = out.read().decode("latin-1")
            if status is not None or (until and until in text):
                break
            time.sleep(0.05)
        if status is None:
            proc.kill()
            proc.wait()
        out.seek(0)
        return status, out.read().decode("latin-1").split("\n")[:-1]


class StartUp(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_normal_start_lines_and_registers(self):
        root = make_root(self.tmp, shortcuts=("b", "a"), icons=("a", "b"))
        icon = lambda n: 'Loading "%s/mnt/sd/shortcuts/%s.img"...\t\t\t\tOK' % (root, n)
        status, lines = run_launcher(root, until=icon("b"))
        self.assertIsNone(status, "the launcher must keep running")
        self.assertEqual(START_LINES + [icon("a"), icon("b")], lines)
        self.assertEqual(0x2E04, register(root, 0x0910))  # 133 MHz, set after 150
        self.assertEqual(0x8900, register(root, 0x0924))  # no prescaler file: 0
        self.assertEqual(0x0080, register(root, 0x3B48) & 0x0080)  # second core halted
        self.assertEqual(0xFFFF, register(root, 0x3B46))

    def test_saved_prescaler_reaches_the_display_clock(self):
        for text, value in (("5", 0x8E00), ("-1", 0x8800), ("", 0x8900)):
            with self.subTest(text=text):
                root = make_root(tempfile.mkdtemp(dir=self.tmp), prescaler=text)
                status, _ = run_launcher(root, until='Loading "icon.img"')
                self.assertIsNone(status)
                self.assertEqual(value, register(root, 0x0924))

    def test_failing_video_mode_ends_with_status_1(self):
        root = make_root(self.tmp)
        status, lines = run_launcher(root, env_extra={"SDL_VIDEODRIVER": "no-such-driver"})
        self.assertEqual(1, status)
        self.assertEqual(["Initializating SDL...\t\t\t\tERROR",
                          "Setting video mode...\t\t\t\tERROR"], lines)

    def test_missing_picture_or_font_ends_with_status_1(self):
        # file removed, shortcuts on the card, the last line written
        cases = (
            ("font.ttf", ("a",), 'Loading "font.ttf"...\t\t\t\tERROR'),
            ("background.img", ("a",), 'Loading "background.img"...\t\t\t\tERROR'),
            ("icon.img", ("a",), 'Loading "icon.img"...\t\t\t\tERROR'),
            ("warning.img", (), 'Loading "warning.img"...\t\t\t\tERROR'),
        )
        for missing, shortcuts, last in cases:
            with self.subTest(missing=missing):
                work = tempfile.mkdtemp(dir=self.tmp)
                for asset in ASSETS:
                    if asset != missing:
                        shutil.copy(os.path.join(BUILD_DIR, asset), work)
                root = make_root(tempfile.mkdtemp(dir=self.tmp), shortcuts=shortcuts)
                status, lines = run_launcher(root, workdir=work)
                self.assertEqual(1, status)
                self.assertEqual(last, lines[-1])

    def test_missing_or_empty_root_shows_the_warning_and_writes_nothing(self):
        for name, create in (("missing", False), ("empty", True)):
            with self.subTest(root=name):
                root = os.path.join(tempfile.mkdtemp(dir=self.tmp), "root")
                if create:
                    os.mkdir(root)
                status, lines = run_launcher(root, until="Closing font...")
                self.assertIsNone(status)
                self.assertIn('Loading "warning.img"...\t\t\t\tOK', lines)
                self.assertEqual(create, os.path.exists(root))
                if create:
                    self.assertEqual([], os.listdir(root))


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    run_tests()
