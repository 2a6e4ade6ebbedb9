#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/.

Usage: python3 tests/fuzz/make_seeds.py
"""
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


def bmp(width, height):
    row = (b"\x00\x80\xff" * width).ljust((width * 3 + 3) // 4 * 4, b"\0")
    pixels = row * abs(height)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 54) + info + pixels


GIF_1X1 = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
           b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b")
GIF_HUGE_FRAME = GIF_1X1[:22] + b"\x60\xea\x60\xea" + GIF_1X1[26:]
JPEG_HEADER_ONLY = b"\xff\xd8\xff\xc0\x00\x11\x08\x10\x00\x10\x00\x03" + b"\x01\x22\x00" * 3


def record(name, flags=0, icon=b""):
    name = name.encode("latin-1") if isinstance(name, str) else name
    out = bytes([flags, len(name)]) + name
    if flags & 1:
        out += struct.pack("<H", len(icon)) + icon
    return out


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for i, text in enumerate([b"12", b"-7\n", b"1000", b"-100", b"abc", b"\n5", b"  7",
                              b"", b"\x00\x00\x00\x80", b"-250"]):
        write("fuzz_prescaler", "seed-%02d" % i, text)
    for i, text in enumerate([b"/tmp/r/mnt/sd/shortcuts/say \"hi\"", b"$HOME`id`\\x",
                              b"plain", b"a;b|c&d 'q'", b"\\\\\"\"$$``"]):
        write("fuzz_command", "seed-%02d" % i, text)
    scans = {
        "names": b"".join(record(n) for n in ["b", "a", ".hidden", "C", "x.IMG", "x.Img",
                                              "img", "ab"]) + record("sub", 2),
        "icons": (record("a", 1, png(2, 2)) + record("b", 1, GIF_1X1) + record("c", 1, bmp(3, -2)) +
                  record("d", 1, b"not a picture") + record("e", 5) + record("f", 1, JPEG_HEADER_ONLY)),
        "large": (record("big", 1, png(4096, 4096, rows=b"")) + record("wide", 1, bmp(321, 1)) +
                  record("gif", 1, GIF_HUGE_FRAME) + record("ok", 1, png(8, 8))),
        "full": b"".join(record("n%03d" % i, 1 if i % 7 == 0 else 0, png(1, 1)) for i in range(130)),
        "long": record("k" * 127) + record("j" * 128) + record("l" * 255, 1, png(1, 1)),
    }
    for name, data in scans.items():
        write("fuzz_scan", name, data)


if __name__ == "__main__":
    main()
