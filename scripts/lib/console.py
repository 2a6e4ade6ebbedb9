"""The console's fixed paths stood up in private namespaces, and its buttons pressed.

/dev/mem is a sparse file of 0xC0010000 bytes (byte 0xC0000000 + X is register X),
/dev/batt a FIFO kept fed with battery readings, /mnt/sd a card on tmpfs and /usr/gp2x
a folder in an overlay over /usr. A button is pressed by clearing its GPIO pin's bit in
the sparse file, which the console build's SDL reads as joystick 0. The screen-blanking
output is wired to its level pin as on the board (BlankingMirror): the file copies what
the launcher stores to the one into the other.

Everything here that mounts runs only inside namespaces of its own (enter_namespace).
Run as a program (console_command makes its command line), it stands the console up
from a sandbox root in a fresh mount namespace and then runs a command there behind GUARD:
  python3 scripts/lib/console.py ROOT MEM BATT WORK -- COMMAND...
ROOT's mnt/sd, usr/gp2x and tmp become /mnt/sd, /usr/gp2x and /tmp; MEM (a sparse
register file) and BATT (a FIFO) stay where they are, so that the caller presses
buttons and feeds the battery from outside; WORK holds the overlay's own folders.
"""
import ctypes
import errno
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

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
SCREEN_LIT = 0x0004  # the blanking line's bit in port H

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

# Which button is wired to which pin on the board, by the button tracker's names:
# the register and bit of its level, active low. The tests' only copy, kept apart
# from the console's joystick driver so that it can hold the driver to the board.
BUTTON_PINS = {
    "START": (REG_GPIO_C_LEVEL, 8),
    "SELECT": (REG_GPIO_C_LEVEL, 9),
    "L": (REG_GPIO_C_LEVEL, 10),
    "R": (REG_GPIO_C_LEVEL, 11),
    "A": (REG_GPIO_C_LEVEL, 12),
    "B": (REG_GPIO_C_LEVEL, 13),
    "X": (REG_GPIO_C_LEVEL, 14),
    "Y": (REG_GPIO_C_LEVEL, 15),
    # the stick: up, then counter-clockwise
    "UP": (REG_GPIO_M_LEVEL, 0),
    "UPLEFT": (REG_GPIO_M_LEVEL, 1),
    "LEFT": (REG_GPIO_M_LEVEL, 2),
    "DOWNLEFT": (REG_GPIO_M_LEVEL, 3),
    "DOWN": (REG_GPIO_M_LEVEL, 4),
    "DOWNRIGHT": (REG_GPIO_M_LEVEL, 5),
    "RIGHT": (REG_GPIO_M_LEVEL, 6),
    "UPRIGHT": (REG_GPIO_M_LEVEL, 7),
    "VOLUP": (REG_GPIO_D_LEVEL, 7),
    "VOLDOWN": (REG_GPIO_D_LEVEL, 6),
    "CLICK": (REG_GPIO_D_LEVEL, 11),
}

PLATFORM_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "platform", "platform.h")


def tracker_buttons(header=PLATFORM_HEADER):
    """The button tracker's numbers by name, read from its enum Button (BTN_UP is "UP")."""
    with open(header) as f:
        body = re.search(r"\benum Button \{(.*?)\};", f.read(), re.S).group(1)
    names = [entry.strip() for entry in re.sub(r"//[^\n]*", "", body).split(",")]
    numbers = {}
    for number, name in enumerate(name for name in names if name):
        if not re.fullmatch(r"BTN_\w+", name):
            raise ValueError("enum Button: %r is not a plain BTN_ name" % name)
        if name != "BTN_COUNT":
            numbers[name[len("BTN_"):]] = number
    return numbers


# Button numbers, as the button tracker's table has them.
BUTTONS = tracker_buttons()

# --- Mounting, through the system library so that no helper rewrites paths ---

MS_BIND, MS_MOVE, MS_REC = 4096, 8192, 16384
MNT_DETACH = 2
# No right to mount, or no such file system: the machine, not the launcher.
CANNOT_MOUNT = (errno.EPERM, errno.EACCES, errno.ENODEV)
libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                       ctypes.c_char_p)


def mount(source, target, fstype=None, flags=0, data=None):
    encode = lambda s: s.encode() if s is not None else None  # noqa: E731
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


def make_register_file(path):
    """The sparse /dev/mem: the register block at its start state, holes elsewhere."""
    fd = os.open(path, os.O_CREAT | os.O_TRUNC | os.O_RDWR, 0o600)
    try:
        os.ftruncate(fd, MEM_SIZE)
        for offset, value in START_REGISTERS.items():
            os.pwrite(fd, struct.pack("<H", value), BLOCK_BASE + offset)
    finally:
        os.close(fd)


def stand_up_console(work, root, mem=None, batt=None):
    """Mounts the card (a copy of the sandbox root's mnt/sd), /usr/gp2x (its usr/gp2x, in an
    overlay over /usr) and the device files; returns the overlay's upper dir. /dev/mem and
    /dev/batt are the files `mem` and `batt` bound in, or made afresh in the new /dev."""
    mount("tmpfs", "/mnt", "tmpfs", 0, "mode=755")
    os.makedirs("/mnt/sd")
    card = os.path.join(root, "mnt", "sd")
    if os.path.isdir(card):
        shutil.copytree(card, "/mnt/sd", symlinks=True, dirs_exist_ok=True)

    upper, overlay_work = os.path.join(work, "usr-upper"), os.path.join(work, "usr-work")
    os.mkdir(upper)
    os.mkdir(overlay_work)
    mount("overlay", "/usr", "overlay", 0,
          "lowerdir=/usr,upperdir=%s,workdir=%s" % (upper, overlay_work))
    os.mkdir("/usr/gp2x")
    gp2x = os.path.join(root, "usr", "gp2x")
    if os.path.isdir(gp2x):
        shutil.copytree(gp2x, "/usr/gp2x", symlinks=True, dirs_exist_ok=True)

    # A /dev of our own: the few nodes programs need, bound in from the real one.
    dev = os.path.join(work, "dev")
    os.mkdir(dev)
    mount("tmpfs", dev, "tmpfs", 0, "mode=755")
    for node in DEVICE_NODES:
        open(os.path.join(dev, node), "w").close()
        mount(os.path.join("/dev", node), os.path.join(dev, node), flags=MS_BIND)
    for name, target in DEVICE_LINKS.items():
        os.symlink(target, os.path.join(dev, name))
    if mem:
        open(os.path.join(dev, "mem"), "w").close()
        mount(mem, os.path.join(dev, "mem"), flags=MS_BIND)
    else:
        make_register_file(os.path.join(dev, "mem"))
    if batt:
        open(os.path.join(dev, "batt"), "w").close()
        mount(batt, os.path.join(dev, "batt"), flags=MS_BIND)
    else:
        os.mkfifo(os.path.join(dev, "batt"), 0o600)
    mount(dev, "/dev", flags=MS_MOVE)
    return upper


def take_down_console():
    for target in ("/dev", "/usr", "/mnt"):
        unmount(target)


def set_pin(name, pressed, mem="/dev/mem"):
    """The level of the named button's pin: low while it is pressed."""
    offset, bit = BUTTON_PINS[name]
    with open(mem, "r+b") as f:
        f.seek(BLOCK_BASE + offset)
        level = struct.unpack("<H", f.read(2))[0]
        level = level & ~(1 << bit) if pressed else level | (1 << bit)
        f.seek(BLOCK_BASE + offset)
        f.write(struct.pack("<H", level))


class BatteryFeeder(threading.Thread):
    """Keeps the battery FIFO fed with at most one reading waiting, so that a
    change of `reading` reaches the launcher within two of its reads."""

    def __init__(self, reading, path="/dev/batt"):
        super().__init__(daemon=True)
        self.reading = reading
        # Read-write: opening never waits for the launcher, which then never
        # waits for a writer.
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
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


class BlankingMirror(threading.Thread):
    """The board's wire from the screen-blanking output (port H's output register) to
    its pin level (port H's level register), which the launcher reads back: whenever
    the two bits differ, the level takes the output's. Looks every millisecond, so the
    level follows well within a turn of the launcher's loop. A thread (start, stop),
    or a child process that ends with its parent (follow_parent)."""

    INTERVAL = 0.001

    def __init__(self, path="/dev/mem"):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDWR)
        self.done = threading.Event()
        self.copies = 0

    def copy(self):
        words = [os.pread(self.fd, 2, BLOCK_BASE + reg)
                 for reg in (REG_GPIO_H_OUT, REG_GPIO_H_LEVEL)]
        if any(len(word) != 2 for word in words):
            return  # not the register block (a test of the guard): no wire to mirror
        out, level = (struct.unpack("<H", word)[0] for word in words)
        if (out ^ level) & SCREEN_LIT:
            level = (level & ~SCREEN_LIT) | (out & SCREEN_LIT)
            os.pwrite(self.fd, struct.pack("<H", level), BLOCK_BASE + REG_GPIO_H_LEVEL)
            self.copies += 1

    def run(self):
        while not self.done.wait(self.INTERVAL):
            self.copy()

    def stop(self):
        self.done.set()
        self.join()
        os.close(self.fd)

    def follow_parent(self):
        """Forks a process that mirrors until the calling process ends (it may exec);
        the caller goes on at once."""
        parent = os.getpid()
        if os.fork() != 0:
            os.close(self.fd)
            return
        try:
            PR_SET_PDEATHSIG = 1
            libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            # Reparented: the run is over.
            while os.getppid() == parent:
                self.copy()
                time.sleep(self.INTERVAL)
        finally:
            os._exit(0)


# --- Entering the namespaces ---

def namespace_flags(pid=True):
    flags = ["--mount"] + (["--net", "--pid", "--fork", "--kill-child", "--mount-proc"]
                           if pid else [])
    if os.geteuid() != 0:
        flags = ["--user", "--map-root-user"] + flags
    return flags


def cannot_enter(flags):
    """Why no private namespaces can be made here, or None when they can."""
    if shutil.which("unshare") is None:
        return "unshare (util-linux) is not installed"
    probe = subprocess.run(["unshare"] + flags + ["true"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    if probe.returncode != 0:
        return "no private namespaces here: %s" % probe.stdout.decode(errors="replace").strip()
    return None


def namespace_env(env=None):
    env = dict(os.environ if env is None else env, PYTHONDONTWRITEBYTECODE="1")
    env[OUTER_NAMESPACE] = os.readlink("/proc/self/ns/mnt")
    return env


def inside_namespace(pid=True):
    """Whether this process is the one enter_namespace started (and may mount)."""
    outer = os.environ.get(OUTER_NAMESPACE)
    own = outer not in (None, os.readlink("/proc/self/ns/mnt"))
    return own and (os.getpid() == 1 or not pid)


def enter_namespace(program, arguments):
    """Runs the Python file `program` again in private mount, network and process
    namespaces; returns its status, or SKIPPED where none can be made."""
    flags = namespace_flags()
    why = cannot_enter(flags)
    if why:
        print("SKIPPED: " + why)
        return SKIPPED
    return subprocess.call(["unshare"] + flags + [sys.executable, program] + arguments,
                           env=namespace_env())


def console_command(root, mem, batt, work, command, env):
    """The command line and environment that run `command` on the console's paths stood
    up from the sandbox root `root` (see the module's usage); it ends as `command`
    itself, so that its process id and signals are the command's."""
    return (["unshare"] + namespace_flags(pid=False)
            + [sys.executable, os.path.abspath(__file__), root, mem, batt, work, "--"]
            + command), namespace_env(env)


def main(arguments):
    if not inside_namespace(pid=False) or len(arguments) < 6 or arguments[4] != "--":
        sys.exit("usage: console.py ROOT MEM BATT WORK -- COMMAND... (through console_command)")
    root, mem, batt, work = (os.path.abspath(a) for a in arguments[:4])
    command = arguments[5:]
    private_tmp([root, mem, batt, work] + [a for a in command if os.path.isabs(a)])
    tmp = os.path.join(root, "tmp")
    if os.path.isdir(tmp):
        shutil.copytree(tmp, "/tmp", symlinks=True, dirs_exist_ok=True)
    stand_up_console(work, root, mem, batt)
    BlankingMirror().follow_parent()
    os.execv("/bin/sh", ["/bin/sh", "-c", GUARD, "guard", os.environ[OUTER_NAMESPACE],
                         "CONSOLE_RUN=" + work] + command)


if __name__ == "__main__":
    main(sys.argv[1:])
