#!/usr/bin/env python3
"""The SD-card package: its zip, and its install, boot, recovery and uninstall
scripts run by BusyBox ash in a sandbox root, as on the console.

Usage: python3 test_package.py SOURCE_DIR

Each script runs in a private mount namespace where /bin/sh is BusyBox, with a
PATH of BusyBox applets only. The console's menu and the launcher are small
stand-in scripts that note in ROOT/events that they ran, and where.
Exits 77 (skipped) where BusyBox or private namespaces are not available.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE_DIR = None
SKIPPED = 77
BUSYBOX = shutil.which("busybox")
MARKER = b"# gp2x-launcher boot wrapper"
LOG_MAX = 65536
CARD_FILES = ("launcher", "boot-menu", "background.img", "icon.img", "warning.img", "font.ttf")

# Bytes no text tool should alter: a restore must give them back exactly.
STOCK_MENU = (b"#!/bin/sh\n"
              b"echo \"stock $(pwd)\" >>\"$LAUNCHER_ROOT/events\"\n"
              b"exit 0\n# \x00\x01\xfe\xff binary tail\n")

# Stand-in launcher. FAKE_LAUNCHER: "fail" ends at once as a launcher without its
# font would; "chatty" prints far more than the log keeps; else a few lines.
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
*) echo "run $RUN: started"; echo "run $RUN: oops" >&2 ;;
esac
echo "launcher-end" >>"$LAUNCHER_ROOT/events"
"""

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


def namespaces_work():
    try:
        return subprocess.run(namespace_command(["true"]), capture_output=True,
                              timeout=30).returncode == 0
    except OSError:
        return False


def namespace_command(command):
    # Bind mounts follow the /bin/sh link, so every shell in there is BusyBox.
    return ["unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
            'mount --bind "$0" /bin/sh && exec "$@"', BUSYBOX] + command


def snapshot(folder):
    """Every file under folder: its bytes and mode."""
    found = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (f.read(), stat.S_IMODE(os.stat(path).st_mode))
    return found


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="package-test-")
        build = os.path.join(cls.work, "build")
        os.makedirs(build)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write("LAUNCHER_PLATFORM:STRING=gp2x\n")
        for name in ("background.img", "icon.img", "warning.img", "font.ttf"):
            with open(os.path.join(build, name), "w") as f:
                f.write("stand-in " + name)
        with open(os.path.join(build, "launcher"), "w") as f:
            f.write(FAKE_LAUNCHER)
        out = subprocess.run([os.path.join(SOURCE_DIR, "scripts/package"), build],
                             capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        cls.zip = os.path.join(build, "launcher-sd.zip")
        cls.applets = os.path.join(cls.work, "applets")
        os.makedirs(cls.applets)
        subprocess.run([BUSYBOX, "--install", "-s", cls.applets], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="root-", dir=self.work)
        self.gp2x = os.path.join(self.root, "usr/gp2x")
        self.card = os.path.join(self.root, "mnt/sd")
        self.dir = os.path.join(self.card, "launcher")
        os.makedirs(self.gp2x)
        self.write(os.path.join(self.gp2x, "gp2xmenu"), STOCK_MENU, 0o755)
        with zipfile.ZipFile(self.zip) as archive:
            for info in archive.infolist():
                archive.extract(info, self.card)
                if not info.is_dir():
                    os.chmod(os.path.join(self.card, info.filename), info.external_attr >> 16 & 0o777)
        self.write(os.path.join(self.card, "shortcuts/Game"), b"#!/bin/sh\necho game\n", 0o755)

    @staticmethod
    def write(path, data, mode=0o644):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def read(self, path, mode="r"):
        with open(os.path.join(self.root, path), mode) as f:
            return f.read()

    def run_in_root(self, command, applets=None, cwd=None, **env):
        full_env = {"PATH": applets or self.applets, "LAUNCHER_ROOT": self.root,
                    "LAUNCHER_CARD_WAIT": "1"}
        full_env.update(env)
        return subprocess.run(namespace_command(command), env=full_env, cwd=cwd, capture_output=True,
                              text=True, errors="replace", timeout=60)

    def run_script(self, name, **env):
        """Runs a script of the card as the console's menu does; returns what ran after it."""
        self.clear_events()
        out = self.run_in_root([BUSYBOX, "ash", os.path.join(self.card, name)], **env)
        return out, self.events()

    def install(self, **env):
        """Runs the install; it ends by starting the boot menu, whose status is its own."""
        out, ran = self.run_script("launcher-install.gpe", **env)
        self.assertIn("Installed:", out.stdout, out.stdout + out.stderr)
        return ran

    def uninstall(self):
        out, ran = self.run_script("launcher-uninstall.gpe")
        self.assertIn("Uninstalled:", out.stdout, out.stdout + out.stderr)
        return ran

    def boot(self, **env):
        """What the firmware does at start-up: runs /usr/gp2x/gp2xmenu."""
        self.clear_events()
        self.run_in_root([os.path.join(self.gp2x, "gp2xmenu")], cwd=self.gp2x, **env)
        return self.events()

    def clear_events(self):
        if os.path.exists(os.path.join(self.root, "events")):
            os.remove(os.path.join(self.root, "events"))

    def events(self):
        try:
            return self.read("events").splitlines()
        except FileNotFoundError:
            return []

    def launcher_then_stock(self, lcd=""):
        return ["launcher %s lcd.cfg:%s" % (self.dir, lcd), "launcher-end", "stock " + self.gp2x]

    def test_zip_is_the_card_root_with_executable_scripts(self):
        with zipfile.ZipFile(self.zip) as archive:
            modes = {i.filename: i.external_attr >> 16 & 0o777 for i in archive.infolist()}
        for name in ("launcher/launcher", "launcher/boot-menu", "launcher-install.gpe",
                     "launcher-uninstall.gpe", "launcher-reset-lcd.gpe"):
            self.assertEqual(0o755, modes.pop(name), name)
        self.assertEqual({"launcher/", "launcher/background.img", "launcher/icon.img",
                          "launcher/warning.img", "launcher/font.ttf",
                          "launcher/font-licence.txt"}, set(modes))
        self.assertIn("DejaVu", self.read(os.path.join(self.dir, "font-licence.txt")))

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
        for text in ("apt-get source", "cmake/console/patches", "scripts/console-build"):
            self.assertIn(text, notice)

    def test_install_twice_then_uninstall_twice_restores_every_byte(self):
        before = snapshot(self.gp2x)
        shortcuts = snapshot(os.path.join(self.card, "shortcuts"))

        ran = self.install()
        # The install hands over to the new boot menu: the launcher, then the
        # console's menu when the launcher ends.
        self.assertEqual(self.launcher_then_stock(), ran)
        installed = snapshot(self.gp2x)
        self.assertTrue(installed["gp2xmenu"][0].startswith(b"#!/bin/sh\n" + MARKER))
        self.assertEqual(0o755, installed["gp2xmenu"][1])
        self.assertEqual(before["gp2xmenu"], installed["gp2xmenu.gph"])
        self.assertEqual(STOCK_MENU, self.read(os.path.join(self.dir, "backup/gp2xmenu"), "rb"))

        # A second install must not take the wrapper for the console's menu.
        self.install()
        self.assertEqual(installed, snapshot(self.gp2x))
        self.assertEqual(STOCK_MENU, self.read(os.path.join(self.dir, "backup/gp2xmenu"), "rb"))

        for _ in range(2):
            ran = self.uninstall()
            self.assertEqual(before, snapshot(self.gp2x))
            self.assertEqual(["stock " + self.gp2x], ran)
        self.assertEqual(shortcuts, snapshot(os.path.join(self.card, "shortcuts")))

    def test_an_existing_gph_is_kept_and_both_files_come_back(self):
        # A console where gp2xmenu was already replaced by hand.
        self.write(os.path.join(self.gp2x, "gp2xmenu"), b"#!/bin/sh\necho other\n\xff", 0o755)
        self.write(os.path.join(self.gp2x, "gp2xmenu.gph"), STOCK_MENU, 0o755)
        before = snapshot(self.gp2x)
        self.install()
        self.assertEqual(before["gp2xmenu.gph"], snapshot(self.gp2x)["gp2xmenu.gph"])
        self.uninstall()
        self.assertEqual(before, snapshot(self.gp2x))

    def test_uninstall_without_install_changes_nothing(self):
        before = snapshot(self.gp2x)
        ran = self.uninstall()
        self.assertEqual(before, snapshot(self.gp2x))
        self.assertEqual(["stock " + self.gp2x], ran)

    def test_install_refuses_without_all_it_needs_and_changes_nothing(self):
        # what to remove before the install
        cases = [os.path.join("usr/gp2x/gp2xmenu")] + \
            [os.path.join("mnt/sd/launcher", name) for name in CARD_FILES]
        for missing in cases:
            with self.subTest(missing=missing):
                self.setUp()
                os.remove(os.path.join(self.root, missing))
                gp2x, card = snapshot(self.gp2x), snapshot(self.dir)
                out, _ = self.run_script("launcher-install.gpe")
                self.assertIn("Install refused", out.stdout)
                self.assertIn("Install refused", self.read("mnt/sd/launcher-install.log"))
                self.assertEqual(gp2x, snapshot(self.gp2x))
                self.assertEqual(card, snapshot(self.dir))

        # A copy of the card anywhere but /mnt/sd would install a boot menu
        # that never finds the launcher.
        self.setUp()
        shutil.copytree(self.card, os.path.join(self.root, "copy"), symlinks=True)
        gp2x = snapshot(self.gp2x)
        out = self.run_in_root([BUSYBOX, "ash", os.path.join(self.root, "copy/launcher-install.gpe")])
        self.assertIn("Install refused", out.stdout)
        self.assertEqual(gp2x, snapshot(self.gp2x))

    def test_boot_menu_falls_back_to_the_console_menu(self):
        self.install()
        stock = ["stock " + self.gp2x]
        self.assertEqual(["launcher %s lcd.cfg:" % self.dir] + stock, self.boot(FAKE_LAUNCHER="fail"))
        self.assertIn("ERROR", self.read("mnt/sd/launcher/launcher.log"))
        # Each change adds to the ones before it.
        changes = (
            ("disable flag", lambda: self.write(os.path.join(self.dir, "disable"), b"")),
            ("no launcher binary", lambda: os.remove(os.path.join(self.dir, "launcher"))),
            ("no card", lambda: shutil.rmtree(self.card)),
        )
        for change, make in changes:
            with self.subTest(change=change):
                make()
                self.assertEqual(stock, self.boot())

    def test_reset_flag_removes_lcd_cfg_before_the_launcher_starts(self):
        self.install()
        self.write(os.path.join(self.gp2x, "lcd.cfg"), b"-40")
        self.assertEqual(self.launcher_then_stock("-40"), self.boot())
        self.write(os.path.join(self.dir, "reset-lcd"), b"")
        self.assertEqual(self.launcher_then_stock(""), self.boot())
        self.assertFalse(os.path.exists(os.path.join(self.gp2x, "lcd.cfg")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "reset-lcd")))

    def test_reset_lcd_script_removes_lcd_cfg(self):
        self.write(os.path.join(self.gp2x, "lcd.cfg"), b"7")
        out, ran = self.run_script("launcher-reset-lcd.gpe")
        self.assertEqual(0, out.returncode, out.stdout + out.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.gp2x, "lcd.cfg")))
        self.assertEqual(["stock " + self.gp2x], ran)

    def test_log_is_bounded_and_keeps_the_previous_run(self):
        self.install()
        log = os.path.join(self.dir, "launcher.log")
        self.assertEqual(self.launcher_then_stock(), self.boot(FAKE_LAUNCHER="chatty", RUN="1"))
        first = self.read(log)
        # The launcher printed to its end: it was not killed by a closed pipe.
        self.assertLessEqual(len(first), LOG_MAX + len("[log full]\n"))
        self.assertTrue(first.startswith("run 1: progress line 0 "))
        self.assertTrue(first.endswith("[log full]\n"))

        self.boot(RUN="2")
        self.assertEqual(first, self.read(log + ".old"))
        self.assertEqual(["run 2: started", "run 2: oops"], self.read(log).splitlines())

    def test_an_install_cut_off_after_any_step_still_boots_a_menu(self):
        applets = os.path.join(self.work, "killing-applets")
        if not os.path.isdir(applets):
            shutil.copytree(self.applets, applets, symlinks=True)
            for name in COUNTED_APPLETS:
                os.remove(os.path.join(applets, name))
                self.write(os.path.join(applets, name), (KILLING_APPLET % BUSYBOX).encode(), 0o755)
        count = os.path.join(self.work, "count")
        kill_at = 1
        while True:
            with self.subTest(killed_before_operation=kill_at):
                self.setUp()
                before = snapshot(self.gp2x)
                with open(count, "w") as f:
                    f.write("0")
                self.clear_events()
                out = self.run_in_root([BUSYBOX, "ash", os.path.join(self.card, "launcher-install.gpe")],
                                       applets=applets, KILL_COUNT=count, KILL_AT=str(kill_at))
                finished = "Installed:" in out.stdout
                if not finished:
                    self.assertEqual([], self.events(), "the install was not cut off")
                    self.assertIn(self.boot(), (self.launcher_then_stock(), ["stock " + self.gp2x]))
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


if __name__ == "__main__":
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    if not BUSYBOX or not namespaces_work():
        print("SKIPPED: needs busybox and private user and mount namespaces (unshare)")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
