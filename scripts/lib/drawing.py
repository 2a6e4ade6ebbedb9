"""Anti-aliased drawing for the launcher's pictures: shapes, gradients, a canvas, RGB565 dither."""
import math

from PIL import Image

MAGENTA = (255, 0, 255)  # colour key: the loader treats it as transparent
# Keyed pictures blend their edges towards this, so they sit well on the light background.
EDGE_BASE = (228, 231, 236)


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

    def image(self, keyed=False, dither=False):
        """The drawing as an 8-bit RGB picture, as rows() gives it."""
        data = bytes(v for row in self.rows(keyed, dither) for v in row)
        return Image.frombytes("RGB", (self.width, self.height), data)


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
