#!/usr/bin/env python3
"""Draws the launcher's default pictures (background, shortcut icon, no-card warning).

Usage: python3 scripts/make-assets.py [output-dir]   (default: the repository's assets/)
       python3 scripts/make-assets.py --background-png FILE   (the background as a 24-bit PNG)

The background is stored in the display's own format (RGB565 BMP): a picture of the
screen's format blits as plain copies, where a 24-bit one is converted on every frame.
The icon and the warning stay 24-bit, because their colour key 0xFF00FF only matches
a 24- or 32-bit pixel.
"""
import math
import os
import struct
import sys

from lib.png import write_png

MAGENTA = (255, 0, 255)  # colour key: the loader treats it as transparent
# Keyed pictures blend their edges towards this, so they sit well on the light background.
EDGE_BASE = (228, 231, 236)


def rgb565(r, g, b):
    """Keeps the top bits of each channel, as SDL's 24-to-16-bit blit does."""
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def write_bmp565(path, width, height, rgb_rows):
    """A 16-bit BMP with BI_BITFIELDS masks 0xF800/0x07E0/0x001F: SDL_image loads it as a
    surface whose format equals the 320x240x16 display's."""
    stride = (width * 2 + 3) & ~3
    rows = []
    for row in rgb_rows:
        row = list(row)
        pixels = [rgb565(*row[i:i + 3]) for i in range(0, 3 * width, 3)]
        data = struct.pack("<%dH" % width, *pixels)
        rows.append(data + b"\0" * (stride - len(data)))
    if len(rows) != height:
        raise ValueError("%d rows for a picture %d high" % (len(rows), height))
    pixels = b"".join(reversed(rows))  # BMP rows run bottom-up
    header_size, info_size, masks_size = 14, 40, 12
    offset = header_size + info_size + masks_size
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", info_size, width, height, 1, 16, 3,  # BI_BITFIELDS
                            len(pixels), 2835, 2835, 0, 0))
        f.write(struct.pack("<III", 0xF800, 0x07E0, 0x001F))
        f.write(pixels)


# Shapes are signed distance functions (negative inside, in pixels); coverage of a pixel is
# taken from the distance at its centre, which gives clean one-pixel anti-aliasing cheaply.

def rounded_rect(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sdf(x, y):
        qx, qy = abs(x - cx) - hw, abs(y - cy) - hh
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return sdf


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def sdf(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2
    return sdf


def convex_polygon(*points):
    """Clockwise points (screen coordinates); exact inside, a slight overestimate near corners."""
    edges = []
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        length = math.hypot(bx - ax, by - ay)
        edges.append((ax, ay, (by - ay) / length, (ax - bx) / length))
    return lambda x, y: max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)


def intersect(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def vertical(top, bottom, y0, y1):
    def colour(x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return colour


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.px = [[list(fill(x + 0.5, y + 0.5)) for x in range(width)] for y in range(height)]
        self.cover = [[0.0] * width for _ in range(height)]

    def paint(self, shape, colour, opacity=1.0):
        if not callable(colour):
            colour = (lambda c: lambda x, y: c)(colour)
        for y, row in enumerate(self.px):
            for x, p in enumerate(row):
                cx, cy = x + 0.5, y + 0.5
                a = max(0.0, min(1.0, 0.5 - shape(cx, cy)))
                if a <= 0.0:
                    continue
                c = colour(cx, cy)
                for i in range(3):
                    p[i] += (c[i] - p[i]) * a * opacity
                self.cover[y][x] = max(self.cover[y][x], a)

    def rows(self, keyed=False, dither=False):
        for y, row in enumerate(self.px):
            out = []
            for x, p in enumerate(row):
                # Slivers barely touched by the shape are mostly blend colour, a pale fringe.
                if keyed and self.cover[y][x] < 0.2:
                    out.extend(MAGENTA)
                elif dither:
                    out.extend(dither565(p, x, y))
                else:
                    out.extend(max(0, min(255, int(round(v)))) for v in p)
            yield out


BAYER4 = ((0, 8, 2, 10), (12, 4, 14, 6), (3, 11, 1, 9), (15, 7, 13, 5))


def dither565(rgb, x, y):
    """The console shows 16-bit colour: truncating a smooth gradient to RGB565 gives visible
    bands, and as red, green and blue step on different rows the bands change hue too. An
    ordered dither to 565 levels, stored so that truncation keeps it, hides them."""
    threshold = (BAYER4[y % 4][x % 4] + 0.5) / 16
    out = []
    for v, bits in zip(rgb, (5, 6, 5)):
        top = (1 << bits) - 1
        q = max(0, min(top, int(v * top / 255 + threshold)))
        out.append((q << (8 - bits)) | (q >> (2 * bits - 8)))
    return out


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


def make_icon():
    c = Canvas(48, 48, lambda x, y: EDGE_BASE)
    # A dark rim keeps the tile's outline crisp on any background.
    c.paint(rounded_rect(2, 2, 46, 46, 10), (36, 78, 140))
    c.paint(rounded_rect(3, 3, 45, 45, 9), vertical((92, 156, 226), (40, 96, 178), 3, 45))
    # Glossy top half: a gentle highlight rather than a hard reflection.
    c.paint(intersect(rounded_rect(3, 3, 45, 45, 9), circle(24, -30, 56)),
            (255, 255, 255), 0.16)
    # Play triangle, shifted right so it looks optically centred.
    c.paint(convex_polygon((18, 13.5), (36, 24), (18, 34.5)), (22, 50, 100), 0.35)
    c.paint(convex_polygon((17.5, 12), (35.5, 23), (17.5, 34)), (255, 255, 255))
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


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--background-png":
        canvas = make_background()
        write_png(sys.argv[2], canvas.width, canvas.height, canvas.rows(dither=True))
        print("wrote %s (%dx%d)" % (sys.argv[2], canvas.width, canvas.height))
        return
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "assets")
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(default)
    os.makedirs(out, exist_ok=True)
    # name, drawing, keyed, writer
    for name, canvas, keyed, writer in (("background", make_background(), False, write_bmp565),
                                        ("icon", make_icon(), True, write_png),
                                        ("warning", make_warning(), True, write_png)):
        path = os.path.join(out, name + ".img")
        writer(path, canvas.width, canvas.height, canvas.rows(keyed, dither=not keyed))
        print("wrote %s (%dx%d)" % (path, canvas.width, canvas.height))


if __name__ == "__main__":
    main()
