#!/usr/bin/env python3
"""Runs draw_digests built on the console's companions and on Debian's
libraries, and fails on every case whose digest differs.

Usage: compare_digests.py COMPANIONS_PROGRAM DEBIAN_PROGRAM FONT"""
import subprocess
import sys


def digests(program, font):
    lines = subprocess.run([program, font], check=True, stdout=subprocess.PIPE,
                           text=True).stdout.splitlines()
    return dict(line.split(": ", 1) for line in lines)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    companions, debian = (digests(program, sys.argv[3]) for program in sys.argv[1:3])
    wrong = ["%s:\n  companions %s\n  Debian     %s" % (case, companions.get(case), debian.get(case))
             for case in sorted(set(companions) | set(debian)) if companions.get(case) != debian.get(case)]
    if wrong:
        print("The console's companions draw otherwise than Debian's libraries in %d of %d cases"
              % (len(wrong), len(debian)))
        print("\n".join(wrong))
        return 1
    print("%d cases drawn alike" % len(debian))
    return 0


if __name__ == "__main__":
    sys.exit(main())
