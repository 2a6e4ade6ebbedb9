"""The ARM launcher's heap, read from qemu-user's log of its system calls (-d strace):
how far its break rose above where it began, plus its live anonymous mappings.

Only the program's own calls are read, not the host's view of the process, which holds
qemu's memory too. Lines look like
  1234 brk(NULL) = 0x000fe000
  1234 mmap2(NULL,8192,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x3fffb000
  1234 munmap(0x3fffb000,8192) = 0
  1234 mremap(0x3ff00000,69632,135168,1,0) = 0x3fe00000
The first line's process is the launcher; the others (a launched shortcut's child, up
to its exec) are left out. Mappings of files and PROT_NONE reservations take no heap.
"""
import re

PAGE = 4096
CALLS = ("brk", "mmap2", "munmap", "mremap")
LINE = re.compile(r"^(\d+) (\w+)\((.*)\) = (-?\w+)")


class Unreadable(Exception):
    pass


def pages(size):
    return (size + PAGE - 1) // PAGE * PAGE


def number(text):
    return int(text, 0)


class Mappings:
    """Live anonymous mappings: page-aligned [start, end) ranges, disjoint."""

    def __init__(self):
        self.ranges = []

    def remove(self, start, end):
        kept = []
        for low, high in self.ranges:
            if high <= start or low >= end:
                kept.append((low, high))
                continue
            if low < start:
                kept.append((low, start))
            if high > end:
                kept.append((end, high))
        self.ranges = kept

    def add(self, start, end):
        self.remove(start, end)
        self.ranges.append((start, end))

    def covers(self, start, end):
        return any(low < end and high > start for low, high in self.ranges)

    def size(self):
        return sum(high - low for low, high in self.ranges)


def peak(lines):
    """(peak bytes of break above its start plus anonymous mappings, calls read)."""
    pid, start, brk = None, None, None
    maps = Mappings()
    highest, calls = 0, 0
    for line in lines:
        found = LINE.match(line)
        if not found:
            if any(" %s(" % call in line for call in CALLS):
                raise Unreadable("cannot read %r" % line.rstrip("\n"))
            continue
        if pid is None:
            pid = found.group(1)
        name, args, result = found.group(2), found.group(3).split(","), found.group(4)
        if found.group(1) != pid or name not in CALLS:
            continue
        calls += 1
        if result.startswith("-"):
            continue  # a failed call changes nothing
        value = number(result)
        if name == "brk":
            if start is None:
                start = value
            brk = value
        elif name == "mmap2":
            length, protection, flags = number(args[1]), args[2], args[3]
            maps.remove(value, value + pages(length))  # MAP_FIXED replaces what was there
            if "MAP_ANONYMOUS" in flags and protection != "PROT_NONE":
                maps.add(value, value + pages(length))
        elif name == "munmap":
            address = number(args[0])
            maps.remove(address, address + pages(number(args[1])))
        elif name == "mremap":
            old, old_length, new_length = number(args[0]), number(args[1]), number(args[2])
            anonymous = maps.covers(old, old + pages(old_length))
            maps.remove(old, old + pages(old_length))
            if anonymous:
                maps.add(value, value + pages(new_length))
        highest = max(highest, (brk - start if start is not None else 0) + maps.size())
    if start is None:
        raise Unreadable("no brk in the log: not a -d strace log of the program")
    return highest, calls
