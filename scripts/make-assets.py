#!/usr/bin/python3
"""Draws the launcher's default pictures (background, shortcut icon, no-card warning) and the
icon of the card's program finder.

Usage: python3 scripts/make-assets.py [output-dir]   (default: the repository's assets/)
       python3 scripts/make-assets.py --background-png FILE   (the background as a 24-bit PNG)

The background is stored in the display's own format (RGB565 BMP): a picture of the
screen's format blits as plain copies, where a 24-bit one is converted on every frame.
The icon and the warning stay 24-bit, because their colour key 0xFF00FF only matches
a 24- or 32-bit pixel.
"""
import math
import os
import sys

from lib.bmp import write_bmp565
from lib.drawing import (EDGE_BASE, Canvas, circle, convex_polygon, intersect, ring,
                         rounded_rect, segment, vertical)


def make_background():
    c = Canvas(320, 240, vertical((212, 222, 234), (242, 245, 249), 0, 240))
    # Soft caption band behind "Page n/m" (centred at y=45), edged by hairlines.
    c.paint(rounded_rect(-10, 32, 330, 58, 0), (255, 255, 255), 0.4)
    c.paint(rounded_rect(-10, 31, 330, 32, 0), (255, 255, 255), 0.8)
    c.paint(rounded_rect(-10, 58, 330, 59, 0), (150, 168, 192), 0.35)
    # Thin accents along the top and bottom edges frame the screen.
    c.paint(rounded_rect(-10, -10, 330, 3, 0), (110, 142, 186), 0.5)
    c.paint(rounded_rect(-10, 237, 330, 250, 0), (110, 142, 186), 0.3)
    return c


def tile(rim, top, bottom):
    """The icons' rounded tile, lit from above, on the colour key."""
    c = Canvas(48, 48, lambda x, y: EDGE_BASE)
    # A dark rim keeps the tile's outline crisp on any background.
    c.paint(rounded_rect(2, 2, 46, 46, 10), rim)
    c.paint(rounded_rect(3, 3, 45, 45, 9), vertical(top, bottom, 3, 45))
    # Glossy top half: a gentle highlight rather than a hard reflection.
    c.paint(intersect(rounded_rect(3, 3, 45, 45, 9), circle(24, -30, 56)),
            (255, 255, 255), 0.16)
    return c


def make_icon():
    c = tile((36, 78, 140), (92, 156, 226), (40, 96, 178))
    # Play triangle, shifted right so it looks optically centred.
    c.paint(convex_polygon((18, 13.5), (36, 24), (18, 34.5)), (22, 50, 100), 0.35)
    c.paint(convex_polygon((17.5, 12), (35.5, 23), (17.5, 34)), (255, 255, 255))
    return c


def make_finder_icon():
    # The default icon's tile in green, so that it stands apart from the programs it finds.
    c = tile((28, 104, 62), (96, 196, 126), (38, 138, 76))
    # A magnifying glass, with the same soft shadow as the play triangle.
    for dx, dy, colour, alpha in ((0.5, 1.5, (14, 60, 32), 0.35), (0, 0, (255, 255, 255), 1.0)):
        c.paint(ring(21 + dx, 21 + dy, 8.5, 4), colour, alpha)
        c.paint(segment(27.5 + dx, 27.5 + dy, 35 + dx, 35 + dy, 5.5), colour, alpha)
    return c


def make_warning():
    w, h = 120, 100
    c = Canvas(w, h, lambda x, y: EDGE_BASE)
    cx, cy = w / 2, h / 2
    # SD card: portrait, cut corner at top right, contacts along the top edge.
    x0, y0, x1, y1 = cx - 21, cy - 28, cx + 21, cy + 28
    cut = 11

    def card(inset):
        corner = lambda x, y: (x - y - (x1 - cut - y0)) / math.sqrt(2) + inset
        body = rounded_rect(x0 + inset, y0 + inset, x1 - inset, y1 - inset, 4 - inset / 2)
        return intersect(body, corner)
    c.paint(card(0), (46, 52, 62))
    c.paint(card(1.5), vertical((96, 104, 118), (62, 68, 80), y0, y1))
    c.paint(rounded_rect(x0 + 6, y0 + 28, x1 - 6, y1 - 6, 3), (214, 219, 226))
    for i in range(5):
        sx = x0 + 6 + i * 6
        c.paint(rounded_rect(sx, y0 + 5, sx + 4, y0 + 17 - (i == 4) * 3, 1), (226, 184, 72))
    # "No" sign: a red ring with a bar from top left to bottom right, drawn with a dark
    # outline first so it reads over both the dark card and the light label.
    r, t = 43, 9
    d = (r - t / 2) / math.sqrt(2)
    red = vertical((236, 52, 44), (200, 24, 24), cy - r, cy + r)
    for width, colour in ((t + 2, (120, 10, 10)), (t, red)):
        c.paint(ring(cx, cy, r, width), colour)
        c.paint(segment(cx - d, cy - d, cx + d, cy + d, width), colour)
    return c


def write_png(path, image):
    image.save(path, "PNG", optimize=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--background-png":
        canvas = make_background()
        canvas.image(dither=True).save(sys.argv[2], "PNG")
        print("wrote %s (%dx%d)" % (sys.argv[2], canvas.width, canvas.height))
        return
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "assets")
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(default)
    os.makedirs(out, exist_ok=True)
    # name, drawing, keyed, writer
    for name, canvas, keyed, writer in (("background", make_background(), False, write_bmp565),
                                        ("icon", make_icon(), True, write_png),
                                        ("warning", make_warning(), True, write_png),
                                        ("find-programs", make_finder_icon(), True, write_png)):
        path = os.path.join(out, name + ".img")
        writer(path, canvas.image(keyed, dither=not keyed))
        print("wrote %s (%dx%d)" % (path, canvas.width, canvas.height))


if __name__ == "__main__":
    main()
