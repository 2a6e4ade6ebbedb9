"""Screen pixels for screenshot checks, from X Window Dumps (`xwd -root`) or grabs."""
import struct

HEADER_FIELDS = (
    "header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height xoffset "
    "byte_order bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel bytes_per_line "
    "visual_class red_mask green_mask blue_mask bits_per_rgb colormap_entries ncolors "
    "window_width window_height window_x window_y window_bdrwidth").split()
ZPIXMAP = 2
COLOUR_ENTRY_SIZE = 12


class Frame:
    """A screen's true-colour pixels of 16, 24 or 32 bits, as the X server stores them."""

    def __init__(self, width, height, bits_per_pixel, stride, endian, masks, pixels):
        if bits_per_pixel not in (16, 24, 32):
            raise ValueError("unsupported: %d bits per pixel" % bits_per_pixel)
        if len(pixels) < stride * height:
            raise ValueError("image data is truncated")
        self.width, self.height = width, height
        # Two grabs of one frame hold equal bytes.
        self.pixels = pixels[:stride * height]
        self._bpp = bits_per_pixel // 8
        self._stride = stride
        self._endian = endian
        self._channels = [_mask_shift(mask) for mask in masks]

    def raw(self, x, y):
        """The pixel value as the server stores it (RGB565 on a 16-bit screen)."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        at = y * self._stride + x * self._bpp
        return int.from_bytes(self.pixels[at:at + self._bpp], self._endian)

    def pixel(self, x, y):
        """(r, g, b) scaled to 0..255, so a full channel of any width reads as 255."""
        value = self.raw(x, y)
        return tuple(((value & mask) >> shift) * 255 // (mask >> shift) if mask else 0
                     for mask, shift in self._channels)

    def rgb_rows(self):
        """The image as rows of 8-bit RGB channel values, as PNG writers take them."""
        for y in range(self.height):
            yield [channel for x in range(self.width) for channel in self.pixel(x, y)]


def parse_xwd(data):
    """The Frame of an XWD dump in ZPixmap format."""
    if len(data) < 100:
        raise ValueError("too short for an XWD header")
    h = dict(zip(HEADER_FIELDS, struct.unpack(">25I", data[:100])))
    if h["file_version"] != 7:
        raise ValueError("not an XWD version 7 file (version %d)" % h["file_version"])
    if h["pixmap_format"] != ZPIXMAP:
        raise ValueError("unsupported XWD: format %d" % h["pixmap_format"])
    start = h["header_size"] + h["ncolors"] * COLOUR_ENTRY_SIZE
    # byte_order 0 is LSBFirst: the server's native little-endian layout.
    return Frame(h["pixmap_width"], h["pixmap_height"], h["bits_per_pixel"], h["bytes_per_line"],
                 "little" if h["byte_order"] == 0 else "big",
                 (h["red_mask"], h["green_mask"], h["blue_mask"]), data[start:])


def _mask_shift(mask):
    shift = 0
    while mask and not (mask >> shift) & 1:
        shift += 1
    return mask, shift
