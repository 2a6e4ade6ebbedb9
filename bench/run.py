#!/usr/bin/python3
"""Measures the launcher: instructions per frame and per scan, memory, idle cost, heap growth,
binary size.

Usage: bench/run [BUILD_DIR] [--ops N] [--json FILE] [--arm DIR] [--arm-sysroot DIR]
                 [--arm-cpu CPU] [--arm-short] [--write-docs]
  BUILD_DIR      the host build to measure (default: build)
  --ops N        menu<->settings switches and rescans for the heap growth (default: 1000)
  --json         where the machine-readable copy goes (default: BUILD_DIR/bench.json)
  --arm DIR      the ARM build whose instructions are counted (default: the console
                 binary in build-console when it is there, else build-arm/host when that
                 is; "none" leaves the ARM column out)
  --arm-sysroot  the root of its libraries, for a dynamically linked one
                 (default: build-arm/sysroot)
  --arm-cpu      the CPU qemu emulates (default: ti925t, an ARMv4T, for the console
                 binary; arm926 for the armel build, whose libraries need an ARMv5TE)
  --arm-short    on ARM, instructions counted on the card of 6 icons only (the frames and
                 the idle menu, not the scans)
  --write-docs   also write the table into docs/figures.md (report.py; a full run only)

Runs the real launcher binary under a private X server (Xvfb) and drives it with key
presses, on cards it makes: N shortcuts, each with its own copy of a 32x32 PNG icon
(bench/icon.png), and two cards of 128 crafted icons (bench/crafted_icons.py).
Instructions come from callgrind on the PC (stable across machines, where times are
not) and, for the console's instruction set, from the console binary (or an ARM build
of the PC platform) under qemu (see arm_count.py), with the time they take at the
console's clocks; on ARM also the whole process from its first instruction, the idle
menu's cost per poll of the buttons, and the heap's peak from qemu's log of the
program's own system calls (see arm_heap.py). The console binary runs on the console's
own paths in private namespaces (scripts/lib/console.py), its buttons pressed through
the GPIO pins of a sparse /dev/mem, on SDL's dummy video driver. Heap growth comes from
massif, memory and idle cost from /proc. Prints a table; bench/compare puts two JSON
copies side by side. Exits non-zero only if something could not be measured.
"""
import argparse
import glob
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

import arm_count
import arm_heap
import crafted_icons
import report as docs_report
from lib import console
from lib.host_launcher import ConsoleBuild, host_launcher
from lib.xsession import XSession, end_process

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, os.pardir))
# A file, not drawn afresh: the cost of a scan depends on how the PNG is encoded (this one
# has unfiltered rows), so every version measures the same bytes.
ICON = os.path.join(HERE, "icon.png")

IDLE_SECONDS = 10.0
REPEATS = 3  # frames or scans measured per figure; the median is kept
# Every shortcut waits (at most a minute) until the bench lets it end, so memory can
# be read while a launched program runs.
SCRIPT = """#!/bin/sh
root="$(cd "$(dirname "$0")/../../.." && pwd)"
touch "$root/tmp/running"
i=0
while [ ! -e "$root/tmp/stop" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
rm -f "$root/tmp/running"
"""

# A leak is at least one allocation per operation; less than a byte per operation over
# hundreds of operations is a one-off (a library buffer grown once), not growth.
NO_GROWTH = 1.0

MEGA = "M instr"
PER_SECOND = "M instr/s"
# The idle loop sleeps until the button tracker's next poll, every 16 ms.
POLLS_PER_SECOND = 62
# The clocks the idle menu runs at: its own, and the power saving's after five minutes.
IDLE_CLOCKS_MHZ = (133, 33)
X86, ARM = "x86", "ARM"

# key, label, unit, target (None: none; met at or below it, growth below it), the
# instruction set the target is for. Instruction figures have an ARM twin, key + "_arm".
FIGURES = (
    ("startup_0", "start-up to first menu, empty card", MEGA, None, None),
    ("startup_6", "start-up to first menu, 6 icons", MEGA, None, None),
    ("startup_128", "start-up to first menu, 128 icons", MEGA, None, None),
    ("startup_whole_6", "whole process to first menu, 6 icons", MEGA, None, None),
    ("startup_whole_128", "whole process to first menu, 128 icons", MEGA, None, None),
    ("startup_main_6", "start-up after main, 6 icons", MEGA, None, None),
    ("startup_main_128", "start-up after main, 128 icons", MEGA, None, None),
    ("display_setup", "  of which the display's set-up", MEGA, None, None),
    ("menu_frame", "menu redraw, 6 icons", MEGA, 1.0, ARM),
    ("settings_entry", "settings frame, first of a visit", MEGA, None, None),
    ("settings_frame", "settings frame", MEGA, 1.5, ARM),
    ("warning_frame", "empty-card warning frame", MEGA, 3.5, X86),
    ("loading_first", "loading box frame, first of a visit to the menu", MEGA, None, None),
    ("loading_frame", "loading box frame", MEGA, 1.5, ARM),
    ("scan_128", "scan of 128 icons", MEGA, 8.0, ARM),
    ("scan_crafted_jpeg", "rescan, 128 crafted JPEGs of 32 scans", MEGA, 500.0,
     ARM),
    ("scan_crafted_png", "rescan, 128 crafted PNGs one row short", MEGA, 500.0,
     ARM),
    ("rss_anon_menu", "anonymous memory on the menu, 128 icons", "KiB", None, None),
    ("rss_anon_running", "anonymous memory while a program runs, 128 icons", "KiB", None, None),
    ("rss_anon_running_bare", "  the same without libX11's compose table", "KiB", 2560, X86),
    ("heap_peak_128", "heap's peak, 128 icons, start-up to a launch", "KiB", None, None),
    ("idle_cpu", "idle CPU on the menu", "% of a core", None, None),
    ("idle_wakeups", "idle wake-ups on the menu", "per s", None, None),
    ("idle_poll", "idle menu, per poll of the buttons (%d a second)" % POLLS_PER_SECOND,
     "instr", None, None),
    ("idle_second", "idle menu, per second", PER_SECOND, None, None),
    ("binary_size_stripped", "console binary, stripped", "bytes", None, None),
    ("growth_switch", "heap growth per menu<->settings switch", "bytes", NO_GROWTH, X86),
    ("growth_rescan", "heap growth per rescan, 6 icons", "bytes", NO_GROWTH, X86),
)


Unmeasurable = arm_count.Unmeasurable


# --- Cards ---

def make_card(root, shortcuts, icon_png):
    """A sandbox root with `shortcuts` scripts, each with its own copy of the icon."""
    shutil.rmtree(root, ignore_errors=True)
    folder = os.path.join(root, "mnt", "sd", "shortcuts")
    os.makedirs(folder)
    for d in ("tmp", "dev", os.path.join("usr", "gp2x")):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for i in range(shortcuts):
        name = os.path.join(folder, "Program %03d" % i)
        with open(name, "w") as f:
            f.write(SCRIPT)
        os.chmod(name, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP)
        shutil.copyfile(icon_png, name + ".img")
    block = bytearray(0x10000)
    block[0x106E] = block[0x118E] = 0x04  # the screen is lit
    with open(os.path.join(root, "dev", "mem"), "wb") as f:
        f.write(block)
    with open(os.path.join(root, "dev", "batt"), "wb") as f:
        f.write(struct.pack("<H", 720))
    return root


def crafted_cards(cards):
    """(figure key, card) of the crafted cards, the costliest 128 icons the checks let
    through as far as their decoders; each rescan counted once, as each costs much."""
    return [(key, cards[key]) for key in ("scan_crafted_jpeg", "scan_crafted_png")]


def make_crafted_cards(work):
    made = {}
    for key, data in (("scan_crafted_jpeg", crafted_icons.screen_jpeg_of_32_scans()),
                      ("scan_crafted_png", crafted_icons.screen_png_one_row_short())):
        path = os.path.join(work, key + ".img")
        with open(path, "wb") as f:
            f.write(data)
        made[key] = make_card(os.path.join(work, key), 128, path)
    return made


# --- Running the launcher ---

class Run:
    """The launcher on a card in the X session, optionally under a valgrind tool."""

    def __init__(self, session, build, root, work, tool=(), extra_env=None, binary=None):
        self.session, self.root = session, root
        self.log_path = os.path.join(work, "launcher.log")
        env = dict(session.env, LAUNCHER_ROOT=root, **(extra_env or {}))
        launcher = host_launcher(binary or os.path.join(build, "launcher"))
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(list(tool) + [launcher],
                                         cwd=build, env=env, stdout=log, stderr=subprocess.STDOUT)
        session.launcher = self.proc

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait(self, ready, what, timeout=60.0):
        self.session.wait_for(ready, what, timeout)

    def wait_log(self, text, count=1, timeout=60.0):
        self.wait(lambda: self.log().count(text) >= count, "%d x %r" % (count, text), timeout)

    def act(self, key, done, what, timeout=45.0):
        """Holds `key` until `done()`, then lets it go: a tap can go unseen while a slow
        frame is drawn, and a longer hold repeats."""
        try:
            self.session.press_until(key, done, what, timeout)
        except RuntimeError as error:
            raise Unmeasurable("no %s after pressing %s: %s" % (what, key, error))

    def hold(self, key, done, what, timeout=600.0):
        """Holds `key` through many repeats until `done()`; looks less often than act()."""
        try:
            self.session.press_until(key, done, what, timeout, interval=0.05)
        except RuntimeError as error:
            raise Unmeasurable("no %s while holding %s: %s" % (what, key, error))

    def on_settings(self):
        # The settings screen lays a white veil over the whole background.
        r, g, b = self.session.screenshot().pixel(5, 100)
        return min(r, g, b) > 245

    def stop(self):
        end_process(self.proc, 30)
        self.session.launcher = None


# The console's button for each key the PC build is driven with.
CONSOLE_BUTTONS = {"Right": "RIGHT", "Down": "DOWN", "x": "X", "b": "B", "c": "CLICK"}
BATTERY_READING = 720  # as the cards' /dev/batt holds


class ConsoleRun:
    """The console build on the console's own paths, stood up from a card in private
    namespaces (lib/console.py): no X, SDL's dummy video driver, and its buttons pressed
    by clearing their GPIO pins in the sparse /dev/mem, which stays in `work` here."""

    def __init__(self, binary, build, root, work, tool, extra_env):
        self.work = tempfile.mkdtemp(prefix="console-", dir=work)
        self.mem = os.path.join(self.work, "mem")
        console.make_register_file(self.mem)
        batt = os.path.join(self.work, "batt")
        os.mkfifo(batt, 0o600)
        self.battery = console.BatteryFeeder(BATTERY_READING, batt)
        self.battery.start()
        self.log_path = os.path.join(self.work, "launcher.log")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", **extra_env)
        env.pop("DISPLAY", None)
        command, env = console.console_command(root, self.mem, batt, self.work,
                                               list(tool) + [binary], env)
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(command, cwd=build, env=env, stdout=log,
                                         stderr=subprocess.STDOUT)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait(self, ready, what, timeout=60.0, interval=0.002):
        deadline = time.time() + timeout
        while not ready():
            if self.proc.poll() is not None:
                raise Unmeasurable("the console launcher ended (status %s) while waiting for "
                                   "%s\n%s" % (self.proc.returncode, what, self.log()))
            if time.time() > deadline:
                raise Unmeasurable("timed out waiting for %s" % what)
            time.sleep(interval)

    def act(self, key, done, what, timeout=45.0):
        """Holds the key's button until `done()`, then lets it go (see Run.act)."""
        button = CONSOLE_BUTTONS[key]
        console.set_pin(button, True, self.mem)
        try:
            self.wait(done, "%s after pressing %s" % (what, CONSOLE_BUTTONS[key]), timeout)
        finally:
            console.set_pin(button, False, self.mem)

    def stop(self):
        end_process(self.proc, 30)
        self.battery.stop()
        shutil.rmtree(self.work, ignore_errors=True)


# --- Instructions (callgrind) ---

DISPLAY_SETUP = "screen_init_display(int, int, int)"
LOADING = "launcher_draw_loading()"
TRIGGERS = ("menu_draw()", "settings_draw()", "shortcuts_scan()", LOADING, DISPLAY_SETUP)


def counting_env(work):
    """What every counted run shares: the PC's X library reads a compose table for the
    locale at start-up, which the console has not; and every symbol is bound at load
    time, as in a statically linked binary, so that after main none is looked up."""
    empty = os.path.join(work, "empty-compose")
    open(empty, "w").close()
    return {"XCOMPOSEFILE": empty, "LD_BIND_NOW": "1"}


def callgrind_dumps(prefix):
    """(trigger, instructions) of each numbered dump so far, in order."""
    dumps = []
    for path in glob.glob(prefix + ".*"):
        number = path.rsplit(".", 1)[1]
        if not number.isdigit():
            continue
        trigger, total = None, None
        with open(path, encoding="latin-1") as f:
            for line in f:
                if line.startswith("desc: Trigger: "):
                    trigger = line.split("--", 1)[-1].strip()
                elif line.startswith(("summary:", "totals:")):
                    total = int(line.split()[1])
        dumps.append((int(number), trigger, total))
    return [(t, n) for _, t, n in sorted(dumps)]


def count_after(prefix, function):
    return sum(1 for t, n in callgrind_dumps(prefix) if t == "dump-after=" + function)


def costs_of(dumps, function):
    """Instructions of each call of `function`: the dump its end triggered."""
    return [n for t, n in dumps if t == "dump-after=" + function and n is not None]


def median(values):
    values = sorted(values)
    if not values:
        raise Unmeasurable("no samples")
    return values[len(values) // 2]


def first(values):
    if not values:
        raise Unmeasurable("no samples")
    return values[0]


def callgrind_run(session, build, root, work, steps):
    """Start-up to the end of the first menu frame, then `steps`: (key, function) pairs,
    each press waited for until `function` has run once more."""
    prefix = os.path.join(work, "callgrind.out")
    for old in glob.glob(prefix + "*"):
        os.remove(old)
    tool = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + prefix,
            "--log-file=" + os.path.join(work, "valgrind.log"), "--dump-before=main"]
    for function in TRIGGERS:
        tool += ["--dump-before=" + function, "--dump-after=" + function]
    run = Run(session, build, root, work, tool, counting_env(work))
    try:
        run.wait(lambda: count_after(prefix, "menu_draw()") >= 1, "the first menu frame", 300)
        for key, function in steps:
            seen = count_after(prefix, function)
            run.act(key, lambda: count_after(prefix, function) > seen, function + " after " + key)
        time.sleep(0.5)
    finally:
        run.stop()
    dumps = callgrind_dumps(prefix)
    first_frame_end = [t for t, n in dumps].index("dump-after=menu_draw()")
    startup = sum(n for t, n in dumps[:first_frame_end + 1])
    main_entry = [t for t, n in dumps].index("dump-before=main")
    after_main = sum(n for t, n in dumps[main_entry + 1:first_frame_end + 1])
    return startup, after_main, dumps


def mega(n):
    return round(n / 1e6, 3)


def card_6_steps(repeats):
    """The menu, the settings screen, back to the menu, and launches: the first launch of
    a visit to the menu draws the loading box afresh, the later ones need not."""
    return ([("Right", "menu_draw()")] * repeats + [("x", "settings_draw()")]
            + [("Down", "settings_draw()")] * repeats + [("x", "menu_draw()")]
            + [("b", LOADING)] * (repeats + 1))


def frames_of_card_6(costs, figures, suffix):
    """The figures of a run of card_6_steps; costs(function) gives each call's count."""
    figures["menu_frame" + suffix] = mega(median(costs("menu_draw()")[1:]))
    settings = costs("settings_draw()")
    figures["settings_entry" + suffix] = mega(first(settings))
    figures["settings_frame" + suffix] = mega(median(settings[1:]))
    loading = costs(LOADING)
    figures["loading_first" + suffix] = mega(first(loading))
    figures["loading_frame" + suffix] = mega(median(loading[1:]))


def measure_instructions(session, build, work, cards, figures):
    startup, _, dumps = callgrind_run(session, build, cards[0], work,
                                      [("c", "menu_draw()")] * REPEATS)
    figures["startup_0"] = mega(startup)
    figures["warning_frame"] = mega(median(costs_of(dumps, "menu_draw()")[1:]))

    startup, after_main, dumps = callgrind_run(session, build, cards[6], work,
                                               card_6_steps(REPEATS))
    figures["startup_6"] = mega(startup)
    figures["startup_main_6"] = mega(after_main)
    figures["display_setup"] = mega(first(costs_of(dumps, DISPLAY_SETUP)))
    frames_of_card_6(lambda function: costs_of(dumps, function), figures, "")

    startup, after_main, dumps = callgrind_run(session, build, cards[128], work,
                                               [("c", "shortcuts_scan()")] * REPEATS)
    figures["startup_128"] = mega(startup)
    figures["startup_main_128"] = mega(after_main)
    figures["scan_128"] = mega(median(costs_of(dumps, "shortcuts_scan()")[1:]))

    for key, card in crafted_cards(cards):
        _, _, dumps = callgrind_run(session, build, card, work, [("c", "shortcuts_scan()")])
        figures[key] = mega(costs_of(dumps, "shortcuts_scan()")[1])


# --- Instructions on ARM (qemu, see arm_count.py) ---

# The button tracker's poll proper, which runs once each 16 ms whatever the loop does.
POLL = "input_drain_events()"
ARM_MARKERS = ("_start", "main", "menu_draw()", "settings_draw()", "shortcuts_scan()", LOADING,
               DISPLAY_SETUP, POLL)
# Polls counted on the idle menu, after the first frame and before any press.
IDLE_POLLS = POLLS_PER_SECOND


def measure_arm_instructions(session, target, work, cards, figures, short):
    env = counting_env(work)
    static = not target.interpreter

    def counted(root, steps):
        def launcher(target, tool, extra_env):
            if target.console:
                return ConsoleRun(target.binary, target.build, root, work, tool,
                                  dict(env, **extra_env))
            return Run(session, target.build, root, work, tool, dict(env, **extra_env),
                       target.binary)
        events = arm_count.run(launcher, dict(session.env, **env), target, root, work,
                               ARM_MARKERS, steps)
        return events, lambda name: arm_count.calls_of(events, name)

    idle = [(None, POLL)] * (IDLE_POLLS + 2)
    events, calls = counted(cards[6], idle + card_6_steps(REPEATS))
    figures["startup_whole_6_arm"] = mega(arm_count.whole_process(events, static))
    figures["startup_main_6_arm"] = mega(arm_count.after_main(events))
    idle_figures(arm_count.per_poll(events, POLL)[0], figures)
    figures["display_setup_arm"] = mega(first(calls(DISPLAY_SETUP)))
    frames_of_card_6(calls, figures, "_arm")
    if short:
        return
    events, calls = counted(cards[0], [("c", "menu_draw()")] * REPEATS)
    figures["warning_frame_arm"] = mega(median(calls("menu_draw()")[1:]))
    events, calls = counted(cards[128], [("c", "shortcuts_scan()")] * REPEATS)
    figures["startup_whole_128_arm"] = mega(arm_count.whole_process(events, static))
    figures["startup_main_128_arm"] = mega(arm_count.after_main(events))
    figures["scan_128_arm"] = mega(median(calls("shortcuts_scan()")[1:]))
    for key, card in crafted_cards(cards):
        events, calls = counted(card, [("c", "shortcuts_scan()")])
        figures[key + "_arm"] = mega(calls("shortcuts_scan()")[1])


def idle_figures(per_poll, figures):
    """The idle menu's cost: per poll, per second, and the share of each clock it runs at
    over the range of cycles per instruction, in per cent."""
    figures["idle_poll_arm"] = int(round(per_poll))
    second = per_poll * POLLS_PER_SECOND
    figures["idle_second_arm"] = round(second / 1e6, 4)
    figures["idle_share_arm"] = dict(
        ("%d MHz" % mhz, [round(100.0 * second * cpi / (mhz * 1e6), 2)
                          for cpi in arm_count.CPI_RANGE]) for mhz in IDLE_CLOCKS_MHZ)


def stripped_size(target, work):
    """Bytes of the shipped binary, stripped: the console build ships it so; another
    build's binary is measured on a stripped copy."""
    if target.stripped:
        return os.path.getsize(target.stripped)
    copy = os.path.join(work, "launcher-stripped")
    subprocess.check_call([arm_count.tool(arm_count.CROSS + "strip"), "-o", copy,
                           target.binary])
    return os.path.getsize(copy)


# --- The ARM heap (qemu's log of the program's system calls, see arm_heap.py) ---

class SyscallLog:
    """qemu's -d strace log of a run, read as it grows: what the launcher has done so far.
    `events` counts the complete scans (the card's last icon opened), the battery reads
    (only the settings screen shows the charge) and the ended launches; `settled` is
    whether a pause (a frame's) came after the last of them."""

    def __init__(self, path, last_icon):
        self.path, self.offset, self.rest = path, 0, ""
        self.last_icon = "shortcuts/%s.img\"" % last_icon
        self.events = {"scans": 0, "battery reads": 0, "launches": 0}
        self.battery, self.settled = None, False

    def count(self, name):
        self.read()
        return self.events[name]

    def read(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        lines = (self.rest + data.decode("latin-1")).split("\n")
        self.rest = lines.pop()
        for line in lines:
            event = None
            if " open(" in line and self.last_icon in line:
                event = "scans"
            elif " open(" in line and "dev/batt\"" in line:
                self.battery = line.rsplit("= ", 1)[-1].strip()
            elif self.battery and " read(%s," % self.battery in line:
                event = "battery reads"
            elif " wait4(" in line and " = " in line:
                event = "launches"
            elif " nanosleep(" in line:
                self.settled = True
            if event:
                self.events[event] += 1
                self.settled = False
        return self.settled


def measure_arm_heap(session, target, work, card, last_icon, figures):
    """The heap's peak over start-up, a rescan, a visit to the settings screen and a
    launch; the run is not counted, so qemu runs it at its own pace."""
    path = os.path.join(work, "arm-strace")
    open(path, "w").close()  # an existing file: the console's private /tmp keeps it
    log = SyscallLog(path, last_icon)
    tool = target.qemu() + ["-d", "strace", "-D", path]
    env = counting_env(work)
    if target.console:
        run = ConsoleRun(target.binary, target.build, card, work, tool, env)
    else:
        run = Run(session, target.build, card, work, tool, env, target.binary)
    try:
        run.wait(lambda: log.count("scans") and log.read(), "the first menu frame", 300)
        for key, event, what in (("c", "scans", "a rescan"),
                                 ("x", "battery reads", "the settings screen"),
                                 ("x", "scans", "the menu"), ("b", "launches", "a launch")):
            seen = log.count(event)
            run.act(key, lambda: log.count(event) > seen, what)
            run.wait(log.read, "the frame after " + what)
    finally:
        run.stop()
    with open(path, encoding="latin-1") as f:
        try:
            peak, _ = arm_heap.peak(f)
        except arm_heap.Unreadable as e:
            raise Unmeasurable("the ARM heap: %s" % e)
    figures["heap_peak_128_arm"] = round(peak / 1024.0)


# --- Memory and idle cost (/proc) ---

def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise Unmeasurable("no %s in /proc/%d/status" % (key, pid))


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def measure_memory_and_idle(session, build, work, root, figures, bare=False):
    """Idle cost and anonymous memory; `bare` leaves out what only the PC's X library adds:
    the compose table of the X input method, read for the locale (about 0.5 MB)."""
    empty = os.path.join(work, "empty-compose")
    open(empty, "w").close()
    stop = os.path.join(root, "tmp", "stop")
    if os.path.exists(stop):
        os.remove(stop)
    run = Run(session, build, root, work, extra_env={"XCOMPOSEFILE": empty} if bare else None)
    suffix = "_bare" if bare else ""
    try:
        run.wait_log('Program 127.img"')
        time.sleep(1.0)  # the first frame and its pause
        pid = run.proc.pid
        if not bare:
            switches = lambda: (proc_status(pid, "voluntary_ctxt_switches")  # noqa: E731
                                + proc_status(pid, "nonvoluntary_ctxt_switches"))
            ticks, woken, start = cpu_ticks(pid), switches(), time.time()
            time.sleep(IDLE_SECONDS)
            elapsed = time.time() - start
            figures["idle_cpu"] = round(100.0 * (cpu_ticks(pid) - ticks)
                                        / os.sysconf("SC_CLK_TCK") / elapsed, 2)
            figures["idle_wakeups"] = round((switches() - woken) / elapsed, 1)
            figures["rss_anon_menu"] = proc_status(pid, "RssAnon")

        running = os.path.join(root, "tmp", "running")
        run.act("b", lambda: os.path.exists(running), "the launched program")
        time.sleep(0.5)
        figures["rss_anon_running" + suffix] = proc_status(pid, "RssAnon")
        open(stop, "w").close()
        run.wait(lambda: not os.path.exists(running), "the launched program to end")
    finally:
        open(stop, "w").close()  # a launched program left waiting ends too
        run.stop()


# --- Heap growth (massif) ---

def heap_bytes(run, path):
    """Heap in use, allocator overhead included, from a massif snapshot taken now."""
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["vgdb", "--pid=%d" % run.proc.pid, "snapshot", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    run.wait(lambda: os.path.exists(path) and "heap_tree" in open(path).read(), "a snapshot")
    total = 0
    with open(path) as f:
        for line in f:
            if line.startswith(("mem_heap_B=", "mem_heap_extra_B=")):
                total += int(line.split("=")[1])
    return total


def measure_growth(session, build, work, root, ops, figures):
    tool = ["valgrind", "--tool=massif", "--vgdb=yes",
            "--massif-out-file=" + os.path.join(work, "massif.out"),
            "--log-file=" + os.path.join(work, "valgrind.log")]
    run = Run(session, build, root, work, tool)
    menus = lambda: run.log().count('"background.img"')  # noqa: E731
    icon = 'Program 000.img"'
    scans = lambda: run.log().count(icon)  # noqa: E731

    def back_on_menu():
        time.sleep(1.0)
        if run.on_settings():
            seen = menus()
            run.act("x", lambda: menus() > seen, "the menu")
            time.sleep(1.0)

    try:
        run.wait_log(icon, timeout=300)
        warm = 10  # the first frames of each screen set up what stays
        run.hold("x", lambda: menus() > warm, "warm-up switches")
        back_on_menu()
        seen = scans()
        run.hold("c", lambda: scans() >= seen + warm, "warm-up rescans")
        time.sleep(1.0)

        before, start = heap_bytes(run, os.path.join(work, "snap-a")), menus()
        run.hold("x", lambda: menus() >= start + ops // 2, "%d switches" % ops)
        back_on_menu()
        switches = 2 * (menus() - start)
        after = heap_bytes(run, os.path.join(work, "snap-b"))
        figures["growth_switch"] = round((after - before) / switches, 2)

        start = scans()
        run.hold("c", lambda: scans() >= start + ops, "%d rescans" % ops)
        time.sleep(1.0)
        rescans = scans() - start
        figures["growth_rescan"] = round((heap_bytes(run, os.path.join(work, "snap-c")) - after)
                                         / rescans, 2)
        figures["growth_ops"] = {"switches": switches, "rescans": rescans}
    finally:
        run.stop()


# --- Output ---

def target_mark(key, target, isa, figures):
    value = figures.get(key + ("_arm" if isa == ARM else ""))
    if target is None or value is None:
        return ""
    growth = key.startswith("growth")
    met = value < target if growth else value <= target
    return "%s %s%s %s" % ("<" if growth else "<=", target, " on ARM" if isa == ARM else "",
                           "ok" if met else "OVER")


def console_times(instructions):
    """Milliseconds at each console clock over the CPI range, e.g. "9.1-14 / 6.1-9.3"."""
    if instructions is None:
        return ""

    def ms(mhz, cpi):
        value = arm_count.milliseconds(instructions * 1e6, mhz, cpi)
        return ("%.1f" if value < 10 else "%.0f") % value
    low, high = arm_count.CPI_RANGE
    return " / ".join("%s-%s" % (ms(mhz, low), ms(mhz, high)) for mhz in arm_count.CLOCKS_MHZ)


def idle_shares(figures):
    """Per cent of each idle clock over the CPI range, e.g.
    "0.5-0.8 % / 2.1-3.2 % (133 / 33 MHz)"."""
    shares = figures.get("idle_share_arm")
    if not shares:
        return ""
    return "%s (%s MHz)" % (" / ".join("%s-%s %%" % tuple(shares["%d MHz" % mhz])
                                       for mhz in IDLE_CLOCKS_MHZ),
                            " / ".join(str(mhz) for mhz in IDLE_CLOCKS_MHZ))


def table(figures):
    row = "%-50s %10s %9s  %-11s %-15s %s"
    lines = [row % ("figure", "x86", "ARM", "unit",
                    "ms at %s MHz" % " / ".join(str(m) for m in arm_count.CLOCKS_MHZ), "target")]
    for key, label, unit, target, isa in FIGURES:
        value, arm = figures.get(key), figures.get(key + "_arm")
        times = {MEGA: lambda: console_times(arm),
                 PER_SECOND: lambda: idle_shares(figures)}.get(unit, lambda: "")()
        lines.append(row % (label, "-" if value is None else value,
                            "-" if arm is None else arm, unit, times,
                            target_mark(key, target, isa, figures)))
    return "\n".join(lines)


def arm_target(args):
    """The ARM build to count, or None when there is none to count: the console binary
    when it is built, the ARM build of the PC platform otherwise."""
    if args.arm == "none":
        return None
    sysroot = args.arm_sysroot or os.path.join(TOP, "build-arm", "sysroot")
    target = None
    if args.arm:
        target = arm_count.Target(args.arm, sysroot, args.arm_cpu)
    for build in (os.path.join(TOP, "build-console"), os.path.join(TOP, "build-arm", "host")):
        if not target and os.path.exists(os.path.join(build, "launcher")):
            target = arm_count.Target(build, sysroot, args.arm_cpu)
    why = target and target.console and console.cannot_enter(console.namespace_flags(pid=False))
    if why:
        raise Unmeasurable("the console binary runs in private namespaces, and %s "
                           "(--arm none leaves the ARM column out)" % why)
    return target


cmake_cache = arm_count.cmake_cache


def source_commit(build):
    """The commit the build was made from (its CMake source), "+" if that tree was edited."""
    source = cmake_cache(build, "CMAKE_HOME_DIRECTORY")
    if not source:
        return None
    git = ["git", "-C", source]
    try:
        commit = subprocess.check_output(git + ["rev-parse", "--short", "HEAD"],
                                         stderr=subprocess.DEVNULL, text=True).strip()
        edited = subprocess.check_output(git + ["status", "--porcelain", "--untracked-files=no"],
                                         stderr=subprocess.DEVNULL, text=True).strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    return commit + ("+" if edited else "")


def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=os.path.join(TOP, "build"))
    parser.add_argument("--ops", type=int, default=1000)
    parser.add_argument("--json")
    parser.add_argument("--arm")
    parser.add_argument("--arm-sysroot")
    parser.add_argument("--arm-cpu")
    parser.add_argument("--arm-short", action="store_true")
    parser.add_argument("--write-docs", action="store_true")
    args = parser.parse_args()
    if args.write_docs and (args.arm_short or args.arm == "none"):
        parser.error("--write-docs takes a full run, with the ARM column")
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "launcher")):
        sys.exit("no launcher in %s: build it first" % build)
    try:
        host_launcher(os.path.join(build, "launcher"))
    except ConsoleBuild as e:
        sys.exit("bench: %s (--arm counts the console binary there)" % e)
    out = args.json or os.path.join(build, "bench.json")
    try:
        target = arm_target(args)
    except (Unmeasurable, OSError, subprocess.SubprocessError) as e:
        sys.exit("bench: %s" % e)

    figures = {}
    arm = {"binary": target.describe() if target else None, "cpi_range": arm_count.CPI_RANGE,
           "short": args.arm_short}
    session = XSession()
    began = time.time()
    with tempfile.TemporaryDirectory(prefix="launcher-bench-") as work:
        cards = dict((n, make_card(os.path.join(work, "card%d" % n), n, ICON))
                     for n in (0, 6, 128))
        cards.update(make_crafted_cards(work))
        # The heap's launch ends at once, as the loading box's do.
        cards["heap"] = make_card(os.path.join(work, "card-heap"), 128, ICON)
        open(os.path.join(cards["heap"], "tmp", "stop"), "w").close()
        # The loading box is measured on launches that end at once.
        open(os.path.join(cards[6], "tmp", "stop"), "w").close()
        try:
            session.start_x()
            measure_instructions(session, build, work, cards, figures)
            if target:
                arm["validation"] = arm_count.validate(work, target.cpu)
                measure_arm_instructions(session, target, work, cards, figures, args.arm_short)
                figures["binary_size_stripped_arm"] = stripped_size(target, work)
                measure_arm_heap(session, target, work, cards["heap"], "Program 127", figures)
            measure_memory_and_idle(session, build, work, cards[128], figures)
            measure_memory_and_idle(session, build, work, cards[128], figures, bare=True)
            measure_growth(session, build, work, cards[6], args.ops, figures)
        except (Unmeasurable, RuntimeError, subprocess.SubprocessError, OSError) as e:
            print(table(figures))
            sys.exit("bench: could not measure: %s" % e)
        finally:
            session.stop()
    report = {"commit": source_commit(build), "build": build,
              "build_type": cmake_cache(build, "CMAKE_BUILD_TYPE"),
              "order": [k for k, _, _, _, _ in FIGURES], "ops": args.ops,
              "seconds": round(time.time() - began), "figures": figures, "arm": arm,
              "units": dict((k, u) for k, _, u, _, _ in FIGURES),
              "labels": dict((k, label.strip()) for k, label, _, _, _ in FIGURES),
              "targets": dict((k + ("_arm" if isa == ARM else ""), t)
                              for k, _, _, t, isa in FIGURES if t is not None)}
    with open(out, "w") as f:
        json.dump(report, f, indent=2, sort_keys=True)
    print(table(figures))
    if args.write_docs:
        try:
            docs_report.write_doc(report)
        except docs_report.Refused as e:
            sys.exit("bench: %s" % e)
        print("The table is written into %s" % docs_report.DOC)
    ops = figures.get("growth_ops", {})
    print("heap growth over %s switches and %s rescans; took %d s; JSON: %s"
          % (ops.get("switches"), ops.get("rescans"), report["seconds"], out))
    if target:
        check = arm["validation"]
        print("ARM: %s; the count was exact on a loop of known length (%d calls, %d "
              "instructions); console times for %s to %s cycles per instruction"
              % (target.describe(), check["loop_calls"], check["loop_total"],
                 arm_count.CPI_RANGE[0], arm_count.CPI_RANGE[1]))
    else:
        print("ARM: no ARM build to count (scripts/console-build makes build-console/launcher, "
              "scripts/arm-check build-arm/host)")
    print("The display's set-up is SDL's start on X11 on the PC%s."
          % ("; the console binary's run starts SDL's dummy driver, not the console's "
             "framebuffer" if target and target.console else
             ", and on the ARM build too" if target else ""))


if __name__ == "__main__":
    main()
