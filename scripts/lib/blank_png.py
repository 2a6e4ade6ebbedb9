"""Huge blank PNG files for tests of pictures too large to decode.

Pillow writes a picture it holds whole in memory: 64 MiB for a 4096x4096 RGBA one, 256 MiB
for a 16383x16383 1-bit one. These are made a row at a time instead, a few KB each."""
import struct
import zlib

# PNG colour types
GREY, RGBA = 0, 6
CHANNELS = {GREY: 1, RGBA: 4}


def blank_png(side, depth=8, colour=RGBA):
    """The bytes of a side x side PNG, every sample zero."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\0" * (1 + (side * depth * CHANNELS[colour] + 7) // 8)
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    header = struct.pack(">IIBBBBB", side, side, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))
