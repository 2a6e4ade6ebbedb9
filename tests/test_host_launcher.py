#!/usr/bin/python3
"""The tools that run a build's launcher on the machine itself refuse a console
build, which would open the machine's own /dev/mem.

Usage: python3 test_host_launcher.py
"""
import os
import shutil
import tempfile
import unittest

from lib.host_launcher import ConsoleBuild, host_launcher
from lib.testmain import run_tests


class HostLauncher(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="host-launcher-")
        self.addCleanup(shutil.rmtree, self.work)

    def test_only_a_launcher_of_the_pc_platform_is_run_here(self):
        # the build's platform (None: no CMake cache, a copied binary), what the
        # binary holds, whether it may run here
        cases = (
            ("host", b"\x7fELF...LAUNCHER_ROOT...", True),
            (None, b"\x7fELF...LAUNCHER_ROOT...", True),
            ("gp2x", b"\x7fELF.../dev/mem...", False),
            ("gp2x", b"\x7fELF...LAUNCHER_ROOT...", False),
            (None, b"\x7fELF.../dev/mem...", False),
        )
        for n, (platform, content, runs) in enumerate(cases):
            with self.subTest(platform=platform, content=content):
                build = os.path.join(self.work, str(n))
                os.mkdir(build)
                if platform:
                    with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                        f.write("CMAKE_BUILD_TYPE:STRING=Release\n"
                                "LAUNCHER_PLATFORM:STRING=%s\n" % platform)
                launcher = os.path.join(build, "launcher")
                with open(launcher, "wb") as f:
                    f.write(content)
                if runs:
                    self.assertEqual(launcher, host_launcher(launcher))
                else:
                    self.assertRaises(ConsoleBuild, host_launcher, launcher)


if __name__ == "__main__":
    run_tests()
