#!/usr/bin/python3
"""The SD-card package: its zip, and its install, boot, recovery and uninstall
scripts run by BusyBox ash in a sandbox root, as on the console.

Usage: python3 test_package.py SOURCE_DIR [BUILD_DIR STAND_IN SHIM] [TEST...]
  BUILD_DIR  a PC build, whose launcher runs once as the card's launcher
  STAND_IN   the compiled stand-in launcher (stand_in_launcher.cpp)
  SHIM       the joystick shim that presses that launcher's buttons
  TEST       test classes or methods to run (default: all)
Without the build's files, the cases that need them are skipped.

Each script runs in a private mount namespace where /bin/sh is BusyBox, with a
PATH of BusyBox applets only. The console's menu and the launcher are small
stand-ins that note in ROOT/events that they ran, and where; a card fault (a
locked card, a full one) is a mount made in the namespace. Exits 77 (skipped)
where BusyBox or private namespaces are not available.
"""
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from lib.boot_sandbox import (ASSETS, BUSYBOX, PATIENCE, STOCK_MENU, Console, make_package,
                              namespaces_work, processes_in)
from lib.card_files import snapshot, write
from lib.testmain import run_tests

SOURCE_DIR = BUILD_DIR = STAND_IN = SHIM = None
SKIPPED = 77
MARKER = b"# gp2x-launcher boot wrapper"
LOG_MAX = 65536
LOG_FULL = "\n[log full]\n"
CARD_FILES = ("launcher", "boot-menu", "background.img", "icon.img", "warning.img", "font.ttf")
BTN_SELECT, BTN_B = 9, 13

# Programs that hide from the boot menu they start that their launcher runs:
# they clear its variable or their whole environment (Hide also takes /proc
# away), or are left running and end after their shortcut has.
HIDING_PROGRAMS = {
    "Unset": """#!/bin/sh
echo unset >>"$LAUNCHER_ROOT/events"
unset LAUNCHER_WRAPPER
cd "$LAUNCHER_ROOT/usr/gp2x"
exec ./gp2xmenu
""",
    "Env": """#!/bin/sh
echo env >>"$LAUNCHER_ROOT/events"
cd "$LAUNCHER_ROOT/usr/gp2x"
exec env -i PATH="$PATH" LAUNCHER_ROOT="$LAUNCHER_ROOT" ./gp2xmenu
""",
    "Hide": """#!/bin/sh
echo hide >>"$LAUNCHER_ROOT/events"
mount -t tmpfs tmpfs /proc
cd "$LAUNCHER_ROOT/usr/gp2x"
exec env -i PATH="$PATH" LAUNCHER_ROOT="$LAUNCHER_ROOT" ./gp2xmenu
""",
    "Later": """#!/bin/sh
echo later >>"$LAUNCHER_ROOT/events"
(
    read -r line <"$LAUNCHER_ROOT/hold"
    sh -c 'cd "$LAUNCHER_ROOT/usr/gp2x" && exec ./gp2xmenu'
    echo "gp2xmenu ended $?" >>"$LAUNCHER_ROOT/events"
) &
""",
}
# Shell lines for namespace_command: no process to be seen in /proc.
NO_PROC = "mount -t tmpfs tmpfs /proc &&"

# Counts the file operations of a script and kills it just before the one
# numbered KILL_AT: an install cut off after each of its steps in turn.
KILLING_APPLET = """#!/bin/sh
n=$(($(cat "$KILL_COUNT") + 1))
echo $n >"$KILL_COUNT"
if [ $n -eq "$KILL_AT" ]; then
    kill -9 $PPID
    exit 1
fi
exec %s "${0##*/}" "$@"
"""
COUNTED_APPLETS = ("cp", "mv", "rm", "mkdir", "chmod", "sync")

# Holds a boot at its sync, as a slow card does, until the test releases it.
HOLDING_SYNC = """#!/bin/sh
echo held >>"$LAUNCHER_ROOT/events"
read -r line <"$LAUNCHER_ROOT/hold"
exec %s sync
"""
# In place of an applet: the first script that runs it waits at that step for
# a line on the FIFO HOLD; the others run it at once.
HOLDING_APPLET = """#!/bin/sh
if {busybox} mkdir {held} 2>/dev/null; then
    read -r line <{fifo}
fi
exec {busybox} {applet} "$@"
"""
# In place of an applet: a slow card, on which it takes a fifth of a second.
SLOW_APPLET = """#!/bin/sh
{busybox} sleep 0.2
exec {busybox} {applet} "$@"
"""
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 24


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="package-test-")
        cls.zip, cls.applets = make_package(cls.work, SOURCE_DIR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.console = Console(self.work, self.zip, self.applets)
        self.addCleanup(self.console.stop)
        self.root, self.gp2x, self.card, self.dir = (self.console.root, self.console.gp2x,
                                                     self.console.card, self.console.dir)

    def read(self, path, mode="r"):
        with open(os.path.join(self.root, path), mode) as f:
            return f.read()

    def install(self, **env):
        """Runs the install; it ends by starting the boot menu, whose status is its own."""
        out, ran = self.console.run_script("launcher-install.gpe", **env)
        self.assertIn("Installed:", out.stdout, out.stdout + out.stderr)
        return ran

    def uninstall(self, **env):
        out, ran = self.console.run_script("launcher-uninstall.gpe", **env)
        self.assertIn("Uninstalled:", out.stdout, out.stdout + out.stderr)
        return ran

    def boot(self, *args, **env):
        return self.console.boot(*args, **env)

    def applets_with(self, script, *names, **values):
        """A folder of applets where `script` stands in for `names`."""
        applets = tempfile.mkdtemp(dir=self.work)
        for name in os.listdir(self.applets):
            os.symlink(BUSYBOX, os.path.join(applets, name))
        for name in names:
            os.remove(os.path.join(applets, name))
            write(os.path.join(applets, name),
                  script.format(busybox=BUSYBOX, applet=name, **values).encode(), 0o755)
        return applets

    def holding(self, name):
        """Applets where `name` holds the first script that runs it, and how to
        tell that it is held and to release it."""
        fifo, held = os.path.join(self.root, "held-fifo"), os.path.join(self.root, "held")
        os.mkfifo(fifo)
        applets = self.applets_with(HOLDING_APPLET, name, held=shlex.quote(held),
                                    fifo=shlex.quote(fifo))
        return applets, lambda: os.path.exists(held), lambda: self.console.tell(fifo, "go")

    def launcher_then_stock(self, lcd=""):
        return ["launcher %s lcd.cfg:%s" % (self.dir, lcd), "launcher-end", "stock " + self.gp2x]

    def stock(self, *args):
        return ["stock " + " ".join((self.gp2x,) + args)]


class Package(PackageTest):
    def test_zip_is_the_card_root_with_executable_scripts(self):
        with zipfile.ZipFile(self.zip) as archive:
            modes = {i.filename: i.external_attr >> 16 & 0o777 for i in archive.infolist()}
        for name in ("launcher/launcher", "launcher/boot-menu", "launcher-install.gpe",
                     "launcher-uninstall.gpe", "launcher-reset-lcd.gpe", "launcher/find-programs",
                     "shortcuts/+ Programs"):
            self.assertEqual(0o755, modes.pop(name), name)
        self.assertEqual({"launcher/", "launcher/VERSION", "launcher/SHA256SUMS",
                          "launcher/background.img", "launcher/icon.img",
                          "launcher/warning.img", "launcher/font.ttf",
                          "launcher/font-licence.txt", "launcher/README.txt", "launcher/LICENSE",
                          "shortcuts/+ Programs.img"}, set(modes))
        self.assertIn("DejaVu", self.read(os.path.join(self.dir, "font-licence.txt")))
        self.assertIn("MIT License", self.read(os.path.join(self.dir, "LICENSE")))

    def test_the_owners_guide_is_plain_text_of_78_columns(self):
        # Read on the console's terminal or any PC editor: ASCII, no tab, no wider line.
        guide = self.read(os.path.join(self.dir, "README.txt"), "rb").decode("ascii")
        for number, line in enumerate(guide.split("\n"), 1):
            self.assertLessEqual(len(line), 78, "line %d: %s" % (number, line))
            self.assertNotIn("\t", line, "line %d" % number)
        # Each file it names is on the card, or one that the card's scripts make.
        with zipfile.ZipFile(self.zip) as archive:
            names = set(archive.namelist())
        scripts = ""
        for script in glob.glob(os.path.join(SOURCE_DIR, "package", "*.sh")) + [
                os.path.join(SOURCE_DIR, "scripts", "package")]:
            with open(script) as f:
                scripts += f.read()
        named = set(re.findall(r"launcher[-/][\w./+-]*\w/?", guide))
        self.assertLessEqual({"launcher-install.gpe", "launcher-uninstall.gpe",
                              "launcher-reset-lcd.gpe", "launcher/SHA256SUMS"}, named)
        for path in named:
            base = path.rstrip("/").split("/")[-1]
            # A log and the one before it: launcher.log, launcher.log.old.
            self.assertTrue(path in names or base in scripts or
                            (base.endswith(".old") and base[:-4] in scripts), path)

    def test_the_card_names_its_commit_and_checks_every_file_it_holds(self):
        described = subprocess.run(["git", "-C", SOURCE_DIR, "describe", "--tags", "--always"],
                                   capture_output=True, text=True)
        toplevel = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--show-toplevel"],
                                  capture_output=True, text=True).stdout.strip()
        in_git = described.returncode == 0 and os.path.samefile(toplevel, SOURCE_DIR)
        version = described.stdout.strip() if in_git else "unknown"
        card = tempfile.mkdtemp(dir=self.work)
        with zipfile.ZipFile(self.zip) as archive:
            archive.extractall(card)
            files = {i.filename for i in archive.infolist() if not i.is_dir()}
        with open(os.path.join(card, "launcher/VERSION")) as f:
            self.assertEqual(version + "\n", f.read())
        with open(os.path.join(card, "launcher/SHA256SUMS")) as f:
            listed = {line.rstrip("\n").split("  ", 1)[1] for line in f}
        self.assertEqual(files - {"launcher/SHA256SUMS"}, listed)
        # As a PC checks a card, and as the console's BusyBox does.
        for checker in (["sha256sum"], [BUSYBOX, "sha256sum"]):
            out = subprocess.run(checker + ["-c", "launcher/SHA256SUMS"], cwd=card,
                                 capture_output=True, text=True)
            self.assertEqual(0, out.returncode, checker + [out.stdout, out.stderr])
            with open(os.path.join(card, "shortcuts/+ Programs"), "ab") as f:
                f.write(b"#")
            out = subprocess.run(checker + ["-c", "launcher/SHA256SUMS"], cwd=card,
                                 capture_output=True, text=True)
            self.assertNotEqual(0, out.returncode, checker)
            with zipfile.ZipFile(self.zip) as archive:
                archive.extract("shortcuts/+ Programs", card)

    def test_package_refuses_a_pc_build(self):
        build = tempfile.mkdtemp(dir=self.work)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write("LAUNCHER_PLATFORM:STRING=host\n")
        out = subprocess.run([os.path.join(SOURCE_DIR, "scripts/package"), build],
                             capture_output=True, text=True)
        self.assertNotEqual(0, out.returncode)
        self.assertFalse(os.path.exists(os.path.join(build, "launcher-sd.zip")))

    def test_a_build_on_the_console_root_carries_its_libraries_licences(self):
        build = tempfile.mkdtemp(dir=self.work)
        for name in os.listdir(os.path.dirname(self.zip)):
            if name != "launcher-sd.zip":
                shutil.copy2(os.path.join(os.path.dirname(self.zip), name), build)
        licences = os.path.join(build, "root", "share", "licences")
        os.makedirs(os.path.join(licences, "SDL"))
        with open(os.path.join(licences, "versions"), "w") as f:
            f.write("libsdl1.2=1.2.15+dfsg2-8\n")
        with open(os.path.join(licences, "SDL", "COPYING"), "w") as f:
            f.write("GNU LESSER GENERAL PUBLIC LICENSE")
        out = subprocess.run([os.path.join(SOURCE_DIR, "scripts/package"), build],
                             capture_output=True, text=True)
        self.assertEqual(0, out.returncode, out.stderr)
        with zipfile.ZipFile(os.path.join(build, "launcher-sd.zip")) as archive:
            names = set(archive.namelist())
            self.assertLessEqual({"launcher/licences/README.txt", "launcher/licences/versions.txt",
                                  "launcher/licences/SDL/COPYING"}, names)
            notice = archive.read("launcher/licences/README.txt").decode()
        # Where the sources and patches are, and how to relink.
        for text in ("apt-get source", "sdk/patches", "scripts/console-build"):
            self.assertIn(text, notice)


class InstallAndUninstall(PackageTest):
    def test_install_twice_then_uninstall_twice_restores_every_byte(self):
        before = snapshot(self.gp2x)

        ran = self.install()
        # The shortcuts as the install's program finder left them.
        shortcuts = snapshot(os.path.join(self.card, "shortcuts"))
        # The install hands over to the new boot menu: the launcher, then the
        # console's menu when the launcher ends.
        self.assertEqual(self.launcher_then_stock(), ran)
        installed = snapshot(self.gp2x)
        self.assertTrue(installed["gp2xmenu"][0].startswith(b"#!/bin/sh\n" + MARKER))
        self.assertEqual(0o755, installed["gp2xmenu"][1])
        self.assertEqual(before["gp2xmenu"], installed["gp2xmenu.gph"])
        self.assertEqual(STOCK_MENU, self.read(os.path.join(self.dir, "backup/gp2xmenu"), "rb"))
        self.assertIn("Launcher version: %s\n" % self.read(os.path.join(self.dir, "VERSION")).strip(),
                      self.read("mnt/sd/launcher-install.log"))

        # A second install must not take the wrapper for the console's menu.
        self.install()
        self.assertEqual(installed, snapshot(self.gp2x))
        self.assertEqual(STOCK_MENU, self.read(os.path.join(self.dir, "backup/gp2xmenu"), "rb"))

        for _ in range(2):
            ran = self.uninstall()
            self.assertEqual(before, snapshot(self.gp2x))
            self.assertEqual(self.stock(), ran)
        self.assertEqual(shortcuts, snapshot(os.path.join(self.card, "shortcuts")))

    def test_an_existing_gph_is_kept_and_both_files_come_back(self):
        # A console where gp2xmenu was already replaced by hand.
        write(os.path.join(self.gp2x, "gp2xmenu"), b"#!/bin/sh\necho other\n\xff", 0o755)
        write(os.path.join(self.gp2x, "gp2xmenu.gph"), STOCK_MENU, 0o755)
        before = snapshot(self.gp2x)
        self.install()
        self.assertEqual(before["gp2xmenu.gph"], snapshot(self.gp2x)["gp2xmenu.gph"])
        self.uninstall()
        self.assertEqual(before, snapshot(self.gp2x))

    def test_the_menus_mode_and_link_come_back_as_they_were(self):
        # how the console's menu is kept on a console
        cases = (
            ("mode 700", lambda: os.chmod(os.path.join(self.gp2x, "gp2xmenu"), 0o700)),
            ("link", lambda: (write(os.path.join(self.gp2x, "gp2xmenu.real"), STOCK_MENU, 0o755),
                              os.remove(os.path.join(self.gp2x, "gp2xmenu")),
                              os.symlink("gp2xmenu.real", os.path.join(self.gp2x, "gp2xmenu")))),
            ("link to gp2xmenu.gph", lambda: (
                os.rename(os.path.join(self.gp2x, "gp2xmenu"), os.path.join(self.gp2x, "gp2xmenu.gph")),
                os.symlink("gp2xmenu.gph", os.path.join(self.gp2x, "gp2xmenu")))),
        )
        for case, make in cases:
            with self.subTest(case=case):
                self.setUp()
                make()
                before = snapshot(self.gp2x)
                self.install()
                # The console's menu still starts, through its kept copy.
                self.assertEqual(["launcher %s lcd.cfg:" % self.dir] + self.stock(),
                                 self.boot(FAKE_LAUNCHER="fail"))
                self.uninstall()
                self.assertEqual(before, snapshot(self.gp2x))

    def test_uninstall_without_install_changes_nothing(self):
        before = snapshot(self.gp2x)
        ran = self.uninstall()
        self.assertEqual(before, snapshot(self.gp2x))
        self.assertEqual(self.stock(), ran)

    def test_uninstall_keeps_a_gph_it_cannot_prove_it_made(self):
        # An install that failed after its note that it made gp2xmenu.gph; then
        # another program put its own there.
        write(os.path.join(self.dir, "backup/gp2xmenu"), STOCK_MENU, 0o755)
        write(os.path.join(self.dir, "backup/gp2xmenu.gph-created"), b"")
        write(os.path.join(self.gp2x, "gp2xmenu.gph"), b"#!/bin/sh\necho another menu\n", 0o755)
        before = snapshot(self.gp2x)
        self.uninstall()
        self.assertEqual(before, snapshot(self.gp2x))
        self.assertIn("Kept %s/gp2xmenu.gph" % self.gp2x, self.read("mnt/sd/launcher-install.log"))

    def test_uninstall_after_another_programs_wrapper_keeps_the_console_menu(self):
        # how the install before it ended
        def failed_on_a_read_only_nand():
            gp2x = shlex.quote(self.gp2x)
            out, _ = self.console.run_script(
                "launcher-install.gpe", prepare="mount --bind %s %s && mount -o remount,ro,bind %s %s &&"
                % (gp2x, gp2x, gp2x, gp2x))
            self.assertIn("Install failed", out.stdout)
            # What it marked, it cleared.
            self.assertFalse(os.path.exists(os.path.join(self.dir, "backup/gp2xmenu.gph-created")))

        def cut_off_after_its_mark():
            write(os.path.join(self.dir, "backup/gp2xmenu"), STOCK_MENU, 0o755)
            write(os.path.join(self.dir, "backup/gp2xmenu.gph-created"), b"")

        for install in (failed_on_a_read_only_nand, cut_off_after_its_mark):
            with self.subTest(install=install.__name__):
                self.setUp()
                install()
                # Another program moves the console's menu behind its own wrapper.
                os.rename(os.path.join(self.gp2x, "gp2xmenu"), os.path.join(self.gp2x, "gp2xmenu.gph"))
                write(os.path.join(self.gp2x, "gp2xmenu"),
                      b'#!/bin/sh\necho other >>"$LAUNCHER_ROOT/events"\nexec ./gp2xmenu.gph "$@"\n', 0o755)
                before = snapshot(self.gp2x)
                self.assertEqual(["other"] + self.stock(), self.uninstall())
                self.assertEqual(before, snapshot(self.gp2x))

    def test_uninstall_without_the_cards_copy_restores_the_kept_menu(self):
        # the user deleted the card's launcher folder, and maybe unpacked it again
        for unpack_again in (False, True):
            with self.subTest(unpack_again=unpack_again):
                self.setUp()
                before = snapshot(self.gp2x)
                self.install()
                shutil.rmtree(self.dir)
                if unpack_again:
                    self.console.unpack()
                self.assertEqual(self.stock(), self.uninstall())
                self.assertEqual(before["gp2xmenu"], snapshot(self.gp2x)["gp2xmenu"])
                self.assertIn("Kept %s/gp2xmenu.gph" % self.gp2x,
                              self.read("mnt/sd/launcher-install.log"))

    def test_an_install_after_a_firmware_update_keeps_the_new_menu(self):
        self.install()
        new_menu = STOCK_MENU.replace(b"stock ", b"stock-2 ")
        write(os.path.join(self.gp2x, "gp2xmenu"), new_menu, 0o755)
        updated = snapshot(self.gp2x)
        self.install()
        self.assertEqual(new_menu, self.read("usr/gp2x/gp2xmenu.gph", "rb"))
        self.assertEqual(["launcher %s lcd.cfg:" % self.dir, "stock-2 " + self.gp2x],
                         self.boot(FAKE_LAUNCHER="fail"))
        self.uninstall()
        self.assertEqual({"gp2xmenu": updated["gp2xmenu"]}, snapshot(self.gp2x))

    def test_install_refuses_without_all_it_needs_and_changes_nothing(self):
        # what to remove before the install
        cases = [os.path.join("usr/gp2x/gp2xmenu")] + \
            [os.path.join("mnt/sd/launcher", name) for name in CARD_FILES]
        for missing in cases:
            with self.subTest(missing=missing):
                self.setUp()
                os.remove(os.path.join(self.root, missing))
                gp2x, card = snapshot(self.gp2x), snapshot(self.dir)
                out, _ = self.console.run_script("launcher-install.gpe")
                self.assertIn("Install refused", out.stdout)
                self.assertIn("Install refused", self.read("mnt/sd/launcher-install.log"))
                self.assertEqual(gp2x, snapshot(self.gp2x))
                self.assertEqual(card, snapshot(self.dir))

        # A copy of the card anywhere but /mnt/sd would install a boot menu
        # that never finds the launcher.
        self.setUp()
        shutil.copytree(self.card, os.path.join(self.root, "copy"), symlinks=True)
        gp2x = snapshot(self.gp2x)
        out = self.console.run_in_root([BUSYBOX, "ash", os.path.join(self.root, "copy/launcher-install.gpe")])
        self.assertIn("Install refused", out.stdout)
        self.assertEqual(gp2x, snapshot(self.gp2x))

    def test_an_install_cut_off_after_any_step_still_boots_a_menu(self):
        applets = os.path.join(self.work, "killing-applets")
        if not os.path.isdir(applets):
            shutil.copytree(self.applets, applets, symlinks=True)
            for name in COUNTED_APPLETS:
                os.remove(os.path.join(applets, name))
                write(os.path.join(applets, name), (KILLING_APPLET % BUSYBOX).encode(), 0o755)
        count = os.path.join(self.work, "count")
        kill_at = 1
        while True:
            with self.subTest(killed_before_operation=kill_at):
                self.setUp()
                before = snapshot(self.gp2x)
                with open(count, "w") as f:
                    f.write("0")
                self.console.clear_events()
                out = self.console.run_in_root(
                    [BUSYBOX, "ash", os.path.join(self.card, "launcher-install.gpe")],
                    applets=applets, KILL_COUNT=count, KILL_AT=str(kill_at))
                finished = "Installed:" in out.stdout
                if not finished:
                    self.assertEqual([], self.console.events(), "the install was not cut off")
                    self.assertIn(self.boot(), (self.launcher_then_stock(), self.stock()))
                    # From there, an install and an uninstall still put things right.
                    self.install()
                    self.assertEqual(self.launcher_then_stock(), self.boot())
                self.uninstall()
                self.assertEqual(before, snapshot(self.gp2x))
            if finished:
                break
            kill_at += 1
            self.assertLess(kill_at, 50, "the install never finished")
        self.assertGreaterEqual(kill_at, 6, "fewer file operations than the install has steps")

    def test_every_script_reaches_a_menu_on_a_locked_or_full_card(self):
        scripts = ("boot", "launcher-install.gpe", "launcher-uninstall.gpe", "launcher-reset-lcd.gpe")
        # the card's state, inodes left on a full card, the scripts that meet it
        faults = [("locked", 0, scripts), ("full", 0, scripts), ("log is a folder", 0, scripts)]
        # An install on a nearly full card fails at each of its writes in turn.
        faults += [("full", free, ("launcher-install.gpe",)) for free in (1, 2)]
        for fault, free, those in faults:
            for script in those:
                with self.subTest(fault=fault, free_inodes=free, script=script):
                    self.setUp()
                    before = snapshot(self.gp2x)
                    if script != "launcher-install.gpe":
                        self.install()
                    # The backup folder, as an earlier install and uninstall leave it.
                    os.makedirs(os.path.join(self.dir, "backup"), exist_ok=True)
                    prepare = ""
                    if fault == "log is a folder":
                        for log in ("mnt/sd/launcher/launcher.log", "mnt/sd/launcher-install.log"):
                            if os.path.exists(os.path.join(self.root, log)):
                                os.remove(os.path.join(self.root, log))
                            os.mkdir(os.path.join(self.root, log))
                    else:
                        prepare = self.console.card_fault(fault, free)
                    if script == "boot":
                        # The launcher runs, without a log where none can be written.
                        self.assertEqual(self.launcher_then_stock(), self.boot(prepare=prepare))
                        continue
                    out, ran = self.console.run_script(script, prepare=prepare)
                    self.assertIn(ran, (self.launcher_then_stock(), self.stock()),
                                  out.stdout + out.stderr)
                    if script == "launcher-uninstall.gpe":
                        self.assertEqual(before, snapshot(self.gp2x))


    def test_nothing_the_install_and_the_uninstall_write_goes_through_a_link(self):
        # a link on the card, and what it leads to on NAND
        cases = (("launcher-install.log", "gp2xmenu"),
                 ("launcher/backup/gp2xmenu.gph-created", "gp2xmenu"),
                 ("launcher/backup", ""))
        for name, target in cases:
            with self.subTest(name=name):
                self.setUp()
                link = os.path.join(self.card, name)
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(os.path.join(self.gp2x, target).rstrip("/"), link)
                before = snapshot(self.gp2x)
                out, ran = self.console.run_script("launcher-install.gpe")
                self.assertIn(ran, (self.launcher_then_stock(), self.stock()), out.stdout)
                if "Installed:" in out.stdout:
                    self.assertEqual(STOCK_MENU, self.read("usr/gp2x/gp2xmenu.gph", "rb"))
                    self.assertEqual(STOCK_MENU, self.read(os.path.join(self.dir, "backup/gp2xmenu"), "rb"))
                else:
                    self.assertEqual(before, snapshot(self.gp2x))
                self.assertIn(link, out.stdout)
                self.uninstall()
                self.assertEqual(before, snapshot(self.gp2x))
                self.assertEqual(os.path.join(self.gp2x, target).rstrip("/"), os.readlink(link))

    def test_the_uninstall_leaves_no_copy_of_its_own_and_keeps_the_mark_a_later_install_needs(self):
        new_menu = STOCK_MENU.replace(b"stock ", b"stock-2 ")
        wrapper = b'#!/bin/sh\necho other >>"$LAUNCHER_ROOT/events"\nexec ./gp2xmenu.gph "$@"\n'

        def cut_off_before_the_boot_script():
            for path, data in ((os.path.join(self.dir, "backup/gp2xmenu"), STOCK_MENU),
                               (os.path.join(self.dir, "backup/gp2xmenu.gph-created"), b""),
                               (os.path.join(self.gp2x, "gp2xmenu.gph"), STOCK_MENU),
                               (os.path.join(self.gp2x, ".gp2xmenu.new"), self.read(
                                   os.path.join(self.dir, "boot-menu"), "rb"))):
                write(path, data, 0o755)
            self.uninstall()
            self.assertEqual({"gp2xmenu": (STOCK_MENU, 0o755)}, snapshot(self.gp2x))

        def a_firmware_update_between():
            self.install()
            write(os.path.join(self.gp2x, "gp2xmenu"), new_menu, 0o755)
            self.uninstall()
            self.install()
            # SELECT, and a launcher that ends, start the new menu.
            self.assertEqual(new_menu, self.read("usr/gp2x/gp2xmenu.gph", "rb"))
            self.assertEqual(["launcher %s lcd.cfg:" % self.dir, "stock-2 " + self.gp2x],
                             self.boot(FAKE_LAUNCHER="fail"))
            self.uninstall()
            self.assertEqual({"gp2xmenu": (new_menu, 0o755)}, snapshot(self.gp2x))

        def another_programs_wrapper_between():
            # The mark kept for a firmware update must not make its copy follow a
            # wrapper that starts gp2xmenu.gph: that copy would start itself.
            write(os.path.join(self.dir, "backup/gp2xmenu"), STOCK_MENU, 0o755)
            write(os.path.join(self.dir, "backup/gp2xmenu.gph-created"), b"")
            os.rename(os.path.join(self.gp2x, "gp2xmenu"), os.path.join(self.gp2x, "gp2xmenu.gph"))
            write(os.path.join(self.gp2x, "gp2xmenu"), wrapper, 0o755)
            before = snapshot(self.gp2x)
            self.uninstall()
            self.install()
            self.assertEqual(STOCK_MENU, self.read("usr/gp2x/gp2xmenu.gph", "rb"))
            self.uninstall()
            self.assertEqual(before, snapshot(self.gp2x))

        def a_link_to_the_copy_between():
            # The menu becomes a link to the install's copy: the copy stays with it.
            self.install()
            os.remove(os.path.join(self.gp2x, "gp2xmenu"))
            os.symlink("gp2xmenu.gph", os.path.join(self.gp2x, "gp2xmenu"))
            before = snapshot(self.gp2x)
            for step in (self.uninstall, self.install, self.uninstall):
                step()
            self.assertEqual(before, snapshot(self.gp2x))
            self.assertEqual(self.stock(), self.boot())

        for case in (cut_off_before_the_boot_script, a_firmware_update_between,
                     another_programs_wrapper_between, a_link_to_the_copy_between):
            with self.subTest(case=case.__name__):
                self.setUp()
                case()

    def test_the_install_runs_the_finder_so_that_the_first_menu_lists_the_programs(self):
        self.console.unpack()
        write(os.path.join(self.card, "games/Alpha/alpha.gpe"), b"#!/bin/sh\n", 0o755)
        write(os.path.join(self.card, "games/Alpha/alpha.png"), PNG)
        # A launcher that notes the menu it would show.
        write(os.path.join(self.dir, "launcher"),
              b'#!/bin/sh\necho "menu:" $(ls "$LAUNCHER_ROOT/mnt/sd/shortcuts") >>"$LAUNCHER_ROOT/events"\n',
              0o755)
        ran = self.install()
        self.assertEqual(["menu: + Programs + Programs.img Game alpha alpha.img game"] + self.stock(), ran)
        self.assertIn('added "alpha" for /mnt/sd/games/Alpha/alpha.gpe, with the icon alpha.png',
                      self.read(os.path.join(self.dir, "find-programs.log")))
        log = self.read("mnt/sd/launcher-install.log")
        self.assertTrue(log.endswith("Program finder: Done: 2 added, 0 already had a shortcut, "
                                     "0 skipped, 0 left out.\n"), log)
        # "+ Programs" stays, for the programs that come later.
        self.install()
        self.assertTrue(self.read("mnt/sd/launcher-install.log").endswith("Done: 0 added, 2 already "
                                                                          "had a shortcut, 0 skipped, 0 left out.\n"))


class BootMenu(PackageTest):
    def test_boot_menu_falls_back_to_the_console_menu(self):
        self.install()
        self.assertEqual(["launcher %s lcd.cfg:" % self.dir] + self.stock(),
                         self.boot(FAKE_LAUNCHER="fail"))
        self.assertIn("ERROR", self.read("mnt/sd/launcher/launcher.log"))
        # Each change adds to the ones before it.
        changes = (
            ("disable flag", lambda: write(os.path.join(self.dir, "disable"), b"")),
            ("no launcher binary", lambda: os.remove(os.path.join(self.dir, "launcher"))),
            ("no card", lambda: shutil.rmtree(self.card)),
        )
        for change, make in changes:
            with self.subTest(change=change):
                make()
                self.assertEqual(self.stock(), self.boot())

    def test_a_disable_flag_of_any_kind_keeps_the_launcher_off(self):
        flag = os.path.join(self.dir, "disable")
        kinds = (("folder", lambda: os.mkdir(flag)),
                 ("dangling link", lambda: os.symlink("nowhere", flag)),
                 ("fifo", lambda: os.mkfifo(flag)))
        self.install()
        for kind, make in kinds:
            with self.subTest(kind=kind):
                make()
                try:
                    self.assertEqual(self.stock(), self.boot())
                finally:
                    (shutil.rmtree if kind == "folder" else os.remove)(flag)

    def test_the_console_menu_gets_the_boot_menus_arguments(self):
        self.install()
        autorun = "--disable-autorun"
        self.assertEqual(["launcher %s lcd.cfg:" % self.dir] + self.stock(autorun),
                         self.boot(autorun, FAKE_LAUNCHER="fail"))
        write(os.path.join(self.dir, "disable"), b"")
        self.assertEqual(self.stock(autorun, "x y"), self.boot(autorun, "x y"))
        # The card's copy of the console's menu, when NAND has none.
        os.remove(os.path.join(self.gp2x, "gp2xmenu.gph"))
        self.assertEqual(self.stock(autorun), self.boot(autorun))

    def test_reset_flag_removes_lcd_cfg_before_the_launcher_starts(self):
        self.install()
        write(os.path.join(self.gp2x, "lcd.cfg"), b"-40")
        self.assertEqual(self.launcher_then_stock("-40"), self.boot())
        write(os.path.join(self.dir, "reset-lcd"), b"")
        self.assertEqual(self.launcher_then_stock(""), self.boot())
        self.assertFalse(os.path.exists(os.path.join(self.gp2x, "lcd.cfg")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "reset-lcd")))

    def test_reset_lcd_script_removes_lcd_cfg(self):
        write(os.path.join(self.gp2x, "lcd.cfg"), b"7")
        out, ran = self.console.run_script("launcher-reset-lcd.gpe")
        self.assertEqual(0, out.returncode, out.stdout + out.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.gp2x, "lcd.cfg")))
        self.assertEqual(self.stock(), ran)

    def test_log_is_bounded_and_keeps_the_previous_run(self):
        self.install()
        log = os.path.join(self.dir, "launcher.log")
        self.assertEqual(self.launcher_then_stock(), self.boot(FAKE_LAUNCHER="chatty", RUN="1"))
        first = self.read(log)
        # The launcher printed to its end: it was not killed by a closed pipe.
        self.assertEqual(LOG_MAX + len(LOG_FULL), len(first))
        self.assertTrue(first.startswith("run 1: progress line 0 "))
        self.assertTrue(first.endswith(LOG_FULL))

        self.boot(RUN="2")
        self.assertEqual(first, self.read(log + ".old"))
        self.assertEqual(["run 2: started", "run 2: oops"], self.read(log).splitlines())

    def test_a_line_without_end_is_logged_in_bounded_memory(self):
        self.install()
        namespace = self.console.start_boot(FAKE_LAUNCHER="flood")
        self.console.wait_for(lambda events: "flooded" in events, "32 MiB of output")
        # The wrapper's shells and the copy: far below the 32 MiB they carried.
        peak = max(process.peak for process in processes_in(namespace).values())
        self.assertLess(peak, 8192, processes_in(namespace))
        self.console.release()
        self.console.wait_until_ended(namespace)
        log = self.read("mnt/sd/launcher/launcher.log", "rb")
        self.assertEqual(b"\r" * LOG_MAX + LOG_FULL.encode(), log)

    def test_the_console_menu_does_not_wait_for_what_the_launcher_left_running(self):
        self.install()
        namespace = self.console.start_boot(FAKE_LAUNCHER="daemon", RUN="1")
        self.console.wait_for(lambda events: self.stock()[0] in events, "the console's menu")
        self.assertNotIn("daemon-end", self.console.events())
        self.console.release()
        self.console.wait_until_ended(namespace)
        self.assertEqual(self.launcher_then_stock() + ["daemon-end"], self.console.events())
        # The log still took what the program printed after the launcher ended.
        self.assertEqual(["run 1: left a daemon", "the daemon's last words"],
                         self.read("mnt/sd/launcher/launcher.log").splitlines())


    def test_a_lock_left_by_a_power_cut_never_ends_a_boot_without_a_menu(self):
        self.install()
        lock = os.path.join(self.dir, "boot.lock/pid")
        # The lock's number is now that of the console's own menu.
        menu = subprocess.Popen([os.path.join(self.gp2x, "gp2xmenu.gph"), "600"],
                                executable=shutil.which("sleep"), cwd=self.gp2x)
        self.addCleanup(menu.wait)
        self.addCleanup(menu.kill)
        # where /proc tells that it is not a boot, the launcher; where nothing
        # tells, the console's menu rather than a second launcher
        for proc, expected in (("", self.launcher_then_stock()), (NO_PROC, self.stock())):
            with self.subTest(proc=bool(proc)):
                write(lock, b"%d\n" % menu.pid)
                self.assertEqual(expected, self.boot(prepare=proc))

    def test_the_boot_writes_its_log_through_no_link_and_into_no_fifo(self):
        log = lambda: os.path.join(self.dir, "launcher.log")
        elsewhere = lambda: os.path.join(self.root, "elsewhere")

        def launcher_folder_elsewhere():
            os.makedirs(elsewhere())
            os.rename(self.dir, os.path.join(elsewhere(), "launcher"))
            os.symlink(os.path.join(elsewhere(), "launcher"), self.dir)

        # what stands in the way of the log
        cases = (
            ("dangling link", lambda: os.symlink(os.path.join(self.gp2x, "out.log"), log())),
            ("last log a link to a folder", lambda: (write(log(), b"the last boot\n"),
                                                     os.symlink(self.gp2x, log() + ".old"))),
            ("fifo", lambda: os.mkfifo(log())),
            ("launcher folder a link", launcher_folder_elsewhere),
        )
        for case, make in cases:
            with self.subTest(case=case):
                self.setUp()
                self.install()
                for name in (log(), log() + ".old"):
                    if os.path.exists(name):
                        os.remove(name)
                make()
                # The card as it was (a FIFO is not read: that would wait for ever).
                files = lambda: (sorted(os.listdir(self.dir)) if case == "fifo" else snapshot(self.card))
                before, card = snapshot(self.gp2x), files()
                self.assertEqual(self.launcher_then_stock(), self.boot())
                self.assertEqual(before, snapshot(self.gp2x))
                self.assertEqual(card, files())
                if case == "launcher folder a link":
                    self.assertEqual(["launcher"], os.listdir(elsewhere()))
                    self.assertNotIn("launcher.log", os.listdir(os.path.join(elsewhere(), "launcher")))


class OneLauncher(PackageTest):
    """Programs end by starting the boot menu in their own place; the launcher
    that started them must come back, and no second one start."""

    TRIPS = 5

    def setUp(self):
        if not STAND_IN:
            self.skipTest("needs the compiled stand-in launcher")
        super().setUp()
        self.install()
        shutil.copy(STAND_IN, os.path.join(self.dir, "launcher"))

    def quit(self, namespace):
        """Ends the launcher, then the console's menu it falls back to."""
        self.console.send("quit")
        self.console.wait_for(lambda events: events[-1:] == self.stock(), "the console's menu")
        self.console.send("quit")
        self.console.wait_until_ended(namespace)

    def census(self, namespace):
        """The names of the boot's processes, once the launcher waits for a command."""
        names = sorted(process.name for process in self.console.settled(namespace).values())
        self.assertEqual(1, names.count("launcher"), names)
        return names

    def test_a_program_ending_the_gp2x_way_brings_back_its_launcher(self):
        namespace = self.console.start_boot(COMMANDS=self.console.commands)
        self.console.wait_for(lambda events: "launcher" in events, "the launcher")
        first = self.census(namespace)
        for trip in range(1, self.TRIPS + 1):
            self.console.send("run Game")
            self.console.wait_for(lambda events: events.count("back") == trip, "the launcher's return")
            self.assertEqual(first, self.census(namespace))
        self.quit(namespace)
        self.assertEqual(["launcher"] + ["game", "back"] * self.TRIPS + ["launcher-end"] + self.stock(),
                         self.console.events())

    def test_a_program_from_the_console_menu_brings_up_one_fresh_launcher(self):
        namespace = self.console.start_boot(COMMANDS=self.console.commands)
        self.console.wait_for(lambda events: "launcher" in events, "the launcher")
        first = self.census(namespace)
        for trip in range(1, self.TRIPS + 1):
            self.console.send("select")
            self.console.wait_for(lambda events: events.count(self.stock()[0]) == trip,
                                  "the console's menu")
            self.console.send("play game.gpe")
            self.console.wait_for(lambda events: events.count("launcher") == trip + 1,
                                  "a fresh launcher")
            self.assertEqual(first, self.census(namespace))
        self.quit(namespace)
        self.assertEqual(["launcher"] + (self.stock() + ["played", "launcher"]) * self.TRIPS
                         + ["launcher-end"] + self.stock(), self.console.events())

    def test_a_program_that_hides_its_launcher_ends_at_once(self):
        # the program, and what the boot menus can see: with no lock on a
        # locked card, /proc alone tells (Hide takes /proc away itself)
        cases = (("Unset", ""), ("Env", ""), ("Env", "no /proc"), ("Later", ""),
                 ("Later", "no /proc"), ("Later", "locked card"), ("Hide", "locked card"))
        for program, fault in cases:
            with self.subTest(program=program, fault=fault):
                self.setUp()
                prepare = {"": "", "no /proc": NO_PROC,
                           "locked card": self.console.card_fault("locked")}[fault]
                write(os.path.join(self.card, "shortcuts", program), HIDING_PROGRAMS[program].encode(),
                      0o755)
                namespace = self.console.start_boot(prepare, COMMANDS=self.console.commands)
                self.console.wait_for(lambda events: "launcher" in events, "the launcher")
                two = lambda events: events.count("launcher") > 1
                self.console.send("run " + program)
                expected = ["launcher", program.lower(), "back"]
                if program == "Hide" or (program, fault) == ("Env", "no /proc"):
                    # Nothing shows that a launcher waits (a lock's number may
                    # be a power cut's, run by another process now): the
                    # console's menu comes instead of a second launcher (and
                    # ends at once, without the COMMANDS the program cleared).
                    expected[2:2] = self.stock()
                self.console.wait_for(lambda events: "back" in events or two(events), "system()")
                if program == "Later":
                    # It ends the GP2X way while the launcher is on screen.
                    self.console.release()
                    self.console.wait_for(lambda events: "gp2xmenu ended 0" in events or two(events),
                                          "the program's end")
                    expected.append("gp2xmenu ended 0")
                self.assertEqual(expected, self.console.events())
                self.census(namespace)
                self.quit(namespace)

    def test_two_boots_at_once_run_one_launcher_and_keep_the_last_log(self):
        # the lock a power cut left: none, its owner gone, its PID taken by another program
        for owner in (None, "99999999", str(os.getpid())):
            with self.subTest(owner=owner):
                self.setUp()
                lock = os.path.join(self.dir, "boot.lock")
                log = os.path.join(self.dir, "launcher.log")
                if owner:
                    write(os.path.join(lock, "pid"), owner.encode() + b"\n")
                write(log, b"the last boot\n")
                self.console.clear_events()
                boots = [self.console.start_boot(clear=False, COMMANDS=self.console.commands)
                         for _ in range(2)]
                self.console.wait_for(lambda events: "launcher" in events, "a launcher")
                deadline = time.time() + PATIENCE
                while all(process.poll() is None for process, _, _ in self.console.started):
                    self.assertLess(time.time(), deadline, "both boots still run")
                    self.assertEqual(["launcher"], self.console.events())
                    time.sleep(0.02)
                ended = [i for i, (process, _, _) in enumerate(self.console.started)
                         if process.poll() is not None]
                self.assertEqual(1, len(ended))
                self.assertEqual(0, self.console.started[ended[0]][0].returncode)
                self.census(boots[1 - ended[0]])
                self.assertEqual(["launcher"], self.console.events())
                self.quit(boots[1 - ended[0]])
                self.assertEqual("the last boot\n", self.read(log + ".old"))
                self.assertFalse(os.path.exists(lock))

    def test_a_boot_held_before_the_lock_leaves_the_log_to_the_boot_that_took_it(self):
        applets = os.path.join(self.work, "holding-applets")
        if not os.path.isdir(applets):
            shutil.copytree(self.applets, applets, symlinks=True)
            os.remove(os.path.join(applets, "sync"))
            write(os.path.join(applets, "sync"), (HOLDING_SYNC % BUSYBOX).encode(), 0o755)
        log = os.path.join(self.dir, "launcher.log")
        write(log, b"the last boot\n")
        # The first boot resets the LCD and is held at its sync, past its
        # checks for a launcher, while the second takes the lock.
        write(os.path.join(self.dir, "reset-lcd"), b"")
        self.console.start_boot(PATH=applets, COMMANDS=self.console.commands)
        self.console.wait_for(lambda events: "held" in events, "the first boot's sync")
        second = self.console.start_boot(clear=False, COMMANDS=self.console.commands)
        self.console.wait_for(lambda events: "launcher" in events, "the second boot's launcher")
        self.console.release()
        first = self.console.started[0][0]
        first.wait(PATIENCE)
        self.assertEqual(0, first.returncode)
        self.census(second)
        self.quit(second)
        self.assertEqual(["held", "launcher", "launcher-end"] + self.stock(), self.console.events())
        self.assertEqual("the last boot\n", self.read(log + ".old"))


    def test_two_boots_at_once_without_a_lock_run_one_launcher(self):
        # where no lock can be made; the first boot is held when it renames
        # the last boot's log, after its choice, before its launcher
        for fault in ("locked card", "a file in the lock's place"):
            with self.subTest(fault=fault):
                self.setUp()
                write(os.path.join(self.dir, "launcher.log"), b"the last boot\n")
                prepare = ""
                if fault == "locked card":
                    prepare = self.console.card_fault("locked")
                else:
                    write(os.path.join(self.dir, "boot.lock"), b"")
                applets, held, release = self.holding("mv")
                first = self.console.start_boot(prepare, COMMANDS=self.console.commands, applets=applets)
                self.console.wait_for(lambda events: held(), "the first boot held")
                self.console.start_boot(prepare, clear=False, COMMANDS=self.console.commands,
                                        applets=applets)
                second = self.console.started[-1][0]
                self.console.wait_for(lambda events: second.poll() is not None or events,
                                      "the second boot's end")
                self.assertEqual(([], 0), (self.console.events(), second.returncode))
                release()
                self.console.wait_for(lambda events: "launcher" in events, "the launcher")
                self.census(first)
                self.assertEqual(["launcher"], self.console.events())
                self.quit(first)

    def test_boots_at_once_over_a_stale_lock_run_one_launcher(self):
        # Six, on a card where each rename takes a while; twice, as boots at
        # once meet in another order each time.
        applets = self.applets_with(SLOW_APPLET, "mv")
        for round in range(2):
            with self.subTest(round=round):
                self.console.stop()
                write(os.path.join(self.dir, "boot.lock/pid"), b"99999999\n")
                self.console.clear_events()
                boots = [self.console.start_boot(clear=False, COMMANDS=self.console.commands,
                                                 applets=applets) for _ in range(6)]
                processes = [process for process, _, _ in self.console.started]
                ended = lambda: [p.returncode for p in processes if p.poll() is not None]
                self.console.wait_for(lambda events: events.count("launcher") > 1 or
                                      (events and len(ended()) == 5), "a launcher and the others' end")
                self.assertEqual((["launcher"], [0] * 5), (self.console.events(), ended()))
                running = [boot for boot, process in zip(boots, processes) if process.poll() is None]
                self.census(running[0])
                self.quit(running[0])


class RealLauncher(PackageTest):
    def test_the_pc_launcher_comes_back_after_programs_and_after_its_console_menu(self):
        if not BUILD_DIR:
            self.skipTest("needs a PC build and its joystick shim")
        self.install()
        for name in ("launcher",) + ASSETS:
            shutil.copy2(os.path.join(BUILD_DIR, name), self.dir)
        buttons = os.path.join(self.root, "buttons")
        os.mkfifo(buttons)
        holder = os.open(buttons, os.O_RDWR)
        self.addCleanup(os.close, holder)
        namespace = self.console.start_boot(
            COMMANDS=self.console.commands, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
            LD_PRELOAD=SHIM, JOYSTICK_SHIM_FIFO=buttons)

        def settled():
            """The launcher's pid, once it waits for buttons."""
            found = self.console.settled(namespace)
            pids = [pid for pid, process in found.items() if process.name == "launcher"]
            self.assertEqual(1, len(pids), found)
            return pids[0]

        launcher = settled()
        for trip in range(1, 4):
            os.write(holder, b"t %d\n" % BTN_B)
            self.console.wait_for(lambda events: events.count("game") == trip, "the shortcut")
            self.assertEqual(launcher, settled())

        os.write(holder, b"t %d\n" % BTN_SELECT)
        self.console.wait_for(lambda events: self.stock()[0] in events, "the console's menu")
        self.console.send("play game.gpe")
        self.console.wait_for(lambda events: "played" in events, "the program")
        # The launcher's process, handed to the console's menu and then to the
        # program, is the launcher again.
        self.assertEqual(launcher, settled())
        os.kill(launcher, signal.SIGTERM)
        self.console.wait_for(lambda events: events.count(self.stock()[0]) == 2,
                              "the console's menu after the launcher")
        self.console.send("quit")
        self.console.wait_until_ended(namespace)
        self.assertEqual(["game"] * 3 + self.stock() + ["played"] + self.stock(), self.console.events())


if __name__ == "__main__":
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 3:
        BUILD_DIR, STAND_IN, SHIM = (os.path.abspath(a) for a in sys.argv[1:4])
        del sys.argv[1:4]
    if not BUSYBOX or not namespaces_work():
        print("SKIPPED: needs busybox and private user and mount namespaces (unshare)")
        sys.exit(SKIPPED)
    run_tests()
