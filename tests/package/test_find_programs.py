#!/usr/bin/python3
"""The card's program finder (launcher/find-programs) and its menu entry, run by
BusyBox ash with the card at /mnt/sd in a private mount namespace, as on the console.

Usage: python3 test_find_programs.py SOURCE_DIR [TEST...]
Exits 77 (skipped) where BusyBox or private namespaces are not available.

Every shortcut it writes is run with `sh`, as the launcher runs it, from the
launcher's folder; its program is a stand-in that records its working folder and
its argument 0.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from lib import card_files
from lib.boot_sandbox import UserNamespace
from lib.card_files import snapshot
from lib.testmain import run_tests

SOURCE_DIR = None
SKIPPED = 77
BUSYBOX = shutil.which("busybox")
PATIENCE = 120
CARD = "/mnt/sd"
LOG = "launcher/find-programs.log"
LOG_MAX = 65536
ENTRY = "+ Programs"

PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 24
JPEG = b"\xff\xd8\xff\xe0" + b"\0" * 24
BMP = b"BM" + b"\0" * 24
# Records where it ran and as what, to the file the test names.
PROGRAM = b'#!/bin/sh\nprintf "%s|%s\\n" "$(pwd)" "$0" >>"$RECORD"\n'


def put(path, data=PROGRAM, mode=0o755):
    """A program, unless other bytes are given."""
    card_files.write(path, data, mode)


def without(files, *names):
    return {k: v for k, v in files.items() if k not in names}


class Card:
    """A card in a temporary folder, seen at /mnt/sd in a private namespace
    whose /bin/sh and PATH are BusyBox."""

    def __init__(self, test):
        self.test, self.users = test, None
        self.work = tempfile.mkdtemp(prefix="finder-test-")
        test.addCleanup(shutil.rmtree, self.work)
        self.root = os.path.join(self.work, "card")
        self.record = os.path.join(self.work, "record")
        self.applets = os.path.join(self.work, "applets")
        os.makedirs(self.applets)
        subprocess.run([BUSYBOX, "--install", "-s", self.applets], check=True)
        os.makedirs(self.path("launcher"))
        os.makedirs(self.path("shortcuts"))
        shutil.copy(os.path.join(SOURCE_DIR, "package/find-programs.sh"),
                    self.path("launcher/find-programs"))

    def path(self, name):
        return os.path.join(self.root, name)

    def run(self, command, cwd=CARD + "/launcher", prepare=""):
        """Runs a shell command in the namespace; `prepare` (lines ending in &&)
        sets up a card fault first."""
        return subprocess.run(self.command(command, cwd, prepare), env=self.env(),
                              capture_output=True, text=True, errors="replace", timeout=PATIENCE)

    def start(self, command, output, cwd=CARD + "/launcher"):
        """Starts a shell command in a namespace of its own, its output to the file `output`."""
        with open(output, "w") as out:
            return subprocess.Popen(self.command(command, cwd, ""), env=self.env(),
                                    stdout=out, stderr=subprocess.STDOUT)

    def command(self, command, cwd, prepare):
        """A mount namespace of its own, in the card's one user namespace: finders
        at once see each other in /proc, as on the console."""
        if self.users is None:
            self.users = UserNamespace()
            self.test.addCleanup(self.users.close)
        script = ('mount --bind "$0" /bin/sh && mount -t tmpfs tmpfs /mnt && mkdir /mnt/sd && '
                  'mount --bind "$1" /mnt/sd && %s cd %s && exec sh -c "$2"'
                  % (prepare, shlex.quote(cwd)))
        return self.users.enter() + ["unshare", "--mount", BUSYBOX, "sh", "-c", script,
                                     BUSYBOX, self.root, command]

    def env(self):
        return {"PATH": self.applets, "RECORD": self.record}

    def find(self, prepare=""):
        return self.run("sh %s/launcher/find-programs" % CARD, prepare=prepare)

    def launch(self, name):
        """Runs a shortcut as the launcher does; returns what its program recorded."""
        if os.path.exists(self.record):
            os.remove(self.record)
        out = self.run("sh " + shlex.quote("%s/shortcuts/%s" % (CARD, name)))
        try:
            with open(self.record) as f:
                return f.read().splitlines(), out
        except FileNotFoundError:
            return [], out

    def log(self):
        with open(self.path(LOG), "rb") as f:
            return f.read().decode(errors="replace")


def namespaces_work():
    try:
        return subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                               "mount -t tmpfs tmpfs /mnt"],
                              capture_output=True, timeout=30).returncode == 0
    except OSError:
        return False


class Finder(unittest.TestCase):
    def setUp(self):
        self.card = Card(self)

    def test_finds_programs_writes_safe_shortcuts_and_a_second_run_adds_nothing(self):
        card = self.card
        quoted = "It's $(touch pwned) `touch pwned` \\z \"q\""
        # The largest picture an icon may be.
        mib = BMP + b"\0" * ((1 << 20) - len(BMP))
        # folder on the card, program, picture beside it (name, bytes) or None
        programs = (
            ("games/" + quoted, "run.gpe", ("run.png", PNG)),
            ("-dash", "-go.gpe", None),
            ("émulateurs", "émul.gpu", ("émul.JPEG", JPEG)),
            ("a/b/c/d", "Deep.GPE", ("Deep.Jpg", JPEG)),
            ("pics", "fake.gpe", ("fake.png", b"GIF89a not a picture")),
            ("pics", "big.gpe", ("big.bmp", BMP + b"\0" * (1 << 20))),
            ("pics", "mib.gpe", ("mib.bmp", mib)),
            ("pics", "bmp.gpe", ("bmp.BMP", BMP)),
            ("", "top.gpu", None),
            ("more", "Game.gpe", None),
        )
        for folder, program, picture in programs:
            put(card.path(os.path.join(folder, program)))
            if picture:
                put(card.path(os.path.join(folder, picture[0])), picture[1], 0o644)
        # Not programs, or not to be found: too deep, hidden, the card's own
        # scripts and folders, links, a folder named like a program.
        for name in ("a/b/c/d/e/too-deep.gpe", ".hidden/h.gpe", "games/.h.gpe",
                     "launcher-install.gpe", "launcher/inside.gpe", "shortcuts/in.gpe",
                     "notes.txt", "gpe", "x.gpe.txt"):
            put(card.path(name))
        os.makedirs(card.path("folder.gpe"))
        os.symlink("..", card.path("a/b/up"))
        os.symlink("../top.gpu", card.path("a/link.gpe"))
        # Names the launcher cannot hold, or that could end a line of the script.
        for name in ("bad/new\nline.gpe", "bad/esc\x1b.gpe", "bad/tab\tfolder/p.gpe",
                     "bad/%s.gpe" % ("x" * 128), "bad/pic.img.gpe"):
            put(card.path(name))
        put(card.path("bad/%s.gpe" % ("y" * 127)))
        # A program with a hand-written shortcut, and names already taken.
        put(card.path("hand/hand.gpe"))
        put(card.path("shortcuts/My game"), b"cd /mnt/sd/hand\n./x /mnt/sd/hand/hand.gpe\n")
        put(card.path("shortcuts/Game"), b"echo another game\n")
        put(card.path("taken/Game.gpe"))
        put(card.path("shortcuts/Game (taken)"), b"echo taken\n")
        put(card.path("shortcuts/.Game (more).tmp"), b"an unfinished write of another run\n")
        before = snapshot(card.root)

        # On a PC, with the card's folder given: the shortcuts name the console's paths.
        out = subprocess.run([BUSYBOX, "ash", card.path("launcher/find-programs"), card.root],
                             env={"PATH": card.applets}, capture_output=True, text=True,
                             errors="replace", timeout=PATIENCE)
        self.assertEqual(0, out.returncode, out.stdout + out.stderr)
        self.assertEqual(out.stdout, card.log())

        after = snapshot(card.root)
        added = {k[len("shortcuts/"):]: v for k, v in after.items()
                 if k not in before and k.startswith("shortcuts/")}
        # shortcut name, where its program runs, argument 0, icon
        expected = (
            ("run", "games/" + quoted, "./run.gpe", PNG),
            ("-go", "-dash", "./-go.gpe", None),
            ("émul", "émulateurs", "./émul.gpu", JPEG),
            ("Deep", "a/b/c/d", "./Deep.GPE", JPEG),
            ("fake", "pics", "./fake.gpe", None),
            ("big", "pics", "./big.gpe", None),
            ("mib", "pics", "./mib.gpe", mib),
            ("bmp", "pics", "./bmp.gpe", BMP),
            ("top", "", "./top.gpu", None),
            ("Game (more)", "more", "./Game.gpe", None),
            ("y" * 127, "bad", "./%s.gpe" % ("y" * 127), None),
        )
        names = {name for name, _, _, _ in expected}
        self.assertEqual(names | {name + ".img" for name, _, _, icon in expected if icon},
                         set(added))
        self.assertEqual(without(before, "shortcuts/.Game (more).tmp"),
                         without(after, LOG, *("shortcuts/" + name for name in added)))
        for name, folder, argument0, icon in expected:
            if icon:
                self.assertEqual(icon, added[name + ".img"][0], name)
            ran, out = card.launch(name)
            self.assertEqual(["%s|%s" % (os.path.join(CARD, folder).rstrip("/"), argument0)],
                             ran, out.stdout + out.stderr)
        self.assertFalse([p for p in snapshot(card.work) if p.endswith("pwned")])

        log = card.log()
        for line in ("skipped /mnt/sd/bad/new?line.gpe: its path holds a control character",
                     "skipped /mnt/sd/bad/esc?.gpe: its path holds a control character",
                     "skipped /mnt/sd/bad/tab?folder/p.gpe: its path holds a control character",
                     "skipped /mnt/sd/bad/%s.gpe: its name is longer than 127 bytes" % ("x" * 128),
                     "skipped /mnt/sd/bad/pic.img.gpe: its name ends in .img",
                     'skipped /mnt/sd/taken/Game.gpe: "Game" and "Game (taken)" are both taken',
                     "no icon from /mnt/sd/pics/fake.png: not a PNG, JPEG or BMP picture",
                     "no icon from /mnt/sd/pics/big.bmp: larger than 1 MiB",
                     "Done: 11 added, 1 already had a shortcut, 6 skipped, 0 left out."):
            self.assertIn(line, log)

        # Again, on the console: nothing more, nothing changed but the log.
        again = card.find()
        self.assertEqual(0, again.returncode, again.stdout + again.stderr)
        self.assertIn("Done: 0 added, 12 already had a shortcut, 6 skipped, 0 left out.",
                      again.stdout)
        self.assertEqual(without(after, LOG), without(snapshot(card.root), LOG))

    def test_stops_at_the_catalogues_size_and_says_how_many_are_left_out(self):
        card = self.card
        put(card.path("shortcuts/" + ENTRY), b"echo finder\n")
        put(card.path("shortcuts/%s.img" % ENTRY), PNG, 0o644)
        for i in range(130):
            put(card.path("many/p%03d.gpe" % i))
        out = card.find()
        self.assertEqual(0, out.returncode, out.stdout + out.stderr)
        listed = [n for n in os.listdir(card.path("shortcuts")) if not n.endswith(".img")]
        self.assertEqual(128, len(listed))
        self.assertIn("p126", listed)
        self.assertIn("left out 3 programs: the menu holds 128 shortcuts", out.stdout)
        again = card.find()
        self.assertIn("Done: 0 added, 127 already had a shortcut, 0 skipped, 3 left out.",
                      again.stdout)

    def test_the_log_keeps_its_first_64_kib_and_the_output_has_it_all(self):
        card = self.card
        for i in range(400):
            put(card.path("bad/%03d%s.gpe" % (i, "x" * 130)))
        out = card.find()
        self.assertEqual(0, out.returncode, out.stderr)
        log = card.log()
        self.assertLessEqual(len(log.encode()), LOG_MAX)
        self.assertTrue(log.endswith("\n[log full]\n"), log[-100:])
        self.assertTrue(out.stdout.startswith(log[:-len("[log full]\n")]))
        self.assertIn("Done: 0 added, 0 already had a shortcut, 400 skipped", out.stdout)

    def test_a_locked_or_full_card_keeps_every_shortcut_whole(self):
        card = self.card
        for i in range(6):
            put(card.path("games/p%d.gpe" % i))
            put(card.path("games/p%d.png" % i), PNG, 0o644)
        before = snapshot(card.root)
        locked = card.find(prepare="mount -o remount,ro,bind /mnt/sd &&")
        self.assertNotEqual(0, locked.returncode)
        self.assertIn("locked or full", locked.stdout)
        self.assertEqual(before, snapshot(card.root))

        # A small card with room for the log and five more files: two shortcuts
        # with their icons, then a shortcut whose icon does not fit.
        real = shlex.quote(card.root)
        full = card.run(
            "sh /mnt/sd/launcher/find-programs; status=$?; cp -a /mnt/sd/shortcuts/. %s/shortcuts/ "
            "&& cp /mnt/sd/%s %s/%s && exit $status" % (real, LOG, real, LOG),
            prepare="mount -t tmpfs -o nr_inodes=64 tmpfs /mnt/sd && cp -a %s/. /mnt/sd/ && "
                    "i=0 && while touch /mnt/sd/.full$i 2>/dev/null; do i=$((i + 1)); done && "
                    "rm -f /mnt/sd/.full[0-5] &&" % real)
        self.assertNotEqual(0, full.returncode, full.stdout)
        self.assertIn("cannot write in /mnt/sd/shortcuts: the card is locked or full", full.stdout)
        self.assertIn("left out 4 programs", full.stdout)
        self.assertEqual({"shortcuts/p0", "shortcuts/p0.img", "shortcuts/p1", "shortcuts/p1.img",
                          LOG}, set(snapshot(card.root)) - set(before))
        for name in ("p0", "p1"):
            ran, out = card.launch(name)
            self.assertEqual(["/mnt/sd/games|./%s.gpe" % name], ran, out.stderr)

    def test_a_shell_without_grep_adds_nothing_rather_than_a_second_shortcut(self):
        card = self.card
        put(card.path("games/p.gpe"))
        put(card.path("shortcuts/Mine"), b"cd /mnt/sd/games && ./p.gpe # /mnt/sd/games/p.gpe\n")
        os.remove(os.path.join(card.applets, "grep"))
        before = snapshot(card.root)
        out = card.find()
        self.assertEqual(1, out.returncode, out.stdout)
        self.assertIn("cannot read the shortcuts", out.stdout)
        self.assertEqual(before, without(snapshot(card.root), LOG))


# In place of an applet: the first finder that runs it waits at that step for
# a line on the FIFO HOLD; the others run it at once.
HOLDING_APPLET = """#!/bin/sh
if {busybox} mkdir {held} 2>/dev/null; then
    read -r line <{fifo}
fi
exec {busybox} {applet} "$@"
"""
# In place of an applet: at its KILL_AT-th run, kills the shell that runs it.
KILLING_APPLET = """#!/bin/sh
n=$(($({busybox} cat {count}) + 1))
echo $n >{count}
if [ $n -eq {kill_at} ]; then
    kill -9 $PPID
    exit 1
fi
exec {busybox} {applet} "$@"
"""


class CardFaults(unittest.TestCase):
    """What an ext2 card or a card image can hold, a file a PC left, and a finder
    cut off: the finder writes nowhere but on the card, and skips what it must
    alone. `nand/` beside the card stands for the console's /usr/gp2x."""

    def setUp(self):
        self.card = Card(self)
        self.nand = os.path.join(self.card.work, "nand")
        put(os.path.join(self.nand, "gp2xmenu"), b"the console's menu")
        put(os.path.join(self.nand, "lcd.cfg"), b"-3", 0o644)

    def applet(self, name, script, **values):
        path = os.path.join(self.card.applets, name)
        os.remove(path)
        values.update(busybox=BUSYBOX, applet=name)
        put(path, script.format(**values).encode())

    def added(self):
        return {name for name in os.listdir(self.card.path("shortcuts")) if not name.startswith(".")}

    def test_nothing_is_written_through_a_link_and_what_is_in_the_way_skips_one_program(self):
        # what stands on the card, what it is (a link names its target under
        # nand/), the shortcuts then added, whether the log is written
        x0, x1 = {"x0", "x0.img"}, {"x1"}
        cases = (
            ("shortcuts/.x0.tmp", "gp2xmenu", x1, True),
            ("shortcuts/.x0.img.tmp", "lcd.cfg", x1, True),
            ("shortcuts/.x0.tmp", None, x1, True),
            ("launcher/find-programs.log", "gp2xmenu", x0 | x1, False),
            ("launcher/find-programs.log", "new", x0 | x1, False),
            ("launcher/find-programs.lock", "gp2xmenu", set(), False),
            ("shortcuts", "", set(), True),
        )
        for name, target, added, logged in cases:
            with self.subTest(name=name, target=target):
                self.setUp()
                card = self.card
                put(card.path("a/x0.gpe"))
                put(card.path("a/x0.png"), PNG, 0o644)
                put(card.path("b/x1.gpe"))
                if target is None:
                    os.makedirs(card.path(name))
                else:
                    if os.path.isdir(card.path(name)):
                        os.rmdir(card.path(name))
                    os.symlink(os.path.join(self.nand, target), card.path(name))
                nand = snapshot(self.nand)
                out = card.find()
                self.assertEqual(nand, snapshot(self.nand), out.stdout)
                self.assertEqual(added, self.added() if target != "" else set(), out.stdout)
                self.assertEqual(os.path.join(self.nand, target) if target is not None else None,
                                 os.readlink(card.path(name)) if target is not None else None)
                self.assertEqual(0 if logged and target != "" else 1, out.returncode, out.stdout)
                if logged:
                    self.assertIn("Done: " if target != "" else "is a link", card.log())
                if target != "" and len(added) == 1:
                    self.assertIn("skipped /mnt/sd/a/x0.gpe: /mnt/sd/shortcuts/.x0.tmp, or its "
                                  "picture's, is a link or a folder", out.stdout)
                if added:
                    self.assertEqual(["/mnt/sd/b|./x1.gpe"], card.launch("x1")[0])

    def test_a_huge_picture_is_never_read_through(self):
        card = self.card
        put(card.path("games/big.gpe"))
        try:
            with open(card.path("games/big.png"), "wb") as f:
                f.write(PNG)
                # Sparse: reading it through would take hours.
                f.truncate(1 << 43)
        except OSError as error:
            self.skipTest("no sparse file of 8 TiB here: %s" % error)
        out = card.find()
        self.assertEqual(0, out.returncode, out.stdout)
        self.assertIn("no icon from /mnt/sd/games/big.png: larger than 1 MiB", card.log())
        self.assertEqual({"big"}, self.added())

    def test_on_a_pc_its_own_shell_and_tools_do_as_busybox_does(self):
        # GNU dd, for one, says more than BusyBox's when it seeks past the end.
        card = self.card
        put(card.path("a/x0.gpe"))
        put(card.path("a/x0.png"), PNG, 0o644)
        put(card.path("b/x1.gpe"))
        put(card.path("b/x1.png"), PNG + b"\0" * (1 << 20), 0o644)
        out = subprocess.run(["sh", card.path("launcher/find-programs"), card.root],
                             env={"PATH": os.defpath}, capture_output=True, text=True,
                             timeout=PATIENCE)
        self.assertEqual(0, out.returncode, out.stdout + out.stderr)
        self.assertEqual({"x0", "x0.img", "x1"}, self.added(), out.stdout)
        self.assertIn("no icon from /mnt/sd/b/x1.png: larger than 1 MiB", out.stdout)

    def test_a_shortcut_holds_a_path_only_whole(self):
        program = "/mnt/sd/emu/snes.gpe"
        longer = "/mnt/sd/emu/snes.gpe old/run.gpe"
        # what a shortcut holds, whether it holds `program`
        cases = (
            ("#!/bin/sh\n# Written by launcher/find-programs for %s\ncd x\n" % longer, False),
            ("exec '%s'\n" % longer, False),
            ("exec %s2\n" % program, False),
            ("#!/bin/sh\n# Written by launcher/find-programs for %s\ncd x\n" % program, True),
            ("exec %s --fast\n" % program, True),
            ("cd /mnt/sd/emu && ./x %s\n" % program, True),
            ("exec \"%s\"\n" % program, True),
            ("ROM=%s;run\n" % program, True),
        )
        for held, known in cases:
            with self.subTest(held=held):
                self.setUp()
                card = self.card
                put(card.path("emu/snes.gpe"))
                put(card.path("shortcuts/Mine"), held.encode())
                out = card.find()
                self.assertEqual(0, out.returncode, out.stdout)
                self.assertEqual(not known, os.path.exists(card.path("shortcuts/snes")), out.stdout)

    def test_a_finder_cut_off_between_its_renames_leaves_what_the_next_one_completes(self):
        card = self.card
        put(card.path("a/x0.gpe"))
        put(card.path("a/x0.png"), PNG, 0o644)
        count = os.path.join(card.work, "count")
        with open(count, "w") as f:
            f.write("0")
        # The icon's rename, then the shortcut's.
        self.applet("mv", KILLING_APPLET, count=shlex.quote(count), kill_at=2)
        cut = card.find()
        self.assertNotEqual(0, cut.returncode, cut.stdout)
        self.assertEqual({"x0.img"}, self.added(), cut.stdout)
        os.remove(os.path.join(card.applets, "mv"))
        os.symlink(BUSYBOX, os.path.join(card.applets, "mv"))

        again = card.find()
        self.assertEqual(0, again.returncode, again.stdout)
        self.assertIn("Done: 1 added", again.stdout)
        self.assertEqual({"x0", "x0.img"}, self.added())
        self.assertEqual(PNG, snapshot(card.root)["shortcuts/x0.img"][0])
        self.assertEqual(["/mnt/sd/a|./x0.gpe"], card.launch("x0")[0])
        self.assertFalse(os.path.exists(card.path("launcher/find-programs.lock")))


class TwoFinders(unittest.TestCase):
    """Two finders at once, as the install's and the menu's entry may be: the
    first is held at a chosen step (through an applet in its place), the other
    must wait for it."""

    def test_two_finders_at_once_give_each_program_one_shortcut(self):
        # the lock a finder cut off left, and the applet that holds the first
        # finder: after its lock it renames its first file; before, it clears
        # that lock
        for stale, step in ((False, "mv"), (True, "rm")):
            with self.subTest(stale=stale):
                card = Card(self)
                programs = ["p%d" % i for i in range(6)]
                for name in programs:
                    put(card.path("games/%s/%s.gpe" % (name, name)))
                    put(card.path("games/%s/%s.png" % (name, name)), PNG, 0o644)
                if stale:
                    put(card.path("launcher/find-programs.lock"), b"99999999\n", 0o644)
                fifo, held = os.path.join(card.work, "hold"), os.path.join(card.work, "held")
                os.mkfifo(fifo)
                os.remove(os.path.join(card.applets, step))
                put(os.path.join(card.applets, step), HOLDING_APPLET.format(
                    busybox=BUSYBOX, held=shlex.quote(held), fifo=shlex.quote(fifo), applet=step).encode())
                outputs = [os.path.join(card.work, "out%d" % i) for i in range(2)]
                finders = []
                self.addCleanup(lambda: [f.kill() for f in finders if f.poll() is None])
                finders.append(card.start("sh /mnt/sd/launcher/find-programs", outputs[0]))
                self.wait(lambda: os.path.exists(held) or finders[0].poll() is not None, "the first")
                finders.append(card.start("sh /mnt/sd/launcher/find-programs", outputs[1]))
                self.wait(lambda: "waiting" in self.read(outputs[1]) or finders[1].poll() is not None,
                          "the second")
                if os.path.exists(held):
                    fd = os.open(fifo, os.O_WRONLY)
                    os.write(fd, b"go\n")
                    os.close(fd)
                for finder, output in zip(finders, outputs):
                    self.assertEqual(0, finder.wait(PATIENCE), self.read(output))
                listed = sorted(os.listdir(card.path("shortcuts")))
                self.assertEqual(sorted(programs + [p + ".img" for p in programs]), listed,
                                 self.read(outputs[0]) + self.read(outputs[1]))
                self.assertIn("Done: 0 added, 6 already had a shortcut", self.read(outputs[1]))
                self.assertFalse(os.path.exists(card.path("launcher/find-programs.lock")))

    def wait(self, done, what):
        deadline = time.time() + PATIENCE
        while not done():
            self.assertLess(time.time(), deadline, "waited in vain for " + what)
            time.sleep(0.02)

    @staticmethod
    def read(path):
        with open(path, errors="replace") as f:
            return f.read()


class Entry(unittest.TestCase):
    def test_the_packages_entry_runs_the_finder_and_comes_back(self):
        card = Card(self)
        build = os.path.join(card.work, "build")
        os.makedirs(build)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write("LAUNCHER_PLATFORM:STRING=gp2x\n")
        for name in ("launcher", "background.img", "icon.img", "warning.img", "font.ttf"):
            put(os.path.join(build, name), b"stand-in")
        out = subprocess.run([os.path.join(SOURCE_DIR, "scripts/package"), build],
                             capture_output=True, text=True)
        self.assertEqual(0, out.returncode, out.stderr)
        with zipfile.ZipFile(os.path.join(build, "launcher-sd.zip")) as archive:
            for info in archive.infolist():
                archive.extract(info, card.root)
                os.chmod(card.path(info.filename), info.external_attr >> 16 & 0o777)
            icon = archive.read("shortcuts/%s.img" % ENTRY)
        with open(os.path.join(SOURCE_DIR, "assets/find-programs.img"), "rb") as f:
            self.assertEqual(f.read(), icon)
        put(card.path("game/game.gpe"))
        # The launcher runs a shortcut with sh from its own folder, and carries on when it ends.
        out = card.run("sh %s; echo back $?" % shlex.quote("%s/shortcuts/%s" % (CARD, ENTRY)))
        self.assertTrue(out.stdout.endswith("back 0\n"), out.stdout + out.stderr)
        self.assertIn('added "game" for /mnt/sd/game/game.gpe', card.log())
        self.assertEqual(["/mnt/sd/game|./game.gpe"], card.launch("game")[0])
        # The finder's own scripts and entry are not programs, and its entry sorts first.
        self.assertEqual([ENTRY, ENTRY + ".img", "game"],
                         sorted(os.listdir(card.path("shortcuts"))))


if __name__ == "__main__":
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    if not BUSYBOX or not namespaces_work():
        print("SKIPPED: needs busybox and private user and mount namespaces (unshare)")
        sys.exit(SKIPPED)
    run_tests()
