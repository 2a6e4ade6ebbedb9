#!/usr/bin/env python3
"""Reads X Window Dumps (from `xwd -root` on a 16/24/32-bit Xvfb) for screenshot checks,
and converts them to PNG: python3 scripts/xwd2png.py in.xwd out.png"""
import struct
import sys
import zlib

HEADER_FIELDS = (
    "header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height xoffset "
    "byte_order bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel bytes_per_line "
    "visual_class red_mask green_mask blue_mask bits_per_rgb colormap_entries ncolors "
    "window_width window_height window_x window_y window_bdrwidth").split()
ZPIXMAP = 2
COLOUR_ENTRY_SIZE = 12


class XwdImage:
    """A decoded ZPixmap dump with true-colour pixels of 16, 24 or 32 bits."""

    def __init__(self, data):
        if len(data) < 100:
            raise ValueError("too short for an XWD header")
        self.header = dict(zip(HEADER_FIELDS, struct.unpack(">25I", data[:100])))
        h = self.header
        if h["file_version"] != 7:
            raise ValueError("not an XWD version 7 file (version %d)" % h["file_version"])
        if h["pixmap_format"] != ZPIXMAP or h["bits_per_pixel"] not in (16, 24, 32):
            raise ValueError("unsupported XWD: format %d, %d bits per pixel"
                             % (h["pixmap_format"], h["bits_per_pixel"]))
        self.width, self.height = h["pixmap_width"], h["pixmap_height"]
        self.bits_per_pixel = h["bits_per_pixel"]
        self._bpp = self.bits_per_pixel // 8
        self._stride = h["bytes_per_line"]
        # byte_order 0 is LSBFirst: the server's native little-endian layout.
        self._endian = "little" if h["byte_order"] == 0 else "big"
        start = h["header_size"] + h["ncolors"] * COLOUR_ENTRY_SIZE
        self._pixels = data[start:start + self._stride * self.height]
        if len(self._pixels) < self._stride * self.height:
            raise ValueError("XWD image data is truncated")
        self._channels = [_mask_shift(h[k]) for k in ("red_mask", "green_mask", "blue_mask")]

    def raw(self, x, y):
        """The pixel value as the server stores it (RGB565 on a 16-bit screen)."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        at = y * self._stride + x * self._bpp
        return int.from_bytes(self._pixels[at:at + self._bpp], self._endian)

    def pixel(self, x, y):
        """(r, g, b) scaled to 0..255, so a full channel of any width reads as 255."""
        value = self.raw(x, y)
        return tuple(((value & mask) >> shift) * 255 // (mask >> shift) if mask else 0
                     for mask, shift in self._channels)

    def rgb565(self, x, y):
        """The exact 16-bit value of a 16-bit dump; colours compare without rounding doubts."""
        if self.bits_per_pixel != 16:
            raise ValueError("dump has %d bits per pixel, not 16" % self.bits_per_pixel)
        return self.raw(x, y)


def _mask_shift(mask):
    shift = 0
    while mask and not (mask >> shift) & 1:
        shift += 1
    return mask, shift


def load_xwd(path):
    with open(path, "rb") as f:
        return XwdImage(f.read())


def read_xwd(path):
    """(width, height, pixel) where pixel(x, y) -> (r, g, b) with 8-bit channels."""
    image = load_xwd(path)
    return image.width, image.height, image.pixel


def rgb565_at(image_or_path, x, y):
    """Raw RGB565 value at (x, y) of a 16-bit dump, given an XwdImage or a file path."""
    image = image_or_path if isinstance(image_or_path, XwdImage) else load_xwd(image_or_path)
    return image.rgb565(x, y)


def write_png(path, width, height, pixel):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))


def xwd_to_png(xwd_path, png_path):
    write_png(png_path, *read_xwd(xwd_path))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: %s in.xwd out.png\n" % argv[0])
        return 2
    try:
        xwd_to_png(argv[1], argv[2])
    except (OSError, ValueError) as e:
        sys.stderr.write("%s: %s\n" % (argv[1], e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
