#!/usr/bin/env python3
"""Turns a 320x240 PNG into a background.img in the display's own format (RGB565 BMP).

Usage: python3 scripts/background-from-png.py [--dither] INPUT.png [OUTPUT]
  OUTPUT    default: background.img in the current directory
  --dither  an ordered dither to the 65536 colours of the screen, for smooth gradients
            (by default each colour keeps its top bits, as the screen would show the PNG)

The launcher draws its background at every frame. A picture in the screen's format is
blitted as plain copies; any other is converted pixel by pixel at every frame.
Reads 8- and 16-bit grey, RGB, grey+alpha and RGBA, and palette pictures, not interlaced.
Transparent parts are laid over black.
"""
import sys

from lib.bmp import write_bmp565
from lib.drawing import dither565
from lib.pngread import Unreadable, decode

WIDTH, HEIGHT = 320, 240


def main():
    args = sys.argv[1:]
    dither = "--dither" in args
    args = [a for a in args if a != "--dither"]
    if not 1 <= len(args) <= 2:
        sys.exit(__doc__)
    source, target = args[0], args[1] if len(args) > 1 else "background.img"
    try:
        with open(source, "rb") as f:
            width, height, rows, translucent = decode(f.read())
    except (OSError, Unreadable) as e:
        sys.exit("%s: cannot read it: %s" % (source, e))
    if (width, height) != (WIDTH, HEIGHT):
        sys.exit("%s: is %dx%d; the screen is %dx%d, so scale or crop it to that first"
                 % (source, width, height, WIDTH, HEIGHT))
    if dither:
        rows = [[dither565(p, x, y) for x, p in enumerate(row)]
                for y, row in enumerate(rows)]
    flat = [[v for p in row for v in p] for row in rows]
    write_bmp565(target, width, height, flat)
    if translucent:
        print("note: transparent parts of %s were laid over black" % source)
    print("wrote %s (%dx%d, RGB565)" % (target, width, height))


if __name__ == "__main__":
    main()
