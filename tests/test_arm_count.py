#!/usr/bin/python3
"""The ARM instruction counter's view of a binary before it counts: where the
binary will be loaded, read without ever running a console build outside the
console's namespace (under qemu-user its /dev/mem would be the machine's own);
and the ARM heap's peak, read from qemu's log of the program's system calls.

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
import arm_heap  # noqa: E402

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


# The launcher's break and mappings, with what must not count: a file's mapping, a
# PROT_NONE guard, a failed call and a launched shortcut's child (process 1001).
# The peak is at the mremap: 8 KiB of break, 152 KiB and 20 KiB mapped.
SYSCALLS = """1000 brk(NULL) = 0x000fe000
1000 brk(0x00100000) = 0x00100000
1000 mmap2(0x00100000,4096,PROT_NONE,MAP_PRIVATE|MAP_ANONYMOUS|MAP_FIXED,-1,0) = 0x00100000
1000 mmap2(NULL,65536,PROT_READ|PROT_WRITE,MAP_SHARED,5,0xc0000) = 0x3ffaf000
1000 open("font.ttf",O_RDONLY|O_LARGEFILE) = 4
1000 mmap2(NULL,153620,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x3ff00000
1000 mmap2(NULL,8192,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x3fe00000
1000 mremap(0x3fe00000,8192,20480,1,0) = 0x3fd00000
1001 mmap2(NULL,1048576,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x3f000000
1000 mmap2(NULL,4194304,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = -1 errno=12 (Cannot allocate memory)
1000 munmap(0x3ff00000,4096) = 0
1000 munmap(0x3ffaf000,65536) = 0
1000 brk(0x000ff000) = 0x000ff000
--- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=14544, si_uid=0} ---
1000 exit(0)
"""


class HeapPeak(unittest.TestCase):
    def test_peak_of_break_and_anonymous_mappings_of_the_program_alone(self):
        peak, calls = arm_heap.peak(SYSCALLS.splitlines(True))
        self.assertEqual((8 + 152 + 20) * 1024, peak)
        self.assertEqual(11, calls)

    def test_a_log_it_cannot_read_is_refused(self):
        cases = [
            ("a cut line", SYSCALLS.replace(") = 0x3fe00000\n", "\n")),
            ("no brk", "1000 mmap2(NULL,8192,PROT_READ,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x1000\n"),
        ]
        for name, log in cases:
            with self.subTest(name):
                with self.assertRaises(arm_heap.Unreadable):
                    arm_heap.peak(log.splitlines(True))


if __name__ == "__main__":
    run_tests()
