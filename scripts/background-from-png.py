#!/usr/bin/python3
"""Turns a 320x240 PNG into a background.img in the display's own format (RGB565 BMP).

Usage: python3 scripts/background-from-png.py [--dither] INPUT.png [OUTPUT]
  OUTPUT    default: background.img in the current directory
  --dither  an ordered dither to the 65536 colours of the screen, for smooth gradients
            (by default each colour keeps its top bits, as the screen would show the PNG)

The launcher draws its background at every frame. A picture in the screen's format is
blitted as plain copies; any other is converted pixel by pixel at every frame.
Reads every kind of PNG: grey, RGB and palette pictures of any depth, with or without
transparency, interlaced or not. Transparent parts are laid over black.
"""
import sys

from PIL import Image, UnidentifiedImageError

from lib.bmp import write_bmp565
from lib.drawing import dither565

WIDTH, HEIGHT = 320, 240


class Unreadable(Exception):
    pass


def opened(source):
    """The PNG at source, its size checked before its pixels are decoded."""
    try:
        image = Image.open(source)
    except UnidentifiedImageError:
        raise Unreadable("not a PNG file")
    except (OSError, SyntaxError, ValueError, Image.DecompressionBombError) as e:
        raise Unreadable(e)
    if image.format != "PNG":
        image.close()
        raise Unreadable("not a PNG file but %s" % image.format)
    if image.size != (WIDTH, HEIGHT):
        image.close()
        sys.exit("%s: is %dx%d; the screen is %dx%d, so scale or crop it to that first"
                 % (source, image.width, image.height, WIDTH, HEIGHT))
    return image


def over_black(image):
    """The picture's 8-bit (r, g, b) pixels, each laid over black by its opacity, and
    whether any was not opaque."""
    if image.mode.startswith("I"):
        # 16-bit grey: Pillow's own conversion would clip it, not scale it.
        key = image.info.get("transparency")
        grey = Image.new("LA", image.size)
        grey.putdata([(v >> 8, 0 if v == key else 255) for v in image.getdata()])
        image = grey
    pixels, translucent = [], False
    for r, g, b, a in image.convert("RGBA").getdata():
        if a < 255:
            translucent = True
            r, g, b = r * a // 255, g * a // 255, b * a // 255
        pixels.append((r, g, b))
    return pixels, translucent


def main():
    args = sys.argv[1:]
    dither = "--dither" in args
    args = [a for a in args if a != "--dither"]
    if not 1 <= len(args) <= 2:
        sys.exit(__doc__)
    source, target = args[0], args[1] if len(args) > 1 else "background.img"
    try:
        with opened(source) as image:
            pixels, translucent = over_black(image)
    except (OSError, SyntaxError, ValueError, Unreadable) as e:
        sys.exit("%s: cannot read it: %s" % (source, e))
    if dither:
        pixels = [tuple(dither565(p, i % WIDTH, i // WIDTH)) for i, p in enumerate(pixels)]
    picture = Image.new("RGB", (WIDTH, HEIGHT))
    picture.putdata(pixels)
    write_bmp565(target, picture)
    if translucent:
        print("note: transparent parts of %s were laid over black" % source)
    print("wrote %s (%dx%d, RGB565)" % (target, WIDTH, HEIGHT))


if __name__ == "__main__":
    main()
