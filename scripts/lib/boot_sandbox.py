"""A sandbox console for the card's scripts: the console's /usr/gp2x with a
stand-in menu, the package unpacked on a card at /mnt/sd, and each script run
by BusyBox ash in a private mount namespace where /bin/sh is BusyBox, with a
PATH of BusyBox applets only; a console's scripts share one user namespace, so
that each sees the others in /proc as the console's root does. The console's menu and the launcher are small
stand-ins that note in ROOT/events that they ran, and where. Used by the
package tests and by bench/boot-wrapper."""
import collections
import errno
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import zipfile

from lib.card_files import write

BUSYBOX = shutil.which("busybox")
ASSETS = ("background.img", "icon.img", "warning.img", "font.ttf")
# How long a wait may take before it counts as a failure (a bench sets more).
PATIENCE = 60.0

# Bytes no text tool should alter: a restore must give them back exactly. With
# COMMANDS set, it runs the program it is told to in its own place, as the
# console's menu does.
STOCK_MENU = (b"#!/bin/sh\n"
              b"echo \"stock $(pwd)${*:+ $*}\" >>\"$LAUNCHER_ROOT/events\"\n"
              b"if [ -n \"$COMMANDS\" ] && read -r command program <\"$COMMANDS\" && [ \"$command\" = play ]; then\n"
              b"    exec sh \"$LAUNCHER_ROOT/mnt/sd/$program\"\n"
              b"fi\n"
              b"exit 0\n# \x00\x01\xfe\xff binary tail\n")

# Stand-in launcher. FAKE_LAUNCHER: "fail" ends at once as a launcher without its
# font would; "chatty" prints far more than the log keeps; "flood" prints 32 MiB
# of carriage returns and no newline, as a progress bar does; "daemon" leaves a program running that holds its output;
# both wait for a line on ROOT/hold. Else a few lines.
FAKE_LAUNCHER = """#!/bin/sh
echo "launcher $(pwd) lcd.cfg:$(cat "$LAUNCHER_ROOT/usr/gp2x/lcd.cfg" 2>/dev/null)" >>"$LAUNCHER_ROOT/events"
case "$FAKE_LAUNCHER" in
fail) echo "Loading font.ttf... ERROR"; exit 1 ;;
chatty)
    i=0
    while [ $i -lt 3000 ]; do
        echo "run $RUN: progress line $i of a launcher that keeps rescanning the card"
        i=$((i + 1))
    done ;;
flood)
    dd if=/dev/zero bs=65536 count=512 2>/dev/null | tr '\\0' '\\r'
    echo flooded >>"$LAUNCHER_ROOT/events"
    read -r line <"$LAUNCHER_ROOT/hold" ;;
daemon)
    (
        read -r line <"$LAUNCHER_ROOT/hold"
        echo "the daemon's last words"
        echo daemon-end >>"$LAUNCHER_ROOT/events"
    ) &
    echo "run $RUN: left a daemon" ;;
*) echo "run $RUN: started"; echo "run $RUN: oops" >&2 ;;
esac
echo "launcher-end" >>"$LAUNCHER_ROOT/events"
"""

# How nearly every console program ends: it starts the boot menu in its place.
GP2X_ENDING = """#!/bin/sh
echo %s >>"$LAUNCHER_ROOT/events"
cd "$LAUNCHER_ROOT/usr/gp2x"
exec ./gp2xmenu --disable-autorun
"""

def namespaces_work():
    users = None
    try:
        users = UserNamespace()
        return subprocess.run(namespace_command(["true"], users=users), capture_output=True,
                              timeout=30).returncode == 0
    except (OSError, AssertionError):
        return False
    finally:
        if users:
            users.close()


class UserNamespace:
    """One user namespace for the processes of a test, as the console has one
    root: in namespaces of their own, /proc hides each one's folder and binary
    from the others. A process that waits for its input holds it until close()
    (or until this process ends)."""

    def __init__(self):
        holder = [BUSYBOX, "sh", "-c", "read -r line"]
        self.holder = subprocess.Popen(["unshare", "--user", "--map-root-user"] + holder,
                                       stdin=subprocess.PIPE)
        # NOTE: unshare runs the holder only once the namespace maps its root;
        # a process that entered it before would have no root there.
        deadline = time.time() + PATIENCE
        while True:
            try:
                with open("/proc/%d/cmdline" % self.holder.pid, "rb") as f:
                    if f.read().split(b"\0")[:-1] == [arg.encode() for arg in holder]:
                        break
            except OSError:
                pass
            if self.holder.poll() is not None or time.time() > deadline:
                raise AssertionError("no user namespace for the holder")
            time.sleep(0.01)

    def enter(self):
        """The start of a command line that runs in this namespace as its root."""
        return ["nsenter", "--preserve-credentials", "--target", str(self.holder.pid), "--user", "--"]

    def close(self):
        self.holder.stdin.close()
        self.holder.wait(PATIENCE)


def namespace_command(command, prepare="", users=None):
    # Bind mounts follow the /bin/sh link, so every shell in there is BusyBox.
    # `prepare` (shell lines ending in &&) stands up a card fault first. Each
    # command has a mount namespace of its own, in the user namespace `users`.
    if users:
        start = users.enter() + ["unshare", "--mount"]
    else:
        start = ["unshare", "--user", "--map-root-user", "--mount"]
    return start + ["/bin/sh", "-c", 'mount --bind "$0" /bin/sh && ' + prepare + ' exec "$@"',
                    BUSYBOX] + command


Process = collections.namedtuple("Process", "name parent rss peak anon")


def processes_in(namespace):
    """The processes in a mount namespace: pid -> Process, sizes in KiB (the
    peak is VmHWM, anon is RssAnon)."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/ns/mnt" % pid) != namespace:
                continue
            with open("/proc/%s/status" % pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        kib = lambda key: int(fields.get(key, "0 kB").split()[0])
        found[int(pid)] = Process(fields["Name"].strip(), int(fields["PPid"]), kib("VmRSS"),
                                  kib("VmHWM"), kib("RssAnon"))
    return found


def make_package(work, source_dir):
    """A zip from scripts/package, with the shell stand-in as the launcher."""
    build = os.path.join(work, "build")
    os.makedirs(build)
    with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
        f.write("LAUNCHER_PLATFORM:STRING=gp2x\n")
    for name in ASSETS:
        with open(os.path.join(build, name), "w") as f:
            f.write("stand-in " + name)
    with open(os.path.join(build, "launcher"), "w") as f:
        f.write(FAKE_LAUNCHER)
    out = subprocess.run([os.path.join(source_dir, "scripts/package"), build],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    applets = os.path.join(work, "applets")
    os.makedirs(applets)
    subprocess.run([BUSYBOX, "--install", "-s", applets], check=True)
    return os.path.join(build, "launcher-sd.zip"), applets


class Console:
    """A sandbox root: the console's /usr/gp2x with its menu, and the package
    unpacked on the card at /mnt/sd, with one shortcut."""

    def __init__(self, work, zip_path, applets):
        self.work, self.zip, self.applets = work, zip_path, applets
        self.root = tempfile.mkdtemp(prefix="root-", dir=work)
        self.gp2x = os.path.join(self.root, "usr/gp2x")
        self.card = os.path.join(self.root, "mnt/sd")
        self.dir = os.path.join(self.card, "launcher")
        self.commands = os.path.join(self.root, "commands")
        self.started = []
        self.users = None
        os.makedirs(self.gp2x)
        write(os.path.join(self.gp2x, "gp2xmenu"), STOCK_MENU, 0o755)
        self.unpack()
        # The owner's shortcut in place of the package's program finder entry.
        shutil.rmtree(os.path.join(self.card, "shortcuts"))
        write(os.path.join(self.card, "shortcuts/Game"), (GP2X_ENDING % "game").encode(), 0o755)
        write(os.path.join(self.card, "game.gpe"), (GP2X_ENDING % "played").encode(), 0o755)
        os.mkfifo(self.commands)
        os.mkfifo(os.path.join(self.root, "hold"))

    def unpack(self):
        with zipfile.ZipFile(self.zip) as archive:
            for info in archive.infolist():
                archive.extract(info, self.card)
                if not info.is_dir():
                    os.chmod(os.path.join(self.card, info.filename), info.external_attr >> 16 & 0o777)

    def env(self, applets=None, **env):
        full_env = {"PATH": applets or self.applets, "LAUNCHER_ROOT": self.root,
                    "LAUNCHER_CARD_WAIT": "1"}
        full_env.update(env)
        return full_env

    def user_namespace(self):
        """The console's one user namespace, in which every process of it runs."""
        if self.users is None:
            self.users = UserNamespace()
        return self.users

    def run_in_root(self, command, applets=None, cwd=None, prepare="", **env):
        return subprocess.run(namespace_command(command, prepare, self.user_namespace()),
                              env=self.env(applets, **env),
                              cwd=cwd, capture_output=True, text=True, errors="replace",
                              timeout=PATIENCE)

    def run_script(self, name, prepare="", **env):
        """Runs a script of the card as the console's menu does; returns what ran after it."""
        self.clear_events()
        out = self.run_in_root([BUSYBOX, "ash", os.path.join(self.card, name)], prepare=prepare, **env)
        return out, self.events()

    def boot(self, *args, prepare="", **env):
        """What the firmware does at start-up: runs /usr/gp2x/gp2xmenu."""
        self.clear_events()
        self.run_in_root([os.path.join(self.gp2x, "gp2xmenu")] + list(args), cwd=self.gp2x,
                         prepare=prepare, **env)
        return self.events()

    def start_boot(self, prepare="", clear=True, **env):
        """Starts the boot menu and leaves it running; returns its mount namespace."""
        if clear:
            self.clear_events()
        process = subprocess.Popen(namespace_command([os.path.join(self.gp2x, "gp2xmenu")], prepare,
                                                     self.user_namespace()),
                                   env=self.env(**env), cwd=self.gp2x,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mine = os.readlink("/proc/self/ns/mnt")
        namespace, held = mine, None
        deadline = time.time() + PATIENCE
        while namespace == mine and process.poll() is None and time.time() < deadline:
            # Held open, the namespace keeps its number until stop(): a dead
            # one's number goes to the next namespace made, maybe another test's.
            try:
                held = os.open("/proc/%d/ns/mnt" % process.pid, os.O_RDONLY)
                namespace = "mnt:[%d]" % os.fstat(held).st_ino
            except OSError:
                pass
            if namespace == mine and held is not None:
                os.close(held)
                held = None
            time.sleep(0.01)
        self.started.append((process, namespace, held))
        return namespace

    def wait_for(self, done, what):
        """Waits until done(events) holds; AssertionError after PATIENCE seconds."""
        deadline = time.time() + PATIENCE
        while not done(self.events()):
            if time.time() > deadline:
                raise AssertionError("waited in vain for %s; events: %s" % (what, self.events()))
            time.sleep(0.02)

    def settled(self, namespace):
        """The boot's processes once it waits for one child, a launcher with
        no child of its own: one that waits for a command or a button. The
        log's copy starts beside the launcher: the same processes must show
        a few times in a row."""
        top = [process.pid for process, started, _ in self.started if started == namespace][0]
        deadline = time.time() + PATIENCE
        last, same = None, 0
        while True:
            found = processes_in(namespace)
            children = [pid for pid, process in found.items() if process.parent == top]
            names = sorted((pid, process.name) for pid, process in found.items())
            same = same + 1 if names == last else 0
            last = names
            if (same >= 3 and len(children) == 1 and found[children[0]].name == "launcher" and
                    not any(process.parent == children[0] for process in found.values())):
                return found
            if time.time() > deadline:
                raise AssertionError("the boot never settled: %s" % found)
            time.sleep(0.02)

    def wait_until_ended(self, namespace):
        """Waits until every process of a boot has ended."""
        deadline = time.time() + PATIENCE
        while processes_in(namespace):
            if time.time() > deadline:
                raise AssertionError("still running: %s" % processes_in(namespace))
            time.sleep(0.02)

    def tell(self, fifo, line):
        """Writes one line to the next reader of a FIFO, once one has opened it."""
        deadline = time.time() + PATIENCE
        while True:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as error:
                if error.errno != errno.ENXIO or time.time() > deadline:
                    raise
                time.sleep(0.01)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)

    def send(self, command):
        self.tell(self.commands, command)

    def release(self):
        self.tell(os.path.join(self.root, "hold"), "go")

    def stop(self):
        """Ends whatever a started boot left running."""
        for process, namespace, held in self.started:
            if held is not None:
                for pid in processes_in(namespace):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
            process.wait(PATIENCE)
            if held is not None:
                os.close(held)
        self.started = []
        if self.users is not None:
            self.users.close()
            self.users = None

    def clear_events(self):
        if os.path.exists(os.path.join(self.root, "events")):
            os.remove(os.path.join(self.root, "events"))

    def events(self):
        try:
            with open(os.path.join(self.root, "events")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def card_fault(self, fault, free_inodes=0):
        """Shell lines for namespace_command: the card locked, or full, with
        `free_inodes` left for new files."""
        card = shlex.quote(self.card)
        if fault == "locked":
            return "mount --bind %s %s && mount -o remount,ro,bind %s &&" % (card, card, card)
        # A full card: a small file system with the card's files, then empty
        # files until no inode is left, then a few taken away again.
        source = os.path.join(self.root, "card-source")
        os.makedirs(source, exist_ok=True)
        return ("mount --bind {card} {source} && mount -t tmpfs -o size=16m,nr_inodes=128 tmpfs {card} && "
                "cp -a {source}/. {card}/ && i=0 && while touch {card}/.full$i 2>/dev/null; "
                "do i=$((i + 1)); done && rm -f {free} &&").format(
                    card=card, source=shlex.quote(source),
                    free=" ".join("%s/.full%d" % (card, i) for i in range(free_inodes)))
