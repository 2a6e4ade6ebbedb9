#!/usr/bin/env python3
"""The background converter: its PNG reader on every colour type, bit depth and row
filter, and the whole command on the default drawing and on files it must refuse.

Usage: python3 test_background_from_png.py
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from lib import pngread

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
SCRIPT = os.path.join(TOP, "scripts", "background-from-png.py")


def chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))


def paeth(a, b, c):
    p = a + b - c
    return min((abs(p - a), 0, a), (abs(p - b), 1, b), (abs(p - c), 2, c))[2]


def filtered(rows, bpp):
    """Rows encoded with the five filters in turn, so the reader must undo each."""
    out, prev = b"", bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        enc = bytearray()
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
            enc.append((v - pred) & 0xFF)
        out += bytes([kind]) + bytes(enc)
        prev = row
    return out


def png(width, height, depth, colour, samples, extra=b"", interlace=0):
    """A PNG of the given samples (one list per row, one integer per sample)."""
    channels = pngread.COLOUR_TYPES[colour][1]
    rows = []
    for row in samples:
        if depth == 16:
            rows.append(b"".join(struct.pack(">H", v) for v in row))
        elif depth == 8:
            rows.append(bytes(row))
        else:
            bits = "".join(format(v, "0%db" % depth) for v in row)
            bits += "0" * (-len(bits) % 8)
            rows.append(bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)))
    bpp = max(1, channels * depth // 8)
    return (pngread.SIGNATURE
            + chunk(b"IHDR",
                    struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
            + extra + chunk(b"IDAT", zlib.compress(filtered(rows, bpp)))
            + chunk(b"IEND", b""))


class Reader(unittest.TestCase):
    def test_every_colour_type_depth_and_filter(self):
        rnd = random.Random(7)
        w, h = 13, 10  # odd width: sub-byte rows end part-way through a byte
        palette = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(16)]
        plte = chunk(b"PLTE", bytes(v for p in palette for v in p))
        trns = chunk(b"tRNS", bytes([255, 0, 128]))  # entries 1 and 2 see-through

        def grey(v, top):
            return (v * 255 // top,) * 3

        def over_black(rgb, alpha):
            return tuple(v * alpha // 255 for v in rgb)

        # name, depth, colour type, extra chunks, channels, pixel from its samples
        cases = (
            ("RGB 8", 8, 2, b"", 3, lambda s: tuple(s)),
            ("RGB 16", 16, 2, b"", 3, lambda s: tuple(v >> 8 for v in s)),
            ("RGBA 8", 8, 6, b"", 4, lambda s: over_black(s[:3], s[3])),
            ("RGBA 16", 16, 6, b"", 4, lambda s: over_black([v >> 8 for v in s[:3]], s[3] >> 8)),
            ("grey 1", 1, 0, b"", 1, lambda s: grey(s[0], 1)),
            ("grey 2", 2, 0, b"", 1, lambda s: grey(s[0], 3)),
            ("grey 4", 4, 0, b"", 1, lambda s: grey(s[0], 15)),
            ("grey 8", 8, 0, b"", 1, lambda s: grey(s[0], 255)),
            ("grey 16", 16, 0, b"", 1, lambda s: (s[0] >> 8,) * 3),
            ("grey+alpha 8", 8, 4, b"", 2, lambda s: over_black((s[0],) * 3, s[1])),
            ("palette 4 with transparency", 4, 3, plte + trns, 1,
             lambda s: over_black(palette[s[0]], (255, 0, 128)[s[0]] if s[0] < 3 else 255)),
            ("palette 8", 8, 3, plte, 1, lambda s: palette[s[0]]),
        )
        for name, depth, colour, extra, channels, expected_pixel in cases:
            with self.subTest(name):
                top = len(palette) - 1 if colour == 3 else (1 << depth) - 1
                # Few distinct values: ties between the Paeth predictors come up often.
                values = sorted(set(min(v, top) for v in (0, 1, 2, 3, top // 2, top)))
                samples = [[rnd.choice(values) for _ in range(w * channels)] for _ in range(h)]
                width, height, rows, _ = pngread.decode(png(w, h, depth, colour, samples, extra))
                self.assertEqual((w, h), (width, height))
                expected = [[expected_pixel(row[x * channels:(x + 1) * channels])
                             for x in range(w)] for row in samples]
                self.assertEqual(expected, rows)

    def test_refuses_what_it_cannot_read(self):
        good = png(2, 2, 8, 2, [[1] * 6] * 2)
        damaged = bytearray(good)
        damaged[40] ^= 0xFF  # inside the IDAT chunk
        # name, file, words of the message
        cases = (
            ("not a PNG", b"BM" + bytes(60), "not a PNG"),
            ("interlaced", png(2, 2, 8, 2, [[1] * 6] * 2, interlace=1), "interlaced"),
            ("damaged", bytes(damaged), "checksum"),
            ("cut short", good[:30], "cut short"),
            ("no palette", png(2, 2, 8, 3, [[0, 0]] * 2), "without a palette"),
            ("past the palette", png(2, 2, 8, 3, [[0, 5]] * 2, chunk(b"PLTE", bytes(6))),
             "past the palette"),
        )
        for name, data, words in cases:
            with self.subTest(name):
                with self.assertRaises(pngread.Unreadable) as raised:
                    pngread.decode(data)
                self.assertIn(words, str(raised.exception))


class Command(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def convert(self, *args):
        return subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True,
                              text=True, cwd=self.tmp.name)

    def test_default_drawing_gives_the_shipped_background(self):
        # The shipped background was checked against SDL: the same bytes must come out.
        subprocess.check_call([sys.executable, os.path.join(TOP, "scripts", "make-assets.py"),
                               "--background-png", self.path("drawing.png")],
                              stdout=subprocess.DEVNULL)
        result = self.convert("drawing.png")
        self.assertEqual(0, result.returncode, result.stderr)
        with open(self.path("background.img"), "rb") as made, \
                open(os.path.join(TOP, "assets", "background.img"), "rb") as shipped:
            self.assertEqual(shipped.read(), made.read())

    def test_refusals_name_the_file_and_write_nothing(self):
        with open(self.path("small.png"), "wb") as f:
            f.write(png(4, 3, 8, 2, [[9] * 12] * 3))
        with open(self.path("text.png"), "w") as f:
            f.write("not a picture")
        # file, words of the message
        for name, words in (("small.png", "is 4x3"), ("text.png", "not a PNG"),
                            ("missing.png", "cannot read")):
            with self.subTest(name):
                result = self.convert(name, "out.img")
                self.assertNotEqual(0, result.returncode)
                self.assertIn(name, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.img")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
