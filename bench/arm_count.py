"""ARM instruction counts: the launcher built for ARM, run by qemu-user with a log line
for every block of code it executes, counted per call of a marked function.

What is counted is the console binary (static, ARMv4T, on an ARMv4T model) or an ARM
build of the PC platform (Debian armel, linked dynamically).

qemu logs each translated block once with its instructions (in_asm) and each execution
of a block (exec; nochain makes every execution pass the logger). trace_count.cpp reads
that log through a FIFO as it is written and prints one line per entry and return of a
marked function, so that nothing of the log is stored. The dynamic linker's own code is
left out of the log (-dfilter) for a dynamically linked build: it runs before main,
and with LD_BIND_NOW at no time after it, as in a statically linked binary. validate() proves the method on a loop of
known length.
"""
import os
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU = "qemu-arm-static"
CROSS = "arm-linux-gnueabi-"
# Debian armel's libraries need an ARMv5TE; the console's ARM920T is an ARMv4T, which
# qemu's ti925t models.
DEFAULT_CPU = "arm926"
CONSOLE_CPU = "ti925t"
LOG_ITEMS = "in_asm,exec,nochain"

# The ARM920T's cycles per instruction: 1 for most data processing, more for loads,
# stores, multiplies, taken branches and cache misses. 1.3 to 2 is the range assumed
# for this code; the times are instructions x CPI / clock.
CPI_RANGE = (1.3, 2.0)
CLOCKS_MHZ = (133, 200)

# The validation loop (arm_loop.s): what each call of `counted` and of `wrapper`
# executes, and the whole program, to the instruction.
LOOP_LENGTH = 1000
LOOP_CALLS = 3
COUNTED = 2 * LOOP_LENGTH + 4
WRAPPER = COUNTED + 2
ITERATION = 7 + 2 * COUNTED + WRAPPER
LOOP_PROGRAM = 1 + LOOP_CALLS * ITERATION + 3


class Unmeasurable(Exception):
    pass


def tool(name):
    path = shutil.which(name)
    if not path:
        raise Unmeasurable("%s is not installed (scripts/arm-check installs it)" % name)
    return path


def counter(work):
    """trace_count, built once into the work directory."""
    binary = os.path.join(work, "trace_count")
    if not os.path.exists(binary):
        subprocess.check_call([tool("g++"), "-O2", "-std=c++11", "-o", binary,
                               os.path.join(HERE, "trace_count.cpp")])
    return binary


def readelf(args, path):
    return subprocess.check_output([tool(CROSS + "readelf")] + args + [path], text=True)


def entry_point(path):
    for line in readelf(["-h"], path).splitlines():
        if line.strip().startswith("Entry point address:"):
            return int(line.split(":")[1], 16)
    raise Unmeasurable("no entry point in %s" % path)


def executable_range(path):
    """(lowest, highest) address of the loadable code of an ELF file."""
    low, high = None, None
    for line in readelf(["-lW"], path).splitlines():
        fields = line.split()
        if fields and fields[0] == "LOAD" and "E" in fields[6:-1]:
            start, size = int(fields[2], 16), int(fields[5], 16)
            low = start if low is None else min(low, start)
            high = start + size if high is None else max(high, start + size)
    if low is None:
        raise Unmeasurable("no code segment in %s" % path)
    return low, high


def has_symbols(path):
    return ".symtab" in readelf(["-SW"], path)


def cmake_cache(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


class Target:
    """The ARM launcher to count: a build directory holding `launcher`, its pictures and
    its font. A dynamically linked binary takes its libraries from `sysroot`; a static
    one needs none. The console build (its platform gp2x) runs on the console's paths,
    with its buttons in /dev/mem; a stripped launcher is counted on the unstripped
    copy that its build keeps, the same code with its symbols."""

    def __init__(self, build, sysroot=None, cpu=None):
        self.build = os.path.abspath(build)
        shipped = os.path.join(self.build, "launcher")
        if not os.path.exists(shipped):
            raise Unmeasurable("no ARM launcher in %s" % self.build)
        self.console = cmake_cache(self.build, "LAUNCHER_PLATFORM") == "gp2x"
        self.cpu = cpu or (CONSOLE_CPU if self.console else DEFAULT_CPU)
        self.binary, self.stripped = shipped, None
        if not has_symbols(shipped):
            unstripped = shipped + ".unstripped"
            if not os.path.exists(unstripped) or not has_symbols(unstripped):
                raise Unmeasurable("%s is stripped, and no unstripped copy is beside it"
                                   % shipped)
            self.binary, self.stripped = unstripped, shipped
        headers = readelf(["-hlW"], self.binary)
        if "Machine:" in headers and "ARM" not in headers.split("Machine:")[1].split("\n")[0]:
            raise Unmeasurable("%s is no ARM binary" % self.binary)
        self.pie = "DYN (" in headers
        self.interpreter = None
        for line in headers.splitlines():
            if "Requesting program interpreter:" in line:
                self.interpreter = line.split(":", 1)[1].strip(" ]")
        self.sysroot = os.path.abspath(sysroot) if sysroot and self.interpreter else None
        if self.interpreter and not self.sysroot:
            raise Unmeasurable("%s is linked dynamically: give its libraries' root" % self.binary)

    def describe(self):
        kind = ("dynamic, libraries from %s" % self.sysroot if self.interpreter else "static")
        if self.console:
            kind = "the console binary, %s, on the console's paths in a private namespace" % kind
        if self.stripped:
            kind += "; the same code as the stripped %s" % os.path.basename(self.stripped)
        return "%s (%s, qemu -cpu %s)" % (self.binary, kind, self.cpu)

    def qemu(self):
        command = [tool(QEMU), "-cpu", self.cpu]
        if self.sysroot:
            command += ["-L", self.sysroot]
        return command

    def symbols(self):
        """Demangled name -> link address of each function the binary defines."""
        nm = [tool(CROSS + "nm"), "--defined-only", "-p"]
        plain = subprocess.check_output(nm + [self.binary], text=True).splitlines()
        readable = subprocess.check_output(nm + ["-C", self.binary], text=True).splitlines()
        found = {}
        for raw, nice in zip(plain, readable):
            fields = raw.split()
            if len(fields) == 3 and fields[1] in "Tt":
                found[nice.split(" ", 2)[2]] = (int(fields[0], 16), fields[2])
        return found

    def layout(self, env):
        """(load base of the binary, dynamic linker's code range or None). A static
        binary that is not position-independent runs at its link addresses, which its
        ELF headers give: nothing is run. Otherwise qemu places the binary and its
        linker the same way every time, so a run stopped at once tells where the
        counted run will find them; that run is outside the console's namespace, so
        the console binary never gets it."""
        if not self.pie and not self.interpreter:
            return 0, None
        if self.console:
            # NOTE: under qemu-user its open("/dev/mem") would be the machine's own.
            raise Unmeasurable("%s is a console build that is not a static executable; it "
                               "runs only on the console's paths" % self.binary)
        page = subprocess.Popen(self.qemu() + ["-d", "page", "-D", "/dev/stdout", self.binary],
                                cwd=self.build, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        values = {}
        try:
            for line in page.stdout:
                fields = line.split()
                if len(fields) == 2 and fields[0] in ("start_code", "entry"):
                    values[fields[0]] = int(fields[1], 16)
                if "entry" in values:
                    break
        finally:
            page.kill()
            page.wait()
        if "entry" not in values or "start_code" not in values:
            raise Unmeasurable("qemu did not show where it loads %s" % self.binary)
        base = values["start_code"] - executable_range(self.binary)[0] if self.pie else 0
        if not self.interpreter:
            return base, None
        linker = os.path.join(self.sysroot, self.interpreter.lstrip("/"))
        linker_base = values["entry"] - entry_point(linker)
        low, high = executable_range(linker)
        return base, (linker_base + low, linker_base + high)


class Counting:
    """One counted run's files: the markers, the FIFO qemu logs into and the counter's
    span lines."""

    def __init__(self, work, markers):
        self.work = work
        self.spans_path = os.path.join(work, "arm-spans")
        self.fifo = os.path.join(work, "arm-log")
        self.markers_path = os.path.join(work, "arm-markers")
        self.names = {}
        with open(self.markers_path, "w") as f:
            for address, symbol, name in markers:
                f.write("%x %s\n" % (address, symbol))
                self.names[symbol] = name
        if os.path.exists(self.fifo):
            os.remove(self.fifo)
        os.mkfifo(self.fifo)
        self.spans_file = open(self.spans_path, "w")
        # It opens the FIFO itself and waits there until qemu opens the other end.
        self.process = subprocess.Popen([counter(work), self.markers_path, self.fifo],
                                        stdout=self.spans_file)

    def events(self):
        """(kind, name, instructions, total) of each line so far: enter and leave of a
        marked function, and at the end of the log (end, thread, total, blocks never listed)."""
        out = []
        with open(self.spans_path) as f:
            for line in f:
                fields = line.split()
                if not line.endswith("\n") or not fields:
                    break
                if fields[0] == "enter":
                    out.append(("enter", self.names.get(fields[1], fields[1]), None,
                                int(fields[3])))
                elif fields[0] == "leave":
                    out.append(("leave", self.names.get(fields[1], fields[1]), int(fields[3]),
                                int(fields[4])))
                elif fields[0] == "end":
                    out.append(("end", fields[1], int(fields[2]), int(fields[3])))
        return out

    def count_after(self, name):
        return sum(1 for kind, n, _, _ in self.events() if kind == "leave" and n == name)

    def finish(self, timeout=120):
        """Waits for the counter to read the rest of the log once qemu has ended."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Unmeasurable("the instruction counter did not finish")
        finally:
            self.spans_file.close()
        if self.process.returncode != 0:
            raise Unmeasurable("the instruction counter failed (%d)" % self.process.returncode)
        ends = [e for e in self.events() if e[0] == "end"]
        unknown = sum(e[3] for e in ends)
        if unknown:
            raise Unmeasurable("%d executed blocks of code were never listed" % unknown)
        os.remove(self.fifo)
        return self.events()


def qemu_log_options(fifo, linker_range):
    options = ["-d", LOG_ITEMS, "-D", fifo]
    if linker_range:
        low, high = linker_range
        options += ["-dfilter", "0..0x%x,0x%x..0xffffffff" % (low - 1, high)]
    return options


# --- The method, proved on a loop of known length ---

def validate(work, cpu=DEFAULT_CPU):
    """Counts arm_loop.s and compares each call and the whole program with what it is
    built to execute; raises Unmeasurable on any difference."""
    source = os.path.join(HERE, "arm_loop.s")
    binary = os.path.join(work, "arm-loop")
    subprocess.check_call([tool(CROSS + "gcc"), "-nostdlib", "-static", "-march=armv4t", "-marm",
                           "-Wa,--defsym,LOOP_LENGTH=%d" % LOOP_LENGTH,
                           "-Wa,--defsym,LOOP_CALLS=%d" % LOOP_CALLS, source, "-o", binary])
    symbols = subprocess.check_output([tool(CROSS + "nm"), binary], text=True).split("\n")
    address = dict((f[2], int(f[0], 16)) for f in (s.split() for s in symbols) if len(f) == 3)
    counting = Counting(work, [(address[n], n, n) for n in ("_start", "counted", "wrapper")])
    status = subprocess.call([tool(QEMU), "-cpu", cpu] + qemu_log_options(counting.fifo, None)
                             + [binary])
    events = counting.finish()
    if status != 0:
        raise Unmeasurable("the validation loop ended with %d" % status)
    calls = dict((n, [c for k, name, c, _ in events if k == "leave" and name == n])
                 for n in ("counted", "wrapper"))
    total = [c for k, _, c, _ in events if k == "end"]
    want = {"counted": [COUNTED] * (3 * LOOP_CALLS), "wrapper": [WRAPPER] * LOOP_CALLS}
    if calls != want or total != [LOOP_PROGRAM]:
        raise Unmeasurable("instruction counts are off on the validation loop: %s, %s in all; "
                           "built to be %s, %d in all" % (calls, total, want, LOOP_PROGRAM))
    # The whole-process figures read the running total from the first instruction on.
    since_entry = [[t for k, n, _, t in events if k == kind and n == name]
                   for kind, name in (("enter", "_start"), ("leave", "wrapper"))]
    want_since = [[0], [1 + i * ITERATION + ITERATION - 2 for i in range(LOOP_CALLS)]]
    if since_entry != want_since:
        raise Unmeasurable("running totals are off on the validation loop: %s; built to be %s"
                           % (since_entry, want_since))
    return {"loop_calls": len(calls["counted"]) + len(calls["wrapper"]), "loop_total": total[0]}


# --- The launcher ---

def markers(target, base, names):
    symbols = target.symbols()
    chosen = []
    for name in names:
        if name not in symbols:
            raise Unmeasurable("%s has no symbol %s (stripped?)" % (target.binary, name))
        address, symbol = symbols[name]
        chosen.append((address + base, symbol, name))
    return chosen


def run(make_run, env, target, root, work, names, steps, settle=0.5):
    """Runs the ARM launcher on the card `root` under the counter: start-up to the end of
    the first menu frame, then `steps`, (key, name) pairs, each key held until the marked
    function `name` has returned once more (a key of None: nothing pressed).
    make_run(target, tool, extra_env) starts the target's launcher behind `tool` with
    `env` and extra_env (a bench/run Run); `env` is its whole environment. Returns the
    counter's events."""
    extra = {"QEMU_LD_PREFIX": target.sysroot} if target.sysroot else {}
    base, linker = target.layout(dict(env, LAUNCHER_ROOT=root, **extra))
    counting = Counting(work, markers(target, base, names))
    launcher = make_run(target, target.qemu() + qemu_log_options(counting.fifo, linker), extra)
    try:
        launcher.wait(lambda: counting.count_after("menu_draw()") >= 1, "the first menu frame",
                      600)
        for key, name in steps:
            seen = counting.count_after(name)
            done = lambda: counting.count_after(name) > seen  # noqa: E731
            if key is None:
                launcher.wait(done, name, 300)
            else:
                launcher.act(key, done, name + " after " + key, timeout=300)
        time.sleep(settle)
    finally:
        launcher.stop()
    return counting.finish()


def calls_of(events, name):
    return [c for kind, n, c, _ in events if kind == "leave" and n == name]


def after_main(events, until="menu_draw()"):
    """Instructions from the entry of main to the end of the first call of `until`."""
    start = next((t for kind, n, _, t in events if kind == "enter" and n == "main"), None)
    end = next((t for kind, n, _, t in events if kind == "leave" and n == until), None)
    if start is None or end is None:
        raise Unmeasurable("no start-up seen in the ARM run")
    return end - start


def whole_process(events, static, until="menu_draw()"):
    """Instructions from the program's first one to the end of the first call of `until`:
    the running total of the thread that ran `until`. A static binary's first is its
    ELF entry, _start; a dynamic one's libraries run their constructors before it (the
    dynamic linker's own code is not in the log)."""
    entry = next((t for kind, n, _, t in events if kind == "enter" and n == "_start"), None)
    end = next((t for kind, n, _, t in events if kind == "leave" and n == until), None)
    if entry is None or (static and entry != 0) or end is None:
        raise Unmeasurable("the ARM run's log did not start at _start (%s instructions "
                           "before it) or never reached the end of %s" % (entry, until))
    return end


def per_poll(events, poll, start_after="menu_draw()", skip=1):
    """(instructions per call of `poll`, calls) over the run of `poll` calls that follows the
    first call of `start_after` with nothing else marked in between but `poll` itself:
    the running total from the entry of one call of `poll` to that of the last, divided by
    the calls in between. The first `skip` calls are left out."""
    entries, started = [], False
    for kind, name, _, total in events:
        if not started:
            started = kind == "leave" and name == start_after
        elif name == poll:
            if kind == "enter":
                entries.append(total)
        elif kind in ("enter", "leave"):
            break
    entries = entries[skip:]
    if len(entries) < 2:
        raise Unmeasurable("too few calls of %s after %s" % (poll, start_after))
    return (entries[-1] - entries[0]) / (len(entries) - 1.0), len(entries) - 1


def milliseconds(instructions, mhz, cpi):
    return instructions * cpi / (mhz * 1000.0)
