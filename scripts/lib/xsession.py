"""A private X server with the launcher in it: start, press keys, take screenshots.

Used by the end-to-end tests and by the demo tour of scripts/run-host.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import xwd2png  # noqa: E402  (scripts/xwd2png.py)

# The launcher's frame is exactly this screen: no window manager, window at (0, 0).
SCREEN = "320x240x16"
KEY_HOLD_S = 0.05
# A frame is followed by a 100 ms pause in which presses are not polled: a key
# pressed and let go inside it would never be seen.
FRAME_SETTLE_S = 0.15


class XSession:
    def __init__(self):
        self.xvfb = None
        self.launcher = None
        self.log_path = None
        self.env = None

    # --- The X server ---

    def start_x(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            # -noreset: the server must outlive the launcher replacing itself.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, SDL_VIDEODRIVER="x11")
        self.env.pop("SDL_AUDIODRIVER", None)
        # Wait until the server answers before anything connects to it.
        deadline = time.time() + 10
        while subprocess.call(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) != 0:
            if time.time() > deadline:
                raise RuntimeError("X server %s does not answer" % self.env["DISPLAY"])
            time.sleep(0.05)
        return self.env["DISPLAY"]

    # --- The launcher ---

    def start_launcher(self, build_dir, root, log_path=None):
        """Starts build_dir/launcher with the sandbox root; its output goes to log_path."""
        self.log_path = log_path or tempfile.mkstemp(prefix="launcher-", suffix=".log")[1]
        env = dict(self.env, LAUNCHER_ROOT=root)
        with open(self.log_path, "wb") as log:
            self.launcher = subprocess.Popen([os.path.join(build_dir, "launcher")], cwd=build_dir,
                                             env=env, stdout=log, stderr=subprocess.STDOUT)
        self.wait_for(lambda: self.window_shown(), "the launcher's window")

    def window_shown(self):
        return subprocess.call(["xdotool", "search", "--name", "^launcher$"], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0

    def log(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("latin-1")

    def wait_for(self, ready, what, timeout=10.0, may_end=False):
        """Waits until ready(); the launcher ending first is an error unless it may_end."""
        deadline = time.time() + timeout
        while not ready():
            if not may_end and self.launcher is not None and self.launcher.poll() is not None:
                raise RuntimeError("launcher ended (status %s) while waiting for %s\n%s"
                                   % (self.launcher.returncode, what, self.log()))
            if time.time() > deadline:
                raise RuntimeError("timed out waiting for %s" % what)
            time.sleep(0.05)

    def wait_for_log(self, text, count=1, timeout=10.0):
        self.wait_for(lambda: self.log().count(text) >= count, repr(text), timeout)

    def wait_for_end(self, timeout=10.0):
        self.wait_for(lambda: self.launcher.poll() is not None, "the launcher to end", timeout,
                      may_end=True)

    # --- Input and output ---

    def press(self, key, hold=KEY_HOLD_S):
        """Holds a key long enough for one poll of the button tracker to see it."""
        time.sleep(FRAME_SETTLE_S)
        subprocess.check_call(["xdotool", "keydown", key], env=self.env)
        time.sleep(hold)
        subprocess.check_call(["xdotool", "keyup", key], env=self.env)

    def screenshot(self, png_path=None):
        """Dumps the X screen; returns an XwdImage, and writes a PNG if asked."""
        dump = subprocess.check_output(["xwd", "-root", "-silent"], env=self.env)
        image = xwd2png.XwdImage(dump)
        if png_path:
            xwd2png.write_png(png_path, image.width, image.height, image.pixel)
        return image

    def settle(self, seconds=0.4):
        """Gives the launcher time to act on a key and draw its frame."""
        time.sleep(seconds)

    # --- Ending ---

    def stop(self):
        for process in (self.launcher, self.xvfb):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
