"""Writes 16-bit RGB565 BMP files, the display's own pixel format.

Pillow writes BMP only with 1, 8, 24 or 32 bits a pixel and has no RGB565 packer, so this
small writer stays."""
import struct


def rgb565(r, g, b):
    """Keeps the top bits of each channel, as SDL's 24-to-16-bit blit does."""
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def write_bmp565(path, image):
    """A 16-bit BMP of a Pillow picture with BI_BITFIELDS masks 0xF800/0x07E0/0x001F: SDL_image
    loads it as a surface whose format equals the 320x240x16 display's."""
    if image.mode != "RGB":
        raise ValueError("an RGB picture, not %s" % image.mode)
    width, height = image.size
    rgb = image.tobytes()
    stride = (width * 2 + 3) & ~3
    rows = []
    for y in range(height):
        line = rgb[3 * width * y:3 * width * (y + 1)]
        pixels = [rgb565(*line[i:i + 3]) for i in range(0, 3 * width, 3)]
        data = struct.pack("<%dH" % width, *pixels)
        rows.append(data + b"\0" * (stride - len(data)))
    pixels = b"".join(reversed(rows))  # BMP rows run bottom-up
    header_size, info_size, masks_size = 14, 40, 12
    offset = header_size + info_size + masks_size
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", info_size, width, height, 1, 16, 3,  # BI_BITFIELDS
                            len(pixels), 2835, 2835, 0, 0))
        f.write(struct.pack("<III", 0xF800, 0x07E0, 0x001F))
        f.write(pixels)
