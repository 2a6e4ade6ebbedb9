"""A private X server with the launcher in it: start, press keys, take screenshots.

Used by the end-to-end tests and by the demo tour of scripts/run-host.
"""
import os
import subprocess
import tempfile
import time

from .host_launcher import host_launcher
from .xdisplay import NoDisplay, XDisplay

# The launcher's frame is exactly this screen: no window manager, window at (0, 0).
WIDTH, HEIGHT = 320, 240
SCREEN = "%dx%dx16" % (WIDTH, HEIGHT)


def end_process(process, grace):
    """Asks a process to end, and kills it if it has not within `grace` seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class XSession:
    def __init__(self):
        self.xvfb = None
        self.display = None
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
        # Wait until the server answers before anything else connects to it.
        deadline = time.time() + 10
        while self.display is None:
            try:
                self.display = XDisplay(self.env["DISPLAY"])
            except NoDisplay:
                if time.time() > deadline:
                    raise RuntimeError("X server %s does not answer" % self.env["DISPLAY"])
                time.sleep(0.05)
        self.display.no_auto_repeat()
        return self.env["DISPLAY"]

    # --- The launcher ---

    def start_launcher(self, build_dir, root, log_path=None):
        """Starts build_dir/launcher with the sandbox root; its output goes to log_path."""
        if not log_path:
            fd, log_path = tempfile.mkstemp(prefix="launcher-", suffix=".log")
            os.close(fd)
        self.log_path = log_path
        env = dict(self.env, LAUNCHER_ROOT=root)
        with open(self.log_path, "wb") as log:
            self.launcher = subprocess.Popen([host_launcher(os.path.join(build_dir, "launcher"))],
                                             cwd=build_dir,
                                             env=env, stdout=log, stderr=subprocess.STDOUT)
        self.wait_for(lambda: self.window_shown(), "the launcher's window")

    def window_shown(self):
        return self.display.has_window("launcher")

    def log(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("latin-1")

    def wait_for(self, ready, what, timeout=10.0, may_end=False, interval=0.05):
        """Waits until ready(); the launcher ending first is an error unless it may_end."""
        deadline = time.time() + timeout
        while not ready():
            if not may_end and self.launcher is not None and self.launcher.poll() is not None:
                raise RuntimeError("launcher ended (status %s) while waiting for %s\n%s"
                                   % (self.launcher.returncode, what, self.log()))
            if time.time() > deadline:
                raise RuntimeError("timed out waiting for %s" % what)
            time.sleep(interval)

    def wait_for_log(self, text, count=1, timeout=10.0):
        self.wait_for(lambda: self.log().count(text) >= count, repr(text), timeout)

    def wait_for_end(self, timeout=10.0):
        self.wait_for(lambda: self.launcher.poll() is not None, "the launcher to end", timeout,
                      may_end=True)

    # --- Input and output ---

    def press_until(self, key, ready, what, timeout=10.0, interval=0.002):
        """Holds `key` down until ready() holds, then lets it go at once.

        The launcher acts on a key while it is held and repeats the action about
        every 110 ms (a 100 ms pause after each frame, then drawing), and it only
        sees a key that is down when it polls. So a press is neither a fixed tap
        (lost if no poll falls inside it on a busy machine) nor a fixed hold
        (repeated if it outlasts the pause): it ends right after its first effect.
        Keys go straight to the X server from this process, so that the release
        follows the effect within milliseconds even on a busy machine. A long hold
        (many repeats) may look less often."""
        self.display.key(key, True)
        try:
            self.wait_for(ready, what, timeout, interval=interval)
        finally:
            self.display.key(key, False)

    def press_until_frame_changes(self, key, timeout=10.0):
        """Presses `key` until the screen shows another frame; returns that frame."""
        before = self.screenshot().pixels
        changed = []

        def ready():
            image = self.screenshot()
            if image.pixels != before:
                changed.append(image)
            return bool(changed)
        self.press_until(key, ready, "a new frame after %s" % key, timeout)
        return changed[0]

    def screenshot(self, png_path=None):
        """The X screen as a Frame; also written to a PNG if asked."""
        image = self.display.grab(WIDTH, HEIGHT)
        if png_path:
            image.image().save(png_path, "PNG")
        return image

    def settle(self, seconds=0.4):
        """Gives the launcher time to act on a key and draw its frame."""
        time.sleep(seconds)

    # --- Ending ---

    def stop(self):
        if self.display is not None:
            self.display.close()
        for process in (self.launcher, self.xvfb):
            if process is not None:
                end_process(process, 5)
