"""Reads PNG files of any colour type and bit depth, not interlaced, with nothing beyond zlib."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# colour type: (name, channels)
COLOUR_TYPES = {0: ("grey", 1), 2: ("RGB", 3), 3: ("palette", 1), 4: ("grey+alpha", 2),
                6: ("RGBA", 4)}
BIT_DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}


class Unreadable(Exception):
    pass


def chunks(data):
    if not data.startswith(SIGNATURE):
        raise Unreadable("not a PNG file")
    pos = len(SIGNATURE)
    while pos + 12 <= len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            raise Unreadable("the file is cut short")
        if struct.unpack(">I", crc)[0] != zlib.crc32(tag + body):
            raise Unreadable("chunk %s is damaged (checksum)" % tag.decode("latin-1"))
        yield tag, body
        if tag == b"IEND":
            return
        pos += 12 + length
    raise Unreadable("the file is cut short (no IEND)")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, stride, height, bpp):
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        if pos + 1 + stride > len(raw):
            raise Unreadable("the picture data is cut short")
        kind, row = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + paeth(left, prev[i], upleft)) & 0xFF
        elif kind != 0:
            raise Unreadable("unknown row filter %d" % kind)
        rows.append(row)
        prev = row
    return rows


def samples(row, depth, count):
    """`count` samples of `depth` bits from a row, as integers."""
    if depth == 8:
        return list(row[:count])
    if depth == 16:
        return [row[2 * i] << 8 | row[2 * i + 1] for i in range(count)]
    per_byte, mask = 8 // depth, (1 << depth) - 1
    return [(row[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & mask for i in range(count)]


def decode(data):
    """The picture as (width, height, rows of (r, g, b) tuples, any pixel not opaque)."""
    header, palette, alphas, idat = None, None, b"", []
    for tag, body in chunks(data):
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif tag == b"tRNS":
            alphas = body
        elif tag == b"IDAT":
            idat.append(body)
    if header is None:
        raise Unreadable("no IHDR chunk")
    width, height, depth, colour, compression, filtering, interlace = header
    if colour not in COLOUR_TYPES or depth not in BIT_DEPTHS[colour]:
        raise Unreadable("colour type %d with %d-bit samples is not a valid PNG" % (colour, depth))
    if compression != 0 or filtering != 0:
        raise Unreadable("unknown compression or filter method")
    if interlace != 0:
        raise Unreadable("interlaced PNGs are not read: save it without interlacing")
    if colour == 3 and not palette:
        raise Unreadable("a palette picture without a palette")
    name, channels = COLOUR_TYPES[colour]
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise Unreadable("the picture data does not decompress (%s)" % e)
    bits = channels * depth
    rows = unfilter(raw, (width * bits + 7) // 8, height, max(1, bits // 8))

    top = (1 << depth) - 1
    scale = lambda v: v * 255 // top if depth < 8 else v >> (depth - 8)  # noqa: E731
    translucent = False
    out = []
    for row in rows:
        values = samples(row, depth, width * channels)
        pixels = []
        for x in range(width):
            s = values[x * channels:(x + 1) * channels]
            if colour == 3:
                if s[0] >= len(palette):
                    raise Unreadable("a pixel refers past the palette's end")
                rgb, alpha = palette[s[0]], alphas[s[0]] if s[0] < len(alphas) else 255
            else:
                rgb = tuple(scale(v) for v in (s[:3] if colour in (2, 6) else s[:1] * 3))
                alpha = scale(s[-1]) if colour in (4, 6) else 255
            if alpha < 255:
                translucent = True
                rgb = tuple(v * alpha // 255 for v in rgb)
            pixels.append(rgb)
        out.append(pixels)
    return width, height, out, translucent
