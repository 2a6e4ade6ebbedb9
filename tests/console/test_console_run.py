#!/usr/bin/python3
"""The console build run whole, on the console's own fixed paths.

A private mount namespace stands the console up: /dev/mem is a sparse file of
0xC0010000 bytes (byte 0xC0000000 + X is register X), /dev/batt a FIFO kept
fed with battery readings, /mnt/sd a card on tmpfs and /usr/gp2x a folder in an
overlay over /usr. Evidence: the registers in the sparse file, the files left
behind, the progress log and what the screen shows.

Two kinds of build run here:
- a build on a PC's libraries (native, or armel under qemu-arm): it draws under
  Xvfb, and its buttons are joystick 0 events from the preloaded joystick shim;
- the static console binary (BUTTONS is "gpio"), which no preloaded library
  reaches: its own SDL reads the buttons from the GPIO pin levels in the
  sparse /dev/mem, where a press clears the button's bit, and it draws on SDL's
  dummy driver, which writes each frame to a file (SDL_DUMMY_FRAMES). SDL reads
  SDL_VIDEODRIVER itself; the launcher reads no environment. Under qemu every
  system call it makes (-strace) must be one of Linux 2.4's.

Usage: test_console_run.py BUILD_DIR BUTTONS [EMULATOR...]
  BUTTONS   the joystick shim built for the launcher's machine, or "gpio"
  EMULATOR  the command that runs the launcher when it is built for another
            machine (qemu-arm with its arguments); the shim reaches the guest
            through QEMU_SET_ENV.
Exits 77 (skipped) when no private namespace can be made here.
"""
import ctypes
import errno
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import unittest

sys.dont_write_bytecode = True
from lib.launcher_log import START_LINES  # noqa: E402
from lib.xsession import XSession  # noqa: E402
from lib.xdisplay import Frame  # noqa: E402

THIS = os.path.abspath(__file__)

SKIPPED = 77
OUTER_NAMESPACE = "CONSOLE_RUN_OUTER_MOUNT_NS"

MEM_SIZE = 0xC0010000
BLOCK_BASE = 0xC0000000
BLOCK_SIZE = 0x10000

REG_CLOCK_ENABLE = 0x0904
REG_CPU_PLL_SET = 0x0910
REG_DISPLAY_CLOCK_SET = 0x0924
REG_GPIO_H_OUT = 0x106E
REG_GPIO_H_LEVEL = 0x118E
REG_940_IRQ_ENABLE = 0x3B42
REG_940_IRQ_PENDING = 0x3B46
REG_940_CONTROL = 0x3B48
REG_GPIO_C_LEVEL = 0x1184
REG_GPIO_D_LEVEL = 0x1186
REG_GPIO_M_LEVEL = 0x1198

# The screen lit, and bits around the ones the halt sequence changes, so that
# a store that clobbers its neighbours shows.
START_REGISTERS = {
    REG_CLOCK_ENABLE: 0x00FF,
    REG_940_IRQ_ENABLE: 0xFFFF,
    REG_940_CONTROL: 0x0101,
    REG_GPIO_H_OUT: 0x0004,
    REG_GPIO_H_LEVEL: 0x0004,
    # The buttons' pin levels: active low, nothing pressed.
    REG_GPIO_C_LEVEL: 0xFFFF,
    REG_GPIO_D_LEVEL: 0xFFFF,
    REG_GPIO_M_LEVEL: 0xFFFF,
}

# Runs in front of the launcher, inside the namespace, just before it starts:
# it must never open the machine's own /dev/mem.
# Arguments: the machine's mount namespace, NAME=VALUE to export, the command.
GUARD = """
if [ "$(readlink /proc/self/ns/mnt)" = "$1" ]; then
    echo "REFUSED: this is the machine's own mount namespace" >&2
    exit 3
fi
if [ -e /dev/mem ] && { [ ! -f /dev/mem ] || [ "$(stat -L -c %%s /dev/mem)" != %d ]; }; then
    echo "REFUSED: /dev/mem is not a regular file of %d bytes" >&2
    exit 3
fi
export "$2"
shift 2
exec "$@"
""" % (MEM_SIZE, MEM_SIZE)

BTN_UP, BTN_DOWN, BTN_RIGHT, BTN_SELECT, BTN_R, BTN_B, BTN_X = 0, 4, 6, 9, 11, 13, 14
# register, bit of each button's pin, in button number order
BUTTON_PINS = [(REG_GPIO_M_LEVEL, bit) for bit in range(8)] + \
    [(REG_GPIO_C_LEVEL, bit) for bit in range(8, 16)] + \
    [(REG_GPIO_D_LEVEL, 7), (REG_GPIO_D_LEVEL, 6), (REG_GPIO_D_LEVEL, 11)]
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
CALLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(THIS))), "cmake", "console",
                     "linux24-calls.txt")
# Everything is slower under an emulator.
PATIENCE = 1.0

# --- Mounting, through the system library so that no helper rewrites paths ---

MS_BIND, MS_MOVE, MS_REC = 4096, 8192, 16384
MNT_DETACH = 2
# No right to mount, or no such file system: the machine, not the launcher.
CANNOT_MOUNT = (errno.EPERM, errno.EACCES, errno.ENODEV)
libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                       ctypes.c_char_p)


def mount(source, target, fstype=None, flags=0, data=None):
    encode = lambda s: s.encode() if s is not None else None
    if libc.mount(encode(source), encode(target), encode(fstype), flags, encode(data)) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "mount %s on %s: %s" % (source, target, os.strerror(error)))


def unmount(target):
    libc.umount2(target.encode(), MNT_DETACH)


def under(directory, path):
    return os.path.commonpath([directory, path]) == directory


def private_tmp(keep):
    """A fresh tmpfs on /tmp; the paths in `keep` that lay in the old /tmp are
    bound back in at the same place."""
    # Parents first: a path inside one already bound back needs nothing more.
    held = [(path, os.open(path, os.O_PATH)) for path in sorted(set(keep), key=len)
            if os.path.isabs(path) and under("/tmp", path) and os.path.exists(path)]
    mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777")
    for path, fd in held:
        source = "/proc/self/fd/%d" % fd
        if not os.path.exists(path):
            if os.path.isdir(source):
                os.makedirs(path)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            mount(source, path, flags=MS_BIND | MS_REC)
        os.close(fd)


# --- The console's fixed paths ---

DEVICE_NODES = ("null", "zero", "full", "random", "urandom", "tty")
DEVICE_LINKS = {"fd": "/proc/self/fd", "stdin": "/proc/self/fd/0",
                "stdout": "/proc/self/fd/1", "stderr": "/proc/self/fd/2"}


def write_file(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def stand_up_console(work):
    """Mounts the card, /usr/gp2x and the device files; returns the overlay's upper dir."""
    mount("tmpfs", "/mnt", "tmpfs", 0, "mode=755")
    os.makedirs("/mnt/sd/shortcuts")
    for name in SHORTCUTS:
        write_file(os.path.join("/mnt/sd/shortcuts", name), SHORTCUT_SCRIPT, 0o755)

    upper, overlay_work = os.path.join(work, "usr-upper"), os.path.join(work, "usr-work")
    os.mkdir(upper)
    os.mkdir(overlay_work)
    mount("overlay", "/usr", "overlay", 0,
          "lowerdir=/usr,upperdir=%s,workdir=%s" % (upper, overlay_work))
    os.mkdir("/usr/gp2x")
    write_file("/usr/gp2x/gp2xmenu.gph", CONSOLE_MENU_SCRIPT, 0o755)
    write_file("/usr/gp2x/lcd.cfg", "3")

    # A /dev of our own: the few nodes programs need, bound in from the real one.
    dev = os.path.join(work, "dev")
    os.mkdir(dev)
    mount("tmpfs", dev, "tmpfs", 0, "mode=755")
    for node in DEVICE_NODES:
        open(os.path.join(dev, node), "w").close()
        mount(os.path.join("/dev", node), os.path.join(dev, node), flags=MS_BIND)
    for name, target in DEVICE_LINKS.items():
        os.symlink(target, os.path.join(dev, name))
    fd = os.open(os.path.join(dev, "mem"), os.O_CREAT | os.O_RDWR, 0o600)
    os.ftruncate(fd, MEM_SIZE)
    for offset, value in START_REGISTERS.items():
        os.pwrite(fd, struct.pack("<H", value), BLOCK_BASE + offset)
    os.close(fd)
    os.mkfifo(os.path.join(dev, "batt"), 0o600)
    mount(dev, "/dev", flags=MS_MOVE)
    return upper


def take_down_console():
    for target in ("/dev", "/usr", "/mnt"):
        unmount(target)


def register_block():
    with open("/dev/mem", "rb") as f:
        f.seek(BLOCK_BASE)
        return f.read(BLOCK_SIZE)


def register(offset):
    return struct.unpack_from("<H", register_block(), offset)[0]


def set_pin(button, pressed):
    """A button's pin level: low while it is pressed."""
    offset, bit = BUTTON_PINS[button]
    with open("/dev/mem", "r+b") as f:
        f.seek(BLOCK_BASE + offset)
        level = struct.unpack("<H", f.read(2))[0]
        level = level & ~(1 << bit) if pressed else level | (1 << bit)
        f.seek(BLOCK_BASE + offset)
        f.write(struct.pack("<H", level))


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


class BatteryFeeder(threading.Thread):
    """Keeps /dev/batt fed with at most one reading waiting, so that a change
    of `reading` reaches the launcher within two of its reads."""

    def __init__(self, reading):
        super().__init__(daemon=True)
        self.reading = reading
        # Read-write: opening never waits for the launcher, which then never
        # waits for a writer.
        self.fd = os.open("/dev/batt", os.O_RDWR | os.O_NONBLOCK)
        self.done = threading.Event()

    def run(self):
        waiting = bytearray(4)
        while not self.done.wait(0.005):
            fcntl.ioctl(self.fd, termios.FIONREAD, waiting)
            if struct.unpack("i", waiting)[0] == 0:
                os.write(self.fd, struct.pack("<H", self.reading))

    def stop(self):
        self.done.set()
        self.join()
        os.close(self.fd)


# --- What the screen shows ---

def luminance(p):
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) // 1000


def settings_shown(image):
    # The settings screen lays a white veil over the whole background.
    return luminance(image.pixel(5, 100)) > 245


def battery_line(image):
    return [image.raw(x, y) for y in range(60, 81) for x in range(10, 310)]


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
            self.upper = stand_up_console(self.work)
        except OSError as error:
            if error.errno in CANNOT_MOUNT:
                raise unittest.SkipTest("the console's paths cannot be mounted here: %s" % error)
            raise
        self.battery = BatteryFeeder(BATTERY_MEDIUM)
        self.battery.start()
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
        """One press of the button that ready() shows has acted: a tap from the
        shim, or the button's pin held low until then."""
        if not GPIO:
            os.write(self.buttons, b"t %d\n" % button)
            self.wait_for(ready, what)
            return
        set_pin(button, True)
        try:
            self.session.wait_for(ready, what, timeout=10 * PATIENCE, interval=0.002)
        finally:
            set_pin(button, False)

    def press_for_new_frame(self, button):
        before = self.screen().pixels
        self.press(button, lambda: self.screen().pixels != before, "a new frame after %d" % button)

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


# --- Entering the namespace ---

def enter_namespace(arguments):
    """Runs this file again in private mount, network and process namespaces."""
    flags = ["--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        flags = ["--user", "--map-root-user"] + flags
    if shutil.which("unshare") is None:
        print("SKIPPED: unshare (util-linux) is not installed")
        return SKIPPED
    probe = subprocess.run(["unshare"] + flags + ["true"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    if probe.returncode != 0:
        print("SKIPPED: no private namespaces here: %s"
              % probe.stdout.decode(errors="replace").strip())
        return SKIPPED
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env[OUTER_NAMESPACE] = os.readlink("/proc/self/ns/mnt")
    return subprocess.call(["unshare"] + flags + [sys.executable, THIS] + arguments, env=env)


def main():
    global BUILD_DIR, SHIM, GPIO, EMULATOR, PATIENCE
    # NOTE: everything below mounts over /tmp, /dev, /mnt and /usr: only ever
    # as the first process of namespaces of our own.
    inside = os.getpid() == 1 and os.environ.get(OUTER_NAMESPACE) not in (
        None, os.readlink("/proc/self/ns/mnt"))
    if not inside:
        return enter_namespace(sys.argv[1:])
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
        del ConsoleRun.test_without_a_framebuffer_it_ends_with_status_1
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
