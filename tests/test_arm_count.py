#!/usr/bin/python3
"""The ARM instruction counter's view of a binary before it counts: where the
binary will be loaded, read without ever running a console build outside the
console's namespace (under qemu-user its /dev/mem would be the machine's own).

Usage: python3 test_arm_count.py
Skipped where Debian's arm-linux-gnueabi compiler is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
sys.path.insert(0, os.path.join(TOP, "bench"))
import arm_count  # noqa: E402

from lib.testmain import run_tests  # noqa: E402

CC = arm_count.CROSS + "gcc"
# Records that it was started, and runs nothing.
STAND_IN_QEMU = """#!/bin/sh
echo "$@" >> "%s"
"""


class Layout(unittest.TestCase):
    def setUp(self):
        if shutil.which(CC) is None:
            self.skipTest("%s is not installed (scripts/arm-check installs it)" % CC)
        self.work = tempfile.mkdtemp(prefix="arm-count-")
        self.addCleanup(shutil.rmtree, self.work)
        self.started = os.path.join(self.work, "qemu-started")
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        qemu = os.path.join(bin_dir, arm_count.QEMU)
        with open(qemu, "w") as f:
            f.write(STAND_IN_QEMU % self.started)
        os.chmod(qemu, 0o755)
        path = os.environ.get("PATH", "")
        os.environ["PATH"] = bin_dir + os.pathsep + path
        self.addCleanup(os.environ.__setitem__, "PATH", path)
        self.source = os.path.join(self.work, "main.c")
        with open(self.source, "w") as f:
            f.write("int main(void) { return 0; }\n")

    def build(self, name, platform, link):
        """A build directory of the given platform whose launcher is linked with `link`."""
        build = os.path.join(self.work, name)
        os.mkdir(build)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write("LAUNCHER_PLATFORM:STRING=%s\n" % platform)
        subprocess.check_call([CC] + link + [self.source, "-o", os.path.join(build, "launcher")])
        return arm_count.Target(build, sysroot=self.work)

    def test_a_static_binary_is_placed_at_its_link_addresses_without_a_run(self):
        for platform in ("gp2x", "host"):
            with self.subTest(platform=platform):
                target = self.build("static-" + platform, platform, ["-static"])
                self.assertEqual((0, None), target.layout(dict(os.environ)))
                self.assertFalse(os.path.exists(self.started), "qemu was started")

    def test_a_console_build_that_would_need_a_run_is_refused_without_one(self):
        # Dynamically linked: position-independent, and at fixed addresses.
        for link in (["-pie"], ["-no-pie"]):
            with self.subTest(link=link):
                target = self.build("console%s" % link[0], "gp2x", link)
                with self.assertRaises(arm_count.Unmeasurable):
                    target.layout(dict(os.environ))
                self.assertFalse(os.path.exists(self.started), "qemu was started")


if __name__ == "__main__":
    run_tests()
