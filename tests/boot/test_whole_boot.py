#!/usr/bin/env python3
"""The console binary on a real kernel and a real framebuffer: the whole boot.

qemu-system-arm boots the test kernel (Linux 6.1 with the old ARM ABI as its
native ABI, on the ARMv4T model ti925t, with a 320x240 PL110 framebuffer and
fbcon) with an initramfs that holds the console: the test's /init, BusyBox as
/bin/sh, the stand-in console menu as /usr/gp2x/gp2xmenu, and the card made
from the package zip. The /init lays the console out (see guest/init.c) and
takes the test's commands on the serial console: buttons are pressed by
setting their GPIO pin levels in the sparse /dev/mem, as the console's
hardware would.

The frames on the emulated display (the monitor's screendump, mapped back to
RGB565) must equal, pixel for pixel, the PC build's frames of the same card
under Xvfb.

Usage: test_whole_boot.py GUEST_DIR CONSOLE_BUILD_DIR HOST_BUILD_DIR [TEST...]
  GUEST_DIR          the guest's programs: init and console_menu
  CONSOLE_BUILD_DIR  the console build with launcher-sd.zip, kernel/ and busybox/
                     (scripts/console-boot makes them)
  HOST_BUILD_DIR     a PC build (host platform), whose frames are the reference
  TEST               test classes or methods to run (default: all)
Exits 77 (skipped) where qemu-system-arm or Xvfb is missing.
"""
import ctypes
import io
import os
import queue
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from PIL import Image

from lib.console import BUTTON_PINS
from lib.launcher_log import START_LINES
from lib.xsession import XSession

SKIPPED = 77
GUEST_DIR = CONSOLE_BUILD = HOST_BUILD = None
QEMU = "qemu-system-arm"

# The buttons' pins as the board's /init takes them: level register (hex) and bit.
BTN_RIGHT, BTN_SELECT, BTN_B, BTN_X, BTN_CLICK, BTN_A = (
    "%x %d" % BUTTON_PINS[name] for name in ("RIGHT", "SELECT", "B", "X", "CLICK", "A"))
# Their keys on the PC.
KEYS = {BTN_RIGHT: "Right", BTN_SELECT: "Escape", BTN_B: "b", BTN_X: "x"}
BATTERY_MEDIUM = 700
PRESCALER = "3"

# Records what ran: its own path and the CPU clock register (PLL) it ran at,
# the two bytes at 0xC0000910 of /dev/mem (1610613896 blocks of 2).
EVIDENCE = """#!/bin/sh
{ echo "$0"; dd if=/dev/mem bs=2 skip=1610613896 count=1 2>/dev/null | od -x; } > /mnt/sd/.ran
mv /mnt/sd/.ran /mnt/sd/ran.txt
"""
# How nearly every console program ends: the boot menu in its place.
GP2X_ENDING = """#!/bin/sh
echo "$0" > /mnt/sd/ended.txt
cd /usr/gp2x; exec ./gp2xmenu
"""


def icon(kind):
    """A 32x32 PNG: RGB with the magenta colour key, RGBA with soft edges, or paletted."""
    image = Image.new("RGB", (32, 32), (255, 0, 255))
    for y in range(4, 28):
        for x in range(4, 28):
            image.putpixel((x, y), (20 + x * 7, 200 - y * 5, 90 + (x ^ y) * 5))
    if kind == "rgba":
        image = image.convert("RGBA")
        for y in range(32):
            for x in range(32):
                r, g, b, _ = image.getpixel((x, y))
                image.putpixel((x, y), (r, g, b, min(255, 16 * min(x, y, 31 - x, 31 - y))))
    elif kind == "paletted":
        image = image.convert("P", palette=Image.ADAPTIVE, colors=16)
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


# The card's shortcuts in the menu's order: (file name, script, icon or None).
# The names hold kerned pairs and a Latin-1 letter.
SHORTCUTS = [
    (b"Another World", EVIDENCE, icon("rgb")),
    (b"Back to the menu", GP2X_ENDING, None),
    (b"Caf\xe9 Wave", EVIDENCE, icon("rgba")),
    (b"Tyrian 2000", EVIDENCE, icon("paletted")),
]
# What the stand-in console menu runs when asked: a program that ends the GP2X way.
GAME = ("game.gpe", GP2X_ENDING)
# The card of a first boot: the package and the owner's programs, no shortcut
# but the finder's entry. (path on the card, bytes)
FINDER_ENTRY = "+ Programs"
FOUND_ENDING = """#!/bin/sh
echo "$(pwd) $0" > /mnt/sd/ended.txt
cd /usr/gp2x; exec ./gp2xmenu
"""
PROGRAMS = [
    ("games/Alpha/alpha.gpe", FOUND_ENDING.encode()),
    ("games/Alpha/alpha.png", icon("rgba")),
    ("It's Beta/beta.GPU", FOUND_ENDING.encode()),
]

# --- The initramfs ---


class Cpio:
    """A cpio archive in the kernel's "newc" format."""

    def __init__(self):
        self.out = io.BytesIO()
        self.inode = 1000

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        name = name.encode("latin-1") if isinstance(name, str) else name
        name = name.lstrip(b"/") or b"."
        self.inode += 1
        fields = (self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1],
                  len(name) + 1, 0)
        header = b"070701" + b"".join(b"%08X" % field for field in fields)
        self.out.write(header + name + b"\0")
        self.out.write(b"\0" * (-self.out.tell() % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-self.out.tell() % 4))

    def directory(self, name, mode=0o755):
        self._entry(name, stat.S_IFDIR | mode)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor, mode=0o600):
        self._entry(name, stat.S_IFCHR | mode, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def initramfs(path, first_boot=False):
    """The console as the test boots it, written to `path`: a card with the
    test's shortcuts, or on a first boot with the finder's entry and PROGRAMS."""
    cpio = Cpio()
    for name in ("dev", "proc", "tmp", "bin", "usr", "usr/bin", "usr/gp2x", "mnt", "mnt/sd",
                 "card", "card/shortcuts"):
        cpio.directory(name)
    cpio.char_device("dev/console", 5, 1)
    cpio.file("init", read(os.path.join(GUEST_DIR, "init")), 0o755)
    cpio.file("bin/busybox", read(os.path.join(CONSOLE_BUILD, "busybox", "busybox")), 0o755)
    for link in read(os.path.join(CONSOLE_BUILD, "busybox", "busybox.links")).decode().split():
        cpio.symlink(link, "/bin/busybox")
    cpio.file("usr/gp2x/gp2xmenu", read(os.path.join(GUEST_DIR, "console_menu")), 0o755)
    cpio.file("usr/gp2x/lcd.cfg", PRESCALER.encode())
    # The card: the package unpacked at its root, as its owner would.
    with zipfile.ZipFile(os.path.join(CONSOLE_BUILD, "launcher-sd.zip")) as package:
        for info in package.infolist():
            if info.filename.startswith("shortcuts/") and not first_boot:
                continue
            mode = (info.external_attr >> 16) & 0o7777
            if info.is_dir():
                cpio.directory("card/" + info.filename.rstrip("/"), mode or 0o755)
            else:
                cpio.file("card/" + info.filename, package.read(info), mode or 0o644)
    if first_boot:
        folders = set()
        for name, _ in PROGRAMS:
            parts = name.split("/")[:-1]
            folders.update("card/" + "/".join(parts[:depth]) for depth in range(1, len(parts) + 1))
        for folder in sorted(folders):
            cpio.directory(folder)
        for name, data in PROGRAMS:
            cpio.file("card/" + name, data, 0o755)
        with open(path, "wb") as f:
            f.write(cpio.finish())
        return
    for name, script, picture in SHORTCUTS:
        cpio.file(b"card/shortcuts/" + name, script.encode(), 0o755)
        if picture:
            cpio.file(b"card/shortcuts/" + name + b".img", picture)
    cpio.file("card/" + GAME[0], GAME[1].encode(), 0o755)
    with open(path, "wb") as f:
        f.write(cpio.finish())


# --- The emulated board ---


def die_with_parent():
    """In the child before exec: it gets SIGKILL when this test ends in any way."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Board:
    """qemu-system-arm with the test kernel: the serial console carries the
    test's commands, the monitor takes screendumps. qemu runs in its own
    process group, which close() always ends, and dies with this process."""

    def __init__(self, work, dtb="versatile-pb-gp2x.dtb", first_boot=False):
        self.work = work
        self.serial_log = os.path.join(work, "serial.log")
        self.lines = queue.Queue()
        self.transcript = []
        kernel = os.path.join(CONSOLE_BUILD, "kernel")
        ramfs = os.path.join(work, "initramfs.cpio")
        initramfs(ramfs, first_boot)
        for end in ("in", "out"):
            os.mkfifo(os.path.join(work, "serial." + end))
        self.monitor_path = os.path.join(work, "monitor")
        self.qemu_log = os.path.join(work, "qemu.log")
        command = [QEMU, "-M", "versatilepb", "-cpu", "ti925t", "-m", "128M",
                   "-kernel", os.path.join(kernel, "zImage"), "-dtb", os.path.join(kernel, dtb),
                   "-initrd", ramfs, "-append", "console=ttyAMA0 rdinit=/init",
                   "-icount", "shift=auto,sleep=on",
                   "-display", "none", "-no-reboot", "-audiodev", "none,id=silent",
                   "-global", "pl041.audiodev=silent",
                   "-serial", "pipe:" + os.path.join(work, "serial"),
                   "-monitor", "unix:%s,server=on,wait=off" % self.monitor_path]
        with open(self.qemu_log, "wb") as log:
            self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=die_with_parent)
        self.to_guest = None
        self.monitor = None
        try:
            # NOTE: qemu opens both FIFOs read-write, so neither open waits.
            self.from_guest = os.open(os.path.join(work, "serial.out"), os.O_RDONLY)
            self.to_guest = os.open(os.path.join(work, "serial.in"), os.O_WRONLY)
            self.reader = threading.Thread(target=self._read_serial, daemon=True)
            self.reader.start()
            self.expect("@@ ready", timeout=120)
        except BaseException:
            self.close()
            raise

    def _read_serial(self):
        with open(self.serial_log, "wb") as log:
            pending = b""
            while True:
                data = os.read(self.from_guest, 4096)
                if not data:
                    break
                log.write(data)
                log.flush()
                pending += data
                *whole, pending = pending.split(b"\n")
                for line in whole:
                    self.lines.put(line.rstrip(b"\r").decode("latin-1"))

    def expect(self, text, timeout=60):
        """Waits for a serial line that holds `text`; returns the lines up to it."""
        deadline = time.time() + timeout
        seen = []
        while True:
            try:
                line = self.lines.get(timeout=1)
            except queue.Empty:
                if self.qemu.poll() is None and time.time() < deadline:
                    continue
                with open(self.qemu_log, errors="replace") as log:
                    ended = "qemu ended: %s" % log.read() if self.qemu.poll() is not None else ""
                raise AssertionError("no %r on the serial console within %d s; the last lines:\n%s\n%s"
                                     % (text, timeout, "\n".join(self.transcript[-30:]), ended))
            self.transcript.append(line)
            seen.append(line)
            if text in line:
                return seen

    def command(self, line, timeout=90):
        """Sends one command to the test's /init; returns its status and output lines."""
        self.transcript.append("> " + line)
        os.write(self.to_guest, line.encode("latin-1") + b"\n")
        seen = self.expect("@@ done ", timeout)
        output = [text[3:] for text in seen if text.startswith("@@>")]
        return int(seen[-1].rsplit(" ", 1)[1]), output

    def run(self, line, timeout=90):
        """A command that must succeed."""
        status, output = self.command(line, timeout)
        if status != 0:
            raise AssertionError("%r failed with status %d:\n%s" % (line, status, "\n".join(output)))
        return output

    def shell(self, command):
        return self.run("sh " + command)

    def file(self, path):
        """A text file of the guest, or None."""
        status, output = self.command("sh cat '%s'" % path)
        return "\n".join(output) if status == 0 else None

    def _monitor(self, command):
        if self.monitor is None:
            self.monitor = socket.socket(socket.AF_UNIX)
            self.monitor.settimeout(60)
            self.monitor.connect(self.monitor_path)
            self._prompt()
        self.monitor.sendall(command.encode() + b"\n")
        return self._prompt()

    def _prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.monitor.recv(4096)
            if not chunk:
                raise AssertionError("the qemu monitor closed")
            data += chunk
        return data

    def screen(self):
        """The display as the monitor's screendump shows it, as RGB565 values
        (qemu widens each channel by shifting it to the top of 8 bits)."""
        path = os.path.join(self.work, "screen.ppm")
        if os.path.exists(path):
            os.unlink(path)
        self._monitor("screendump " + path)
        with Image.open(path) as image:
            image = image.convert("RGB")
            return Screen(image.width, image.height,
                          [(r >> 3) << 11 | (g >> 2) << 5 | b >> 3 for r, g, b in image.getdata()])

    def close(self):
        try:
            if self.to_guest is not None and self.qemu.poll() is None:
                os.write(self.to_guest, b"reboot\n")
                self.qemu.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        finally:
            if self.qemu.poll() is None:
                os.killpg(self.qemu.pid, signal.SIGKILL)
                self.qemu.wait()
            for fd in (self.to_guest, getattr(self, "from_guest", None)):
                if fd is not None:
                    os.close(fd)
            if self.monitor is not None:
                self.monitor.close()


class Screen:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def save(self, path):
        data = bytes(channel for p in self.pixels
                     for channel in ((p >> 11) << 3, (p >> 5 & 63) << 2, (p & 31) << 3))
        Image.frombytes("RGB", (self.width, self.height), data).save(path)


def differences(screen, frame):
    """The pixels where the board's screen and the PC's frame differ, as (x, y);
    all of them where the sizes differ."""
    if (screen.width, screen.height) != (frame.width, frame.height):
        return [(x, y) for y in range(frame.height) for x in range(frame.width)]
    return [(x, y) for y in range(frame.height) for x in range(frame.width)
            if screen.at(x, y) != frame.raw(x, y)]


# The stand-in console menu's picture: eight bars in RGB565.
CONSOLE_MENU_BARS = [0xFFFF, 0xFFE0, 0x07FF, 0x07E0, 0xF81F, 0xF800, 0x001F, 0x0000]


def shows_console_menu(screen):
    return all(screen.at(screen.width * (2 * bar + 1) // 16, screen.height // 2) == colour
               for bar, colour in enumerate(CONSOLE_MENU_BARS))


# --- The PC's frames of the same card ---


def pc_frames(work):
    """The PC build's frames of the test's card as the install leaves it (its
    program finder gives GAME a shortcut), after the presses the board gets:
    the first menu, one step right, the settings screen, the menu back, and
    one more step right."""
    root = os.path.join(work, "pc-root")
    card = os.path.join(root, "mnt", "sd")
    shortcuts = os.path.join(card, "shortcuts")
    os.makedirs(shortcuts)
    os.makedirs(os.path.join(root, "usr", "gp2x"))
    os.makedirs(os.path.join(root, "dev"))
    for name, script, picture in SHORTCUTS:
        path = os.path.join(shortcuts.encode(), name)
        with open(path, "w") as f:
            f.write(script)
        if picture:
            with open(path + b".img", "wb") as f:
                f.write(picture)
    with open(os.path.join(card, GAME[0]), "w") as f:
        f.write(GAME[1])
    with zipfile.ZipFile(os.path.join(CONSOLE_BUILD, "launcher-sd.zip")) as package:
        package.extract("launcher/find-programs", card)
    subprocess.run(["sh", os.path.join(card, "launcher", "find-programs"), card], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(root, "usr", "gp2x", "lcd.cfg"), "w") as f:
        f.write(PRESCALER)
    mem = bytearray(65536)
    mem[0x106E] = mem[0x118E] = 0x04  # the screen lit
    with open(os.path.join(root, "dev", "mem"), "wb") as f:
        f.write(mem)
    with open(os.path.join(root, "dev", "batt"), "wb") as f:
        f.write(BATTERY_MEDIUM.to_bytes(2, "little"))

    session = XSession()
    try:
        session.start_x()
        session.start_launcher(HOST_BUILD, root, os.path.join(work, "pc.log"))
        session.wait_for_log('Loading "icon.img"')
        frames = {"menu": settled(session)}
        for name, button in (("moved", BTN_RIGHT), ("settings", BTN_X), ("back", BTN_X),
                             ("moved twice", BTN_RIGHT)):
            session.press_until_frame_changes(KEYS[button])
            frames[name] = settled(session)
        return frames
    finally:
        session.stop()


def pc_first_boot_frames(work):
    """The PC build's frames of the first boot's card once the program finder
    has run on it: the first menu, and one step right."""
    root = os.path.join(work, "pc-root")
    card = os.path.join(root, "mnt", "sd")
    with zipfile.ZipFile(os.path.join(CONSOLE_BUILD, "launcher-sd.zip")) as package:
        for info in package.infolist():
            if info.filename.startswith(("shortcuts/", "launcher/find-programs")):
                package.extract(info, card)
    for name, data in PROGRAMS:
        os.makedirs(os.path.dirname(os.path.join(card, name)), exist_ok=True)
        with open(os.path.join(card, name), "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "usr", "gp2x"))
    with open(os.path.join(root, "usr", "gp2x", "lcd.cfg"), "w") as f:
        f.write(PRESCALER)
    subprocess.run(["sh", os.path.join(card, "launcher", "find-programs"), card], check=True,
                   stdout=subprocess.DEVNULL)

    session = XSession()
    try:
        session.start_x()
        session.start_launcher(HOST_BUILD, root, os.path.join(work, "pc.log"))
        session.wait_for_log('Loading "icon.img"')
        frames = {"found": settled(session)}
        session.press_until_frame_changes(KEYS[BTN_RIGHT])
        frames["found moved"] = settled(session)
        return frames
    finally:
        session.stop()


def settled(session):
    """The screen once it has stayed the same for a while."""
    frame = session.screenshot()
    while True:
        session.settle(0.5)
        again = session.screenshot()
        if again.pixels == frame.pixels:
            return frame
        frame = again


# --- The tests ---

LOG = "/mnt/sd/launcher/launcher.log"
# What the launcher writes from its start to its first menu frame.
MENU_LINES = START_LINES + ['Loading "/mnt/sd/shortcuts/%s.img"...\t\t\t\tOK' % name.decode("latin-1")
                            for name, _, picture in SHORTCUTS if picture]
# fbcon's text cursor: the first character cell of the text console (an 8x8
# font at 320x240). Where no terminal is in graphics mode, it blinks there.
CURSOR_CELL = (8, 8)
# How long a picture or a file may take to come, in host seconds.
PATIENCE = 60


class BoardTest(unittest.TestCase):
    """A board for each test; its serial log, the transcript of the test's
    commands and the screens that differed are kept when a test fails."""
    frames = None

    @classmethod
    def setUpClass(cls):
        if BoardTest.frames is None:
            work = tempfile.mkdtemp(prefix="whole-boot-pc-")
            try:
                BoardTest.frames = pc_frames(work)
            finally:
                shutil.rmtree(work)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="whole-boot-")
        self.board = None
        self.started = time.time()

    def tearDown(self):
        if self.board is not None:
            self.board.close()
            with open(os.path.join(self.work, "transcript.txt"), "w") as out:
                out.write("\n".join(self.board.transcript) + "\n")
        if self.failed():
            kept = self.work + "-failed"
            shutil.copytree(self.work, kept, ignore=shutil.ignore_patterns(
                "serial.in", "serial.out", "monitor", "*.cpio", "*.ppm"))
            sys.stderr.write("The board's serial log and screens are in %s\n" % kept)
        shutil.rmtree(self.work)
        sys.stderr.write("(%.1f s) " % (time.time() - self.started))

    def failed(self):
        outcome = self._outcome
        if hasattr(outcome, "errors"):  # Python 3.10 and older
            return any(error for _, error in outcome.errors)
        # A subtest's failure is recorded under the subtest.
        return any(getattr(test, "test_case", test) is self
                   for test, _ in outcome.result.failures + outcome.result.errors)

    def boot(self, dtb="versatile-pb-gp2x.dtb", first_boot=False):
        """The board, up to the stand-in console menu that the firmware starts."""
        self.board = Board(self.work, dtb, first_boot)
        self.assertConsoleMenu("./gp2xmenu")
        return self.board

    def assertScreen(self, name, outside=(0, 0)):
        """The board comes to show the PC's frame `name`, pixel for pixel (but
        for a top left corner of the size `outside`)."""
        deadline = time.time() + PATIENCE
        while True:
            screen = self.board.screen()
            wrong = [(x, y) for x, y in differences(screen, self.frames[name])
                     if x >= outside[0] or y >= outside[1]]
            if not wrong:
                return
            if time.time() > deadline:
                stem = name.replace(" ", "-")
                screen.save(os.path.join(self.work, "board-%s.png" % stem))
                self.frames[name].image().save(os.path.join(self.work, "pc-%s.png" % stem))
                self.fail("the board's %s frame differs from the PC's in %d pixels, the first %s"
                          % (name, len(wrong), wrong[:5]))
            time.sleep(0.1)

    def assertConsoleMenu(self, argument0):
        """The stand-in console menu, started as `argument0` in /usr/gp2x, shows its picture."""
        self.board.run("wait /tmp/console-menu-shown %s in /usr/gp2x" % argument0)
        self.assertTrue(shows_console_menu(self.board.screen()), "the console menu's picture")

    def console_menu_runs(self, program, until):
        """Runs a program from the stand-in console menu, as its owner would:
        B is held until `until` (a tap condition of the board's /init)."""
        self.board.shell("echo %s > /tmp/console-menu-run" % program)
        self.board.run("tap %s %s" % (BTN_B, until))

    def install(self):
        """launcher-install.gpe from the console's menu: it starts the launcher."""
        self.console_menu_runs("launcher-install.gpe", "file /mnt/sd/launcher-install.log")
        # The log names the version first and the outcome last.
        status, _ = self.board.command("wait /mnt/sd/launcher-install.log Installed:")
        self.assertEqual(0, status, self.board.file("/mnt/sd/launcher-install.log"))

    def uptime(self):
        """The board's own clock, in seconds."""
        return float(self.board.shell("cat /proc/uptime")[0].split()[0])

    def wait_for_menu(self, starts=1):
        """Until the log holds the `starts`-th start of the launcher up to its
        menu (its last icon is loaded just before the frame is drawn)."""
        board = self.board
        board.run("wait %s %s" % (LOG, MENU_LINES[-1]))
        deadline = time.time() + PATIENCE
        while True:
            runs = board.file(LOG).split(START_LINES[0])
            if len(runs) > starts and MENU_LINES[-1] in runs[starts]:
                return
            self.assertLess(time.time(), deadline, "no start %d of the launcher" % starts)
            board.shell("sleep 1")


class WholeBoot(BoardTest):
    def test_boot_menu_launch_settings_and_hand_over(self):
        board = self.boot()
        # The kernel's and the board's start-up lines.
        self.assertTrue(any("Run /init as init process" in line for line in board.transcript))
        self.assertIn("init: /dev/fb0 320x240, 32 bits per pixel", board.transcript)
        self.install()
        self.wait_for_menu()
        self.assertScreen("menu")

        # At the next start the firmware runs the boot wrapper, which runs the
        # launcher and keeps the last run's log.
        board.run("stop")
        board.run("start")
        board.run("wait %s.old %s" % (LOG, MENU_LINES[-1]))
        self.wait_for_menu()
        self.assertScreen("menu")
        self.assertEqual(MENU_LINES, board.file(LOG).splitlines())
        self.assertEqual(MENU_LINES, board.file(LOG + ".old").splitlines())
        launcher = board.shell("pidof launcher")

        board.run("tap %s frame" % BTN_RIGHT)
        self.assertScreen("moved")
        board.run("batt %d" % BATTERY_MEDIUM)
        board.run("tap %s frame" % BTN_X)
        self.assertScreen("settings")
        board.run("tap %s frame" % BTN_X)
        self.assertScreen("back")

        # "Back to the menu" ends the GP2X way: the same launcher carries on.
        board.run("tap %s file /mnt/sd/ended.txt" % BTN_B)
        self.assertEqual("/mnt/sd/shortcuts/Back to the menu", board.file("/mnt/sd/ended.txt"))
        self.assertScreen("back")
        self.assertEqual(launcher, board.shell("pidof launcher"))

        board.run("tap %s frame" % BTN_RIGHT)
        self.assertScreen("moved twice")
        board.run("tap %s file /mnt/sd/ran.txt" % BTN_B)
        # The script ran under BusyBox's sh, at 200 MHz.
        script, pll = board.file("/mnt/sd/ran.txt").splitlines()[:2]
        self.assertEqual("/mnt/sd/shortcuts/Caf\xe9 Wave", script)
        self.assertEqual(["0000000", "4904"], pll.split())
        self.assertScreen("moved twice")
        self.assertEqual(1, board.file(LOG).count(START_LINES[0]))

        # SELECT: the console's menu, in /usr/gp2x.
        board.shell("rm /tmp/console-menu-shown")
        board.run("tap %s file /tmp/console-menu-shown" % BTN_SELECT)
        self.assertConsoleMenu("/usr/gp2x/gp2xmenu.gph")
        # A program started there that ends the GP2X way brings the launcher back.
        board.shell("rm /mnt/sd/ended.txt")
        self.console_menu_runs(GAME[0], "file /mnt/sd/ended.txt")
        self.wait_for_menu(starts=2)
        self.assertScreen("menu")

    def test_the_bare_launcher_as_the_console_menu_in_a_session_of_its_own(self):
        # As an init or an rc script starts a program: a session leader,
        # without a terminal and with one.
        board = self.boot()
        board.run("stop")
        # The card as the install leaves it.
        board.shell("sh /mnt/sd/launcher/find-programs")
        board.shell("cp /mnt/sd/launcher/launcher /usr/gp2x/gp2xmenu")
        board.shell("cp /mnt/sd/launcher/*.img /mnt/sd/launcher/font.ttf /usr/gp2x/")
        for terminal in ("", "/dev/tty1"):
            with self.subTest(terminal=terminal or "none"):
                board.run(("start " + terminal).strip())
                board.expect(MENU_LINES[-1].split("\t")[0], timeout=PATIENCE)
                self.assertScreen("menu")
                board.run("tap %s frame" % BTN_RIGHT)
                self.assertScreen("moved")
                board.run("stop")


# The CPU clock register (PLL) at the launcher's clocks, in MHz.
PLL = {33: 0x0504, 133: 0x2E04}
REG_CPU_PLL_SET = 0x0910


class PowerSaving(BoardTest):
    """The launcher's idle power saving on the board: the /init steps the wall
    clock that the launcher's idle time is read from, and wires the blanking
    output to its pin level as the console does."""

    def blanking(self):
        """(output lit, level lit, how often the level followed the output)."""
        return tuple(int(n) for n in self.board.run("blanking")[0].split())

    def clock_mhz(self):
        pll = int(self.board.run("peek %x" % REG_CPU_PLL_SET)[0], 16)
        return next((mhz for mhz, value in PLL.items() if value == pll), hex(pll))

    def clock_lines(self):
        return [int(line.split()[4]) for line in self.board.file(LOG).splitlines()
                if line.startswith("Setting 920t clock to ")]

    def until_blanking(self, state):
        deadline = time.time() + PATIENCE
        while self.blanking() != state:
            self.assertLess(time.time(), deadline, "the blanking line as %s" % (state,))
            self.board.shell("sleep 1")

    def test_idle_blanks_once_at_33_mhz_until_an_acted_on_press(self):
        board = self.boot()
        self.install()
        self.wait_for_menu()
        self.assertScreen("menu")
        self.assertEqual((1, 1, 0), self.blanking())
        self.assertEqual([150, 133], self.clock_lines())

        # Under 300 s of idle time: nothing.
        board.run("clock 200")
        board.shell("sleep 1")
        self.assertEqual(((1, 1, 0), 133), (self.blanking(), self.clock_mhz()))

        # Beyond it: 33 MHz and the screen blanked, once, however many turns the
        # loop takes meanwhile (about 60 a second).
        board.run("clock 200")
        self.until_blanking((0, 0, 1))
        board.shell("sleep 2")
        self.assertEqual(((0, 0, 1), 33), (self.blanking(), self.clock_mhz()))
        self.assertEqual([150, 133, 33], self.clock_lines())

        # A, which the menu does not act on, leaves it so.
        board.run("hold %s 500" % BTN_A)
        board.shell("sleep 1")
        self.assertEqual(((0, 0, 1), 33), (self.blanking(), self.clock_mhz()))

        # A move is acted on: it is drawn, and 133 MHz and the picture come back.
        board.run("tap %s frame" % BTN_RIGHT)
        self.until_blanking((1, 1, 2))
        board.shell("sleep 1")
        self.assertEqual(((1, 1, 2), 133), (self.blanking(), self.clock_mhz()))
        self.assertEqual([150, 133, 33, 133], self.clock_lines())
        self.assertScreen("moved")


class FirstBoot(BoardTest):
    """A card as its owner unzips the package beside their programs: the install
    finds them before the first menu."""

    frames = None

    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="whole-boot-pc-")
        try:
            cls.frames = pc_first_boot_frames(work)
        finally:
            shutil.rmtree(work)

    def test_the_first_menu_after_the_install_lists_the_cards_programs(self):
        board = self.boot(first_boot=True)
        self.install()
        finder_log = "/mnt/sd/launcher/find-programs.log"
        # The install's last line, once its finder has ended.
        board.run('wait /mnt/sd/launcher-install.log Program finder: Done: 2 added')
        self.assertIn('added "alpha" for /mnt/sd/games/Alpha/alpha.gpe, with the icon alpha.png',
                      board.file(finder_log))
        board.run('wait %s Loading "/mnt/sd/shortcuts/alpha.img"' % LOG)
        self.assertScreen("found")
        launcher = board.shell("pidof launcher")

        # "+ Programs" stays, for programs that come later: it finds none more.
        board.run("tap %s frame" % BTN_B)
        board.run("wait %s Done: 0 added, 2 already had a shortcut" % finder_log)
        self.assertScreen("found")
        board.run("tap %s frame" % BTN_RIGHT)
        self.assertScreen("found moved")

        # The program ends the GP2X way: the same launcher comes back.
        board.run("tap %s file /mnt/sd/ended.txt" % BTN_B)
        self.assertEqual("/mnt/sd/games/Alpha ./alpha.gpe", board.file("/mnt/sd/ended.txt"))
        self.assertScreen("found moved")
        self.assertEqual(launcher, board.shell("pidof launcher"))


class BadInput(BoardTest):
    """What the console's owner sees when the console is not as the launcher
    needs it: the console's menu, or the launcher's, never a black screen."""

    def test_a_framebuffer_that_refuses_the_console_mode_gives_the_console_menu(self):
        # A 160x120 panel: its memory cannot hold 320x240 at 16 bits.
        board = self.boot("versatile-pb-gp2x-small.dtb")
        self.assertIn("console menu: shown at 160x120, 32 bits per pixel", board.transcript)
        board.shell("rm /tmp/console-menu-shown")
        self.install()
        self.assertConsoleMenu("/usr/gp2x/gp2xmenu.gph")
        self.assertEqual(["Initializating SDL...\t\t\t\tOK", "Setting video mode...\t\t\t\tERROR"],
                         board.file(LOG).splitlines()[:2])
        # And so at every start.
        board.run("stop")
        board.shell("rm /tmp/console-menu-shown")
        board.run("start")
        self.assertConsoleMenu("/usr/gp2x/gp2xmenu.gph")

    def test_without_a_virtual_terminal_the_launcher_shows_its_menu(self):
        board = self.boot()
        self.install()
        self.wait_for_menu()
        # No terminal device at all: fbcon's terminal stays in text mode.
        board.run("stop")
        board.shell("rm /dev/tty0 /dev/tty[1-9]* /dev/vcs*")
        board.run("start")
        board.run("wait %s.old %s" % (LOG, MENU_LINES[-1]))
        self.wait_for_menu()
        # Its picture, but for the text cursor, which blinks in the top left corner.
        self.assertScreen("menu", outside=CURSOR_CELL)
        board.shell("sleep 1")
        self.assertScreen("menu", outside=CURSOR_CELL)
        # Its buttons act: SELECT hands over to the console's menu.
        board.shell("rm /tmp/console-menu-shown")
        board.run("tap %s file /tmp/console-menu-shown" % BTN_SELECT)
        self.assertConsoleMenu("/usr/gp2x/gp2xmenu.gph")

    def test_without_the_card_the_console_menu_comes_after_the_wait(self):
        board = self.boot()
        self.install()
        self.wait_for_menu()
        board.run("stop")
        board.run("card out")
        board.shell("rm /tmp/console-menu-shown")
        started = self.uptime()
        board.run("start")
        self.assertConsoleMenu("/usr/gp2x/gp2xmenu.gph")
        self.assertGreaterEqual(self.uptime() - started, 5.0)  # the boot wrapper's wait
        self.assertEqual([], board.shell("pidof launcher || true"))
        # A card that comes within the wait brings the launcher.
        board.run("stop")
        board.shell("rm /card/launcher/launcher.log*")
        board.run("start")
        board.shell("sleep 2")
        board.run("card in")
        self.wait_for_menu()
        self.assertScreen("menu")


def main():
    global GUEST_DIR, CONSOLE_BUILD, HOST_BUILD
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    GUEST_DIR, CONSOLE_BUILD, HOST_BUILD = (os.path.abspath(path) for path in sys.argv[1:4])
    for program in (QEMU, "Xvfb"):
        if shutil.which(program) is None:
            print("SKIPPED: %s is not installed" % program)
            return SKIPPED
    result = unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        return 1
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
