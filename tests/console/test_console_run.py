#!/usr/bin/python3
"""The console build run whole, on the console's own fixed paths.

A private mount namespace stands the console up: /dev/mem is a sparse file of
0xC0010000 bytes (byte 0xC0000000 + X is register X), /dev/batt a FIFO kept
fed with battery readings, /mnt/sd a card on tmpfs and /usr/gp2x a folder in an
overlay over /usr, and the screen-blanking output is wired to its level pin as
on the board. Evidence: the registers in the sparse file, the files left
behind, the progress log and what the screen shows.

Two kinds of build run here:
- a build on a PC's libraries (native, or armel under qemu-arm): it draws under
  Xvfb, and its buttons are joystick 0 events from the preloaded joystick shim;
- the static console binary (BUTTONS is "gpio"), which no preloaded library
  reaches: its own SDL reads the buttons from the GPIO pin levels in the
  sparse /dev/mem, where a press clears the button's bit, and it draws on SDL's
  dummy driver, which writes each frame to a file (SDL_DUMMY_FRAMES). SDL reads
  SDL_VIDEODRIVER itself; the launcher reads no environment. Under qemu every
  system call it makes (-strace) must be one of Linux 2.4's. Each of the 19
  pins is also pressed alone for button_probe (the launcher's tracker on the
  same SDL, built beside it), which prints the buttons the tracker holds.

Usage: test_console_run.py BUILD_DIR BUTTONS [EMULATOR...]
  BUTTONS   the joystick shim built for the launcher's machine, or "gpio"
  EMULATOR  the command that runs the launcher when it is built for another
            machine (qemu-arm with its arguments); the shim reaches the guest
            through QEMU_SET_ENV.
Exits 77 (skipped) when no private namespace can be made here.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
from lib.console import (  # noqa: E402
    BLOCK_BASE, BLOCK_SIZE, BUTTON_PINS, BUTTONS, CANNOT_MOUNT, DEVICE_LINKS, DEVICE_NODES, GUARD,
    MEM_SIZE, MS_BIND, OUTER_NAMESPACE, REG_940_CONTROL, REG_940_IRQ_ENABLE, REG_940_IRQ_PENDING,
    REG_CLOCK_ENABLE, REG_CPU_PLL_SET, REG_DISPLAY_CLOCK_SET, REG_GPIO_H_LEVEL, REG_GPIO_H_OUT,
    SKIPPED, START_REGISTERS, BatteryFeeder, BlankingMirror, enter_namespace, inside_namespace,
    make_register_file, mount, private_tmp, set_pin, stand_up_console, take_down_console,
    write_file)
from lib.launcher_log import START_LINES  # noqa: E402
from lib.xsession import XSession  # noqa: E402
from lib.xdisplay import Frame  # noqa: E402

THIS = os.path.abspath(__file__)

# Buttons by the tracker's names (BUTTONS numbers them, BUTTON_PINS wires them).
BTN_UP, BTN_DOWN, BTN_LEFT, BTN_RIGHT, BTN_SELECT, BTN_R, BTN_B, BTN_X = (
    "UP", "DOWN", "LEFT", "RIGHT", "SELECT", "R", "B", "X")
SCREEN_LIT = 0x0004  # port H's bit 2, the blanking line
BATTERY_MEDIUM, BATTERY_FULL = 700, 800

# Eight shortcuts: two pages. One step right and one page on is the last one.
SHORTCUTS = ["Run %d" % n for n in range(1, 9)]
# The script shows the clock it was started at by reading the PLL register.
SHORTCUT_SCRIPT = """#!/bin/sh
{ echo "$0"; od -An -tx2 -j $((0xC0000910)) -N2 /dev/mem; } > /mnt/sd/.launched
mv /mnt/sd/.launched /mnt/sd/launched.txt
"""
CONSOLE_MENU_SCRIPT = """#!/bin/sh
{ echo "$0"; pwd; } > /mnt/sd/console-menu.txt
"""

BUILD_DIR = SHIM = None
GPIO = False
EMULATOR = []
CALLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(THIS))), "sdk", "linux24-calls.txt")
# Everything is slower under an emulator.
PATIENCE = 1.0

# --- The console's fixed paths ---

def make_card(root):
    """The sandbox root the console is stood up from: the shortcuts, the console's menu
    program and the saved prescaler."""
    os.makedirs(os.path.join(root, "mnt", "sd", "shortcuts"))
    for name in SHORTCUTS:
        write_file(os.path.join(root, "mnt", "sd", "shortcuts", name), SHORTCUT_SCRIPT, 0o755)
    os.makedirs(os.path.join(root, "usr", "gp2x"))
    write_file(os.path.join(root, "usr", "gp2x", "gp2xmenu.gph"), CONSOLE_MENU_SCRIPT, 0o755)
    write_file(os.path.join(root, "usr", "gp2x", "lcd.cfg"), "3")
    return root


def register_block():
    with open("/dev/mem", "rb") as f:
        f.seek(BLOCK_BASE)
        return f.read(BLOCK_SIZE)


def register(offset):
    return struct.unpack_from("<H", register_block(), offset)[0]


def register_in(mem, offset):
    with open(mem, "rb") as f:
        f.seek(BLOCK_BASE + offset)
        return struct.unpack("<H", f.read(2))[0]


def set_register(offset, value, mem="/dev/mem"):
    with open(mem, "r+b") as f:
        f.seek(BLOCK_BASE + offset)
        f.write(struct.pack("<H", value))


def system_calls(strace_text):
    """The names of the system calls in qemu's -strace output."""
    names = set()
    for line in strace_text.splitlines():
        parts = line.split(" ", 1)
        if len(parts) == 2 and parts[0].isdigit():
            name = parts[1].split("(", 1)[0]
            if parts[1].startswith("Unknown syscall"):
                name = parts[1]
            if name.replace("_", "").isalnum():
                names.add(name)
            elif name.startswith("Unknown"):
                names.add(name)
    return names


def linux24_calls():
    with open(CALLS) as f:
        return {line.split()[1] for line in f if line.strip() and not line.startswith("#")}


def data_outside_block():
    """Pages of /dev/mem holding data outside the register block, as (start, end)."""
    found = []
    with open("/dev/mem", "rb") as f:
        fd, offset = f.fileno(), 0
        while offset < MEM_SIZE:
            try:
                start = os.lseek(fd, offset, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            if start < BLOCK_BASE or end > BLOCK_BASE + BLOCK_SIZE:
                found.append((hex(start), hex(end)))
            offset = end
    return found


def tree(top):
    """Every path under `top`, relative to it."""
    paths = set()
    for parent, dirs, files in os.walk(top):
        for name in dirs + files:
            paths.add(os.path.relpath(os.path.join(parent, name), top))
    return paths


def read(path):
    with open(path) as f:
        return f.read()


# --- What the screen shows ---

def luminance(p):
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) // 1000


def settings_shown(image):
    # The settings screen lays a white veil over the whole background.
    return luminance(image.pixel(5, 100)) > 245


def battery_line(image):
    return [image.raw(x, y) for y in range(60, 81) for x in range(10, 310)]


# --- Fonts without a Unicode map ---

def cmap_records(font):
    """The offset of each encoding record of the font's cmap table, and the
    table's offset."""
    tables = struct.unpack_from(">H", font, 4)[0]
    for i in range(tables):
        tag, _, offset, _ = struct.unpack_from(">4sIII", font, 12 + 16 * i)
        if tag == b"cmap":
            count = struct.unpack_from(">H", font, offset + 2)[0]
            return [offset + 4 + 8 * n for n in range(count)], offset
    raise ValueError("the font has no cmap table")


def macintosh_maps_only(font):
    """Every map of the font relabelled as Macintosh Roman (platform 1, encoding 0)."""
    font = bytearray(font)
    for record in cmap_records(font)[0]:
        struct.pack_into(">HH", font, record, 1, 0)
    return bytes(font)


def broken_cmap(font):
    """Every map of the font pointing past the end of the file."""
    font = bytearray(font)
    records, table = cmap_records(font)
    for record in records:
        struct.pack_into(">I", font, record + 4, len(font) - table + 16)
    return bytes(font)


class ConsoleRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = XSession()
        if GPIO:
            cls.session.env = dict(os.environ, SDL_VIDEODRIVER="dummy")
        else:
            cls.session.start_x()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        self.work = os.path.join("/tmp", "run-" + self.id().rsplit(".", 1)[-1])
        os.mkdir(self.work)
        self.app = os.path.join(self.work, "app")
        os.mkdir(self.app)
        for name in ("launcher", "background.img", "icon.img", "warning.img", "font.ttf"):
            shutil.copy2(os.path.join(BUILD_DIR, name), self.app)
        if not GPIO:
            self.shim = shutil.copy2(SHIM, self.app)
        self.app_files = tree(self.app)

        try:
            self.upper = stand_up_console(self.work, make_card(os.path.join(self.work, "card")))
        except OSError as error:
            if error.errno in CANNOT_MOUNT:
                raise unittest.SkipTest("the console's paths cannot be mounted here: %s" % error)
            raise
        self.battery = BatteryFeeder(BATTERY_MEDIUM)
        self.battery.start()
        self.wire = BlankingMirror()
        self.wire.start()
        fifo = os.path.join(self.work, "buttons")
        os.mkfifo(fifo)
        self.buttons = os.open(fifo, os.O_RDWR)
        self.frames = os.path.join(self.work, "frames")
        self.env = dict(self.session.env, JOYSTICK_SHIM_FIFO=fifo)
        if GPIO:
            self.env["SDL_DUMMY_FRAMES"] = self.frames
            self.preload = "CONSOLE_RUN=gpio"
        else:
            # Exported by the guard at the last moment, for the launcher alone
            # (which drops it again, so that its shortcuts run without the shim).
            preload = "LD_PRELOAD=" + self.shim
            self.preload = "QEMU_SET_ENV=" + preload if EMULATOR else preload

    def tearDown(self):
        launcher = self.session.launcher
        if launcher is not None and launcher.poll() is None:
            launcher.kill()
            launcher.wait()
        self.session.launcher = None
        errors = self.errors()
        if errors and not GPIO:
            sys.stderr.write("The launcher's standard error:\n" + errors)
        self.battery.stop()
        self.wire.stop()
        os.close(self.buttons)
        take_down_console()
        shutil.rmtree(self.work)

    def errors(self):
        path = os.path.join(self.work, "errors")
        return read(path) if os.path.exists(path) else ""

    def start_launcher(self, env=None, preload=None, wait=True):
        log = os.path.join(self.work, "log")
        self.session.log_path = log
        emulator = EMULATOR + (["-strace"] if GPIO and EMULATOR else [])
        with open(log, "wb") as out, open(os.path.join(self.work, "errors"), "ab") as errors:
            self.session.launcher = subprocess.Popen(
                ["/bin/sh", "-c", GUARD, "guard", os.environ[OUTER_NAMESPACE],
                 preload or self.preload] + emulator + [os.path.join(self.app, "launcher")],
                cwd=self.app, env=env or self.env, stdout=out, stderr=errors)
        if wait:
            self.session.wait_for_log('Loading "icon.img"', timeout=10 * PATIENCE)

    def screen(self):
        """What the screen shows now."""
        if not GPIO:
            return self.session.screenshot()
        with open(self.frames, "rb") as f:
            pixels = f.read()
        return Frame(320, 240, 16, 640, "little", (0xF800, 0x07E0, 0x001F), pixels)

    def press(self, button, ready, what):
        """One press of the named button that ready() shows has acted: a tap
        from the shim, or the button's pin held low until then."""
        if not GPIO:
            os.write(self.buttons, b"t %d\n" % BUTTONS[button])
            self.wait_for(ready, what)
            return
        set_pin(button, True)
        try:
            self.session.wait_for(ready, what, timeout=10 * PATIENCE, interval=0.002)
        finally:
            set_pin(button, False)

    def press_for_new_frame(self, button):
        before = self.screen().pixels
        self.press(button, lambda: self.screen().pixels != before, "a new frame after %s" % button)

    def wait_for(self, ready, what):
        self.session.wait_for(ready, what, timeout=10 * PATIENCE)

    def wait_for_file(self, path):
        self.wait_for(lambda: os.path.exists(path), path)
        return read(path).splitlines()

    def test_run_through(self):
        self.start_launcher()
        self.assertEqual(START_LINES, self.session.log().splitlines())
        self.assertEqual(0x2E04, register(REG_CPU_PLL_SET))  # 133 MHz, after 150
        self.assertEqual(0x8C00, register(REG_DISPLAY_CLOCK_SET))  # lcd.cfg holds 3
        self.wait_for(lambda: os.path.exists(self.frames) or not GPIO, "the first frame")

        self.press(BTN_X, lambda: settings_shown(self.screen()), "the settings screen")
        medium = battery_line(self.screen())
        self.press_for_new_frame(BTN_DOWN)
        self.press_for_new_frame(BTN_DOWN)  # item 2: the prescaler
        self.press(BTN_B, lambda: read("/usr/gp2x/lcd.cfg") not in ("3", ""), "a saved prescaler")
        self.assertEqual("4", read("/usr/gp2x/lcd.cfg"))
        self.assertEqual(0x8D00, register(REG_DISPLAY_CLOCK_SET))

        # Each redraw (UP, then DOWN back to the same item) reads the gauge.
        for reading, follows in ((BATTERY_FULL, lambda line: line != medium),
                                 (BATTERY_MEDIUM, lambda line: line == medium)):
            self.battery.reading = reading
            for button in (BTN_UP, BTN_DOWN, BTN_UP, BTN_DOWN):
                self.press_for_new_frame(button)
            self.wait_for(lambda: follows(battery_line(self.screen())),
                          "the battery line for reading %d" % reading)

        self.press(BTN_X, lambda: self.session.log().count('Loading "background.img"') >= 2,
                   "the menu again")
        self.wait_for(lambda: not settings_shown(self.screen()), "the menu's frame")
        # One step right, one page on: the second entry of the second page.
        self.press_for_new_frame(BTN_RIGHT)
        self.press_for_new_frame(BTN_R)
        self.press(BTN_B, lambda: os.path.exists("/mnt/sd/launched.txt"), "the launch")
        script, pll = self.wait_for_file("/mnt/sd/launched.txt")
        self.assertEqual(os.path.join("/mnt/sd/shortcuts", SHORTCUTS[7]), script)
        self.assertEqual(0x4904, int(pll, 16))  # 200 MHz while the shortcut runs

        # The menu is back when a button acts again.
        self.press(BTN_SELECT, lambda: self.session.launcher.poll() is not None, "the hand-over")
        self.session.wait_for_end(timeout=10 * PATIENCE)
        self.assertEqual(0, self.session.launcher.returncode)
        self.assertEqual(["/usr/gp2x/gp2xmenu.gph", "/usr/gp2x"],
                         self.wait_for_file("/mnt/sd/console-menu.txt"))
        clocks = [line for line in self.session.log().splitlines() if "920t clock" in line]
        self.assertEqual(["Setting 920t clock to %d Mhz..." % mhz for mhz in (150, 133, 200, 200)],
                         clocks)

        # The registers: the halt sequence, the last clock and prescaler, and
        # not one other byte of the block or of the rest of the file.
        changed = {
            REG_CLOCK_ENABLE: 0x00FE,
            REG_CPU_PLL_SET: 0x4904,
            REG_DISPLAY_CLOCK_SET: 0x8D00,
            REG_940_IRQ_ENABLE: 0x0000,
            REG_940_IRQ_PENDING: 0xFFFF,
            REG_940_CONTROL: 0x0181,
        }
        expected = bytearray(BLOCK_SIZE)
        for offset, value in list(START_REGISTERS.items()) + list(changed.items()):
            struct.pack_into("<H", expected, offset, value)
        after = register_block()
        self.assertEqual([], [hex(i) for i in range(BLOCK_SIZE) if after[i] != expected[i]])
        self.assertEqual([], data_outside_block())

        # Files: lcd.cfg and what the two scripts wrote, nothing else.
        self.assertEqual({"gp2x", "gp2x/gp2xmenu.gph", "gp2x/lcd.cfg"}, tree(self.upper))
        self.assertEqual({"sd", "sd/shortcuts", "sd/launched.txt", "sd/console-menu.txt"}
                         | {"sd/shortcuts/" + name for name in SHORTCUTS}, tree("/mnt"))
        self.assertEqual(set(DEVICE_NODES) | set(DEVICE_LINKS) | {"mem", "batt"},
                         set(os.listdir("/dev")))
        self.assertEqual(self.app_files, tree(self.app))
        if GPIO and EMULATOR:
            calls = system_calls(self.errors())
            self.assertIn("mmap2", calls)  # the register block: strace saw the run
            self.assertEqual(set(), calls - linux24_calls())

    def test_each_pin_alone_is_its_own_button(self):
        # Pressed one at a time, each pin of the board's table must reach the
        # launcher's tracker as its own button and no other: a swap of two pins
        # in the joystick driver shows here, buttons the menu ignores included.
        self.assertEqual(sorted(BUTTONS), sorted(BUTTON_PINS))
        self.assertEqual(len(BUTTON_PINS), len(set(BUTTON_PINS.values())), "a pin used twice")
        # The tracker and SDL of the launcher's build, printing what it holds.
        output = self.session.log_path = os.path.join(self.work, "probe")
        with open(output, "wb") as out, open(os.path.join(self.work, "errors"), "ab") as errors:
            self.session.launcher = subprocess.Popen(
                ["/bin/sh", "-c", GUARD, "guard", os.environ[OUTER_NAMESPACE], self.preload]
                + EMULATOR + [os.path.join(BUILD_DIR, "button_probe")],
                cwd=self.app, env=self.env, stdout=out, stderr=errors)
        lines = lambda: self.session.log().splitlines()  # noqa: E731
        names = dict((str(number), name) for name, number in BUTTONS.items())
        named = lambda line: " ".join(names.get(word, word) for word in line.split())  # noqa: E731
        self.wait_for(lambda: "ready" in lines(), "the probe's joystick")
        for name, (offset, bit) in sorted(BUTTON_PINS.items(), key=lambda row: row[1]):
            with self.subTest(name, pin="%#x bit %d" % (offset, bit)):
                seen = len(lines())
                set_pin(name, True)
                try:
                    self.wait_for(lambda: len(lines()) > seen, "the press of %s's pin" % name)
                finally:
                    set_pin(name, False)
                self.wait_for(lambda: len(lines()) > seen + 1, "the release of %s's pin" % name)
                self.assertEqual(["held " + name, "held -"], list(map(named, lines()[seen:])))

    def start_menu(self):
        """Starts the launcher with no frame of an earlier one left to see."""
        if os.path.exists(self.frames):
            os.unlink(self.frames)
        self.start_launcher()
        self.assertEqual(START_LINES, self.session.log().splitlines())

    def has_frame(self):
        return os.path.exists(self.frames) or not GPIO

    def end_launcher(self):
        self.session.launcher.terminate()
        self.session.wait_for_end(timeout=5 * PATIENCE)

    def test_a_font_without_a_unicode_map_draws_the_same_menu(self):
        # FreeType makes a Unicode map from the glyph names: the same text.
        font = os.path.join(self.app, "font.ttf")
        with open(font, "rb") as f:
            plain = f.read()
        self.start_menu()
        self.wait_for(self.has_frame, "the first frame")
        expected = self.screen().pixels
        while True:
            time.sleep(0.5 * PATIENCE)
            settled, expected = expected, self.screen().pixels
            if settled == expected:
                break
        self.end_launcher()
        for what, change in (("Macintosh maps only", macintosh_maps_only),
                             ("a broken cmap", broken_cmap)):
            with self.subTest(what):
                with open(font, "wb") as f:
                    f.write(change(plain))
                self.start_menu()
                self.wait_for(lambda: self.has_frame() and self.screen().pixels == expected,
                              "the menu's frame with the font's own Unicode map")
                self.end_launcher()

    def test_a_blanked_screen_comes_back_once_at_the_first_acted_on_press(self):
        # As the console may be left: blanked. The launcher's toggle shows on the
        # pin level, so the next press finds the screen lit and leaves it so.
        for offset in (REG_GPIO_H_OUT, REG_GPIO_H_LEVEL):
            set_register(offset, 0)
        self.start_launcher()
        self.press(BTN_RIGHT, lambda: register(REG_GPIO_H_OUT) == SCREEN_LIT, "the wake")
        self.wait_for(lambda: register(REG_GPIO_H_LEVEL) == SCREEN_LIT, "the screen lit")
        # The third frame is drawn after the second press's wake test.
        self.press_for_new_frame(BTN_RIGHT)
        self.press_for_new_frame(BTN_LEFT)
        self.assertEqual((SCREEN_LIT, SCREEN_LIT),
                         (register(REG_GPIO_H_OUT), register(REG_GPIO_H_LEVEL)))
        self.assertEqual(0x2E04, register(REG_CPU_PLL_SET))
        clocks = [line for line in self.session.log().splitlines() if "920t clock" in line]
        self.assertEqual(["Setting 920t clock to %d Mhz..." % mhz for mhz in (150, 133, 133)],
                         clocks)

    def test_guard_starts_nothing_unless_dev_mem_is_the_sparse_file(self):
        def guarded(outer):
            return subprocess.run(["/bin/sh", "-c", GUARD, "guard", outer, "SEEN=yes",
                                   "sh", "-c", "echo started $SEEN"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        outer = os.environ[OUTER_NAMESPACE]
        self.assertEqual(b"started yes\n", guarded(outer).stdout)
        shrink = lambda: os.truncate("/dev/mem", MEM_SIZE - BLOCK_SIZE)
        device = lambda: mount("/dev/null", "/dev/mem", flags=MS_BIND)
        # what, the namespace called the machine's, change to /dev/mem first
        cases = (
            ("this namespace", os.readlink("/proc/self/ns/mnt"), lambda: None),
            ("a smaller file", outer, shrink),
            ("a device", outer, device),
        )
        for what, namespace, change in cases:
            with self.subTest(what):
                change()
                result = guarded(namespace)
                self.assertEqual((3, b""), (result.returncode, result.stdout))
                self.assertIn(b"REFUSED", result.stderr)

    def test_quit_signal_ends_it_at_once_with_status_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.start_launcher()
                self.session.launcher.send_signal(sig)
                self.session.wait_for_end(timeout=5 * PATIENCE)
                self.assertEqual(0, self.session.launcher.returncode)

    def test_without_its_buttons_it_ends_with_status_1(self):
        # The console build's buttons are joystick 0: without /dev/mem its SDL
        # has none; a PC library build's joystick is the shim.
        if GPIO:
            os.unlink("/dev/mem")
            self.start_launcher(wait=False)
        else:
            self.start_launcher(preload="CONSOLE_RUN=no-shim", wait=False)
        self.session.wait_for_end(timeout=10 * PATIENCE)
        self.assertEqual(1, self.session.launcher.returncode)
        lines = self.session.log().splitlines()
        self.assertEqual(START_LINES[:4] + ["Opening joystick device...\t\t\tERROR"], lines)

    def test_without_a_framebuffer_it_ends_with_status_1(self):
        # The console's SDL only (a PC's falls back to a text-mode driver).
        env = dict(self.env)
        del env["SDL_VIDEODRIVER"]  # fbcon, as on the console: no /dev/fb0 here
        self.start_launcher(env=env, wait=False)
        self.session.wait_for_end(timeout=10 * PATIENCE)
        self.assertEqual(1, self.session.launcher.returncode)
        self.assertEqual(["Initializating SDL...\t\t\t\tERROR",
                          "Setting video mode...\t\t\t\tERROR"], self.session.log().splitlines())


class BlankingWire(unittest.TestCase):
    """The wire as a run started through console.py gets it (the benchmark's): a
    process beside the run that ends with it."""

    def end_run(self, run, go_on):
        """Ends the run, once, and gives its exit status."""
        if run not in self.ended:
            os.close(go_on)
            self.ended[run] = os.waitstatus_to_exitcode(os.waitpid(run, 0)[1])
        return self.ended[run]

    def test_the_level_follows_the_output_until_the_run_ends(self):
        self.ended = {}
        mem = os.path.join("/tmp", "wire-mem")
        make_register_file(mem)
        self.addCleanup(os.unlink, mem)
        # The run: a forked process, since the source tree may lie under a /tmp
        # that the namespace hides; it ends when its pipe is closed.
        end, go_on = os.pipe()
        run = os.fork()
        if run == 0:
            try:
                os.close(go_on)
                BlankingMirror(mem).follow_parent()
                os.read(end, 1)
            finally:
                os._exit(0)
        os.close(end)
        self.addCleanup(self.end_run, run, go_on)
        # output stored, level before, level after: only the line's bit is copied
        cases = ((0x0000, 0x0004, 0x0000), (0x0204, 0x8001, 0x8005), (0x0200, 0x8005, 0x8001))
        for out, before, after in cases:
            with self.subTest(out=hex(out), level=hex(before)):
                set_register(REG_GPIO_H_LEVEL, before, mem)
                set_register(REG_GPIO_H_OUT, out, mem)
                deadline = time.time() + 5
                while register_in(mem, REG_GPIO_H_LEVEL) != after and time.time() < deadline:
                    time.sleep(0.001)
                self.assertEqual(after, register_in(mem, REG_GPIO_H_LEVEL))
        self.assertEqual(0, self.end_run(run, go_on))
        set_register(REG_GPIO_H_OUT, 0x0004, mem)
        time.sleep(0.2)
        self.assertEqual(0x8001, register_in(mem, REG_GPIO_H_LEVEL), "the wire outlived its run")


# --- Entering the namespace ---

def main():
    global BUILD_DIR, SHIM, GPIO, EMULATOR, PATIENCE
    # NOTE: everything below mounts over /tmp, /dev, /mnt and /usr: only ever
    # as the first process of namespaces of our own.
    if not inside_namespace():
        return enter_namespace(THIS, sys.argv[1:])
    BUILD_DIR, SHIM = os.path.abspath(sys.argv[1]), sys.argv[2]
    GPIO = SHIM == "gpio"
    SHIM = SHIM if GPIO else os.path.abspath(SHIM)
    EMULATOR = sys.argv[3:]
    PATIENCE = 6.0 if EMULATOR else 1.0
    try:
        private_tmp([THIS, CALLS, BUILD_DIR, SHIM, os.environ.get("QEMU_LD_PREFIX", "")] + EMULATOR)
    except OSError as error:
        if error.errno not in CANNOT_MOUNT:
            raise
        print("SKIPPED: no tmpfs can be mounted here: %s" % error)
        return SKIPPED
    os.environ["TMPDIR"] = "/tmp"
    if not GPIO:
        # The console's SDL only: a PC's falls back to a text-mode driver, and
        # its joystick is the shim, which has no pins.
        del ConsoleRun.test_without_a_framebuffer_it_ends_with_status_1
        del ConsoleRun.test_each_pin_alone_is_its_own_button
    # A signal ignored here would be ignored by the launcher too (a test run
    # in the background of a script ignores SIGINT), and SDL leaves it so.
    for sig in (signal.SIGINT, signal.SIGTERM):
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        return 1
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
