#!/usr/bin/env python3
"""Converts an X Window Dump to PNG: python3 scripts/xwd2png.py in.xwd out.png"""
import sys

from lib.png import write_png
from lib.xwd import parse_xwd


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: %s in.xwd out.png\n" % argv[0])
        return 2
    try:
        with open(argv[1], "rb") as f:
            image = parse_xwd(f.read())
        write_png(argv[2], image.width, image.height, image.rgb_rows(), level=6)
    except (OSError, ValueError) as e:
        sys.stderr.write("%s: %s\n" % (argv[1], e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
