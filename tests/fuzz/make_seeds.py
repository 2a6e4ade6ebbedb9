#!/usr/bin/python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/.

Usage: python3 tests/fuzz/make_seeds.py   (needs Pillow, python3-pil, for JPEG)
"""
import io
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(width, height, rows=None):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    if rows is None:
        rows = b"".join(b"\0" + b"\xff\x00\xff\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bmp_masked(masks, bits=32, width=4, height=2):
    """A BMP whose BI_BITFIELDS masks follow its header."""
    row = b"\xff" * ((width * bits + 31) // 32 * 4)
    pixels = row * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 3, len(pixels), 0, 0, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + 40 + 12 + len(pixels), 0, 0, 14 + 40 + 12)
    return head + info + struct.pack("<III", *masks) + pixels


def bmp(width, height):
    row = (b"\x00\x80\xff" * width).ljust((width * 3 + 3) // 4 * 4, b"\0")
    pixels = row * abs(height)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 54) + info + pixels


GIF_1X1 = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
           b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b")
GIF_HUGE_FRAME = GIF_1X1[:22] + b"\x60\xea\x60\xea" + GIF_1X1[26:]
JPEG_HEADER_ONLY = b"\xff\xd8\xff\xc0\x00\x11\x08\x10\x00\x10\x00\x03" + b"\x01\x22\x00" * 3

# Files of other formats that hung, crashed or exhausted SDL_image's own
# decoders, each cut to the 64 KiB an icon of a record holds.
GIF_LZW_SPIN = bytes.fromhex("47494638396101000100800000000000ffffff2c000000000100010021212121212121")
XCF_LOOP = (b"gimp xcf file\0" + struct.pack(">IIIII", 1, 1, 0, 0x63, 0xFFFFFFF8)).ljust(65, b"\0")
XPM_TRUNCATED = b'/* XPM */\n{\n"4 4 2 1",\n"a c #ffffff",\n"b c #000000",\n"abab",\n"aba'
PNM_DECOY = (b"P6\n#\r3000 3000\n16 16\n255\n" + b"\x80" * 65535)[:65535]


def tiff_deflated(side=6000):
    packer = zlib.compressobj(9)
    strip = b"".join(packer.compress(bytes(side)) for _ in range(side)) + packer.flush()
    # width, height, bits, deflate, black is zero, strip, samples, rows, strip bytes
    entries = [(256, 4, side), (257, 4, side), (258, 3, 8), (259, 3, 8), (262, 3, 1),
               (273, 4, 8 + 2 + 9 * 12 + 4), (277, 3, 1), (278, 4, side), (279, 4, len(strip))]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHII", tag, kind, 1, value) for tag, kind, value in entries)
    return b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0" + strip


def ico_directory(entries, declared=65535):
    bitmap = struct.pack("<IiiHH", 40, 16, 32, 1, 32) + bytes(24 + 16 * 16 * 4 + 16 * 4)
    entry = struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(bitmap), 6 + 16 * entries)
    return struct.pack("<HHH", 0, 1, declared) + entry * entries + bitmap


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_with(before=b"", pixels=None, width=8, height=8):
    """An RGBA PNG with extra chunks before its pixel data, or other pixel data."""
    rows = b"".join(b"\0" + b"\xff\x00\xff\xff" * width for _ in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    if pixels is None:
        pixels = chunk(b"IDAT", zlib.compress(rows))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + before + pixels +
            chunk(b"IEND", b""))


def jpeg(progressive, size=16):
    """A JPEG from Pillow, in baseline or progressive coding."""
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", (size, size), (200, 30, 90)).save(out, "JPEG", quality=90,
                                                       progressive=progressive)
    return out.getvalue()


def filtered(raw, row_bytes, bpp, types):
    """Rows of `raw` filtered as a PNG encoder does, row y by types[y % len(types)]."""
    out, prev = b"", bytes(row_bytes)
    for y in range(len(raw) // row_bytes):
        row, kind = raw[y * row_bytes:(y + 1) * row_bytes], types[y % len(types)]
        line = bytearray([kind])
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            paeth = a if pa <= pb and pa <= pc else b if pb <= pc else c
            line.append((x - [0, a, b, (a + b) // 2, paeth][kind]) & 0xFF)
        out, prev = out + bytes(line), row
    return out


def png_of(width, height, depth, colour, rows, before=b"", window=15, split=0, mem_level=8,
           flush_rows=False):
    """A PNG of any kind from its filtered rows; `split` cuts the pixel data
    into chunks of that many bytes; `flush_rows` flushes the stream at each row."""
    packer = zlib.compressobj(9, zlib.DEFLATED, window, mem_level)
    step = len(rows) // height if flush_rows else len(rows)
    data = b"".join(packer.compress(rows[i:i + step]) + packer.flush(zlib.Z_SYNC_FLUSH)
                    for i in range(0, len(rows) - step, step))
    data += packer.compress(rows[len(rows) - step:]) + packer.flush()
    pieces = [data[i:i + split] for i in range(0, len(data), split)] if split else [data]
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + before +
            b"".join(chunk(b"IDAT", p) for p in pieces) + chunk(b"IEND", b""))


def png_seeds():
    """PNG files of each kind, plain or not, for fuzz_png; the first byte asks
    for the chunks' CRCs to be made right."""
    def noise(n, seed):
        return bytes((i * 131 + seed * 17 + (i >> 3) * 7) & 0xFF for i in range(n))
    rgb = filtered(noise(13 * 7 * 3, 1), 13 * 3, 3, [0, 1, 2, 3, 4])
    rgba = filtered(noise(9 * 6 * 4, 2), 9 * 4, 4, [4, 3, 2, 1, 0])
    text = chunk(b"tEXt", b"Comment\0note") + chunk(b"gAMA", struct.pack(">I", 45455))
    return {
        "rgb-unfiltered": png_of(32, 32, 8, 2, filtered(noise(32 * 32 * 3, 3), 96, 3, [0])),
        "rgb-filters": png_of(13, 7, 8, 2, rgb),
        "rgba-filters": png_of(9, 6, 8, 6, rgba, split=50),
        "rgb-text": png_of(13, 7, 8, 2, rgb, before=text + chunk(b"zTXt", b"k\0\0" + zlib.compress(b"t" * 300))),
        "rgb-small-window": png_of(13, 7, 8, 2, rgb, window=9),
        "rgb-transparent": png_of(13, 7, 8, 2, rgb, before=chunk(b"tRNS", b"\0\1\0\2\0\3")),
        "palette": png_of(13, 7, 8, 3, filtered(bytes(i % 16 for i in range(91)), 13, 1, [0, 1]),
                          before=chunk(b"PLTE", noise(48, 4))),
        "grey": png_of(13, 7, 8, 0, filtered(noise(91, 5), 13, 1, [2])),
        "rgb16": png_of(5, 4, 16, 2, filtered(noise(5 * 4 * 6, 6), 30, 6, [1])),
        "rgba-small-memory-flushed": png_of(40, 30, 8, 6,
                                            filtered(noise(40 * 30 * 4, 7), 160, 4, [1, 4]),
                                            mem_level=1, flush_rows=True),
    }


def record(name, flags=0, icon=b""):
    name = name.encode("latin-1") if isinstance(name, str) else name
    out = bytes([flags, len(name)]) + name
    if flags & 1:
        out += struct.pack("<H", len(icon)) + icon
    return out


def add_seed(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for i, text in enumerate([b"12", b"-7\n", b"1000", b"-100", b"abc", b"\n5", b"  7",
                              b"", b"\x00\x00\x00\x80", b"-250"]):
        add_seed("fuzz_prescaler", "seed-%02d" % i, text)
    for i, text in enumerate([b"/tmp/r/mnt/sd/shortcuts/say \"hi\"", b"$HOME`id`\\x",
                              b"plain", b"a;b|c&d 'q'", b"\\\\\"\"$$``"]):
        add_seed("fuzz_command", "seed-%02d" % i, text)
    scans = {
        "names": b"".join(record(n) for n in ["b", "a", ".hidden", "C", "x.IMG", "x.Img",
                                              "img", "ab"]) + record("sub", 2),
        "icons": (record("a", 1, png(2, 2)) + record("b", 1, GIF_1X1) + record("c", 1, bmp(3, -2)) +
                  record("d", 1, b"not a picture") + record("e", 5) + record("f", 1, JPEG_HEADER_ONLY)),
        "large": (record("big", 1, png(4096, 4096, rows=b"")) + record("wide", 1, bmp(321, 1)) +
                  record("gif", 1, GIF_HUGE_FRAME) + record("ok", 1, png(8, 8))),
        "full": b"".join(record("n%03d" % i, 1 if i % 7 == 0 else 0, png(1, 1)) for i in range(130)),
        "long": record("k" * 127) + record("j" * 128) + record("l" * 255, 1, png(1, 1)),
        "gif-lzw-spin": record("a", 1, GIF_LZW_SPIN) + record("ok", 1, png(2, 2)),
        "xcf-loop": record("a", 1, XCF_LOOP) + record("ok", 1, png(2, 2)),
        "pnm-decoy": record("a", 1, PNM_DECOY) + record("ok", 1, png(2, 2)),
        "tiff-deflate": record("a", 1, tiff_deflated()) + record("ok", 1, png(2, 2)),
        "xpm-truncated": record("a", 1, XPM_TRUNCATED) + record("ok", 1, png(2, 2)),
        "ico-entries": (b"".join(record("i%02d" % i, 1, ico_directory(48)) for i in range(32)) +
                        record("ok", 1, png(2, 2))),
        "costly": (record("a", 1, png_with(chunk(b"zTXt", b"k\0\0" + zlib.compress(bytes(70000)))))
                   + record("b", 1, png_with(chunk(b"iCCP", b"p\0\0" + zlib.compress(bytes(3000)))))
                   + record("c", 1, png_with(pixels=chunk(b"IDAT", zlib.compress(bytes(9 * 33 * 4))) +
                                             chunk(b"IDAT", b"") * 40))
                   + record("d", 1, png_with(chunk(b"iTXt", b"k\0\1\0en\0k\0" +
                                                   zlib.compress(b"t" * 5000))))
                   + record("e", 1, jpeg(False)) + record("f", 1, jpeg(True))
                   + record("g", 1, jpeg(True, 64)[:300])),
        "bmp-masks": (record("a", 1, bmp_masked((0x3FF00000, 0xFFC00, 0x3FF)))
                      + record("b", 1, bmp_masked((0xF00F, 0x07E0, 0), 16))
                      + record("c", 1, bmp_masked((0xFF0000, 0x0FF000, 0xFF)))
                      + record("ok", 1, bmp_masked((0xF800, 0x07E0, 0x001F), 16))),
    }
    for name, data in scans.items():
        add_seed("fuzz_scan", name, data)
    for name, data in png_seeds().items():
        add_seed("fuzz_png", name, b"\x01" + data)
    add_seed("fuzz_png", "crcs-as-they-are", b"\x00" + png(8, 8))


if __name__ == "__main__":
    main()
