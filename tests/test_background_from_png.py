#!/usr/bin/python3
"""The background converter: every kind of PNG to the exact RGB565 pixels the screen
shows, transparency laid over black, the default drawing, and files it must refuse.

Usage: python3 test_background_from_png.py
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

from lib.bmp import rgb565

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
SCRIPT = os.path.join(TOP, "scripts", "background-from-png.py")
WIDTH, HEIGHT = 320, 240


def bmp565_values(path):
    """The RGB565 values of a 16-bit BMP, top row first."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    masks = struct.unpack_from("<III", data, 54)
    if (bits, compression, masks) != (16, 3, (0xF800, 0x07E0, 0x001F)):
        raise AssertionError("not an RGB565 bitfields BMP: %r" % ((bits, compression, masks),))
    stride = (width * 2 + 3) & ~3
    rows = [list(struct.unpack_from("<%dH" % width, data, offset + y * stride))
            for y in range(height)]
    return rows[::-1]


class Command(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def convert(self, *args):
        return subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True,
                              text=True, cwd=self.tmp.name)

    def test_every_kind_of_png_gives_the_pixels_the_screen_shows(self):
        rnd = random.Random(7)
        count = WIDTH * HEIGHT
        noise = lambda top: [rnd.randrange(top + 1) for _ in range(count)]  # noqa: E731
        palette = [rnd.randrange(256) for _ in range(3 * 16)]
        rgb = lambda i: tuple(palette[3 * i:3 * i + 3])  # noqa: E731

        def picture(mode, values, **info):
            image = Image.new(mode, (WIDTH, HEIGHT))
            image.putdata(values)
            if mode == "P":
                image.putpalette(palette)
            return image, info

        def over_black(r, g, b, a):
            return r * a // 255, g * a // 255, b * a // 255

        grey, grey16, index = noise(255), noise(65535), noise(15)
        colours = [tuple(p) for p in zip(noise(255), noise(255), noise(255))]
        alphas = noise(255)
        # name, picture and what it is saved with, the 8-bit colour each pixel is to show
        cases = (
            ("RGB", picture("RGB", colours), lambda i: colours[i]),
            ("RGBA", picture("RGBA", [c + (a,) for c, a in zip(colours, alphas)]),
             lambda i: over_black(*colours[i], alphas[i])),
            ("RGB with a transparent colour", picture("RGB", colours, transparency=colours[0]),
             lambda i: (0, 0, 0) if colours[i] == colours[0] else colours[i]),
            ("1-bit grey", picture("1", [v & 1 for v in grey]),
             lambda i: (255 * (grey[i] & 1),) * 3),
            ("8-bit grey", picture("L", grey), lambda i: (grey[i],) * 3),
            ("8-bit grey with a transparent grey", picture("L", grey, transparency=7),
             lambda i: (0, 0, 0) if grey[i] == 7 else (grey[i],) * 3),
            # Pillow's own conversion of 16-bit grey clips it to 255.
            ("16-bit grey", picture("I;16", grey16), lambda i: (grey16[i] >> 8,) * 3),
            ("grey and alpha", picture("LA", list(zip(grey, alphas))),
             lambda i: over_black(grey[i], grey[i], grey[i], alphas[i])),
            ("4-bit palette with transparency",
             picture("P", index, bits=4, transparency=bytes([255, 0, 128])),
             lambda i: over_black(*rgb(index[i]), (255, 0, 128)[index[i]]
                                  if index[i] < 3 else 255)),
        )
        for name, (image, info), shows in cases:
            with self.subTest(name):
                image.save(self.path("in.png"), "PNG", **info)
                result = self.convert("in.png", "out.img")
                self.assertEqual(0, result.returncode, result.stderr)
                translucent = "transparency" in info or "A" in image.mode
                self.assertEqual(translucent, "laid over black" in result.stdout)
                expected = [rgb565(*shows(y * WIDTH + x)) for y in range(HEIGHT)
                            for x in range(WIDTH)]
                made = [v for row in bmp565_values(self.path("out.img")) for v in row]
                self.assertEqual(expected, made)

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

    def test_dither_mixes_the_two_nearest_levels(self):
        # Red and blue 12 lie between the RGB565 levels 8 and 16: truncated, every pixel
        # takes the lower one; dithered, both show.
        Image.new("RGB", (WIDTH, HEIGHT), (12, 0, 12)).save(self.path("flat.png"))
        lower, upper = rgb565(8, 0, 8), rgb565(16, 0, 16)
        for args, levels in ((["flat.png"], {lower}), (["--dither", "flat.png"], {lower, upper})):
            with self.subTest(" ".join(args)):
                result = self.convert(*args)
                self.assertEqual(0, result.returncode, result.stderr)
                values = bmp565_values(self.path("background.img"))
                self.assertEqual(levels, {v for row in values for v in row})

    def test_refusals_name_the_file_and_write_nothing(self):
        Image.new("RGB", (4, 3)).save(self.path("small.png"))
        Image.new("RGB", (WIDTH, HEIGHT)).save(self.path("photo.bmp"))
        with open(self.path("text.png"), "w") as f:
            f.write("not a picture")
        Image.new("RGB", (WIDTH, HEIGHT)).save(self.path("whole.png"))
        with open(self.path("whole.png"), "rb") as whole, open(self.path("cut.png"), "wb") as f:
            f.write(whole.read()[:-40])
        # file, words of the message
        for name, words in (("small.png", "is 4x3"), ("text.png", "not a PNG"),
                            ("photo.bmp", "not a PNG"), ("cut.png", "cannot read"),
                            ("missing.png", "cannot read")):
            with self.subTest(name):
                result = self.convert(name, "out.img")
                self.assertNotEqual(0, result.returncode)
                self.assertIn(name, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.img")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
