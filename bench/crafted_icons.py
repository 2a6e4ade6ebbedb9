"""Icon files put together piece by piece for the benchmarks: honest pictures, PNG chunk
by chunk and JPEG segment by segment, and the costliest icons the checks let through."""
import io
import random
import struct
import zlib

from PIL import Image, ImageDraw, ImageFile

# Progressive files of noise need the whole picture in the encoder's buffer.
ImageFile.MAXBLOCK = 1 << 24


# --- Honest pictures ---

def icon(width, height):
    im = Image.new("RGB", (width, height), (255, 0, 255))
    d = ImageDraw.Draw(im)
    d.rounded_rectangle((1, 1, width - 2, height - 2), radius=max(2, width // 5),
                        fill=(40, 90, 200))
    d.ellipse((width // 4, height // 4, 3 * width // 4, 3 * height // 4), fill=(250, 250, 250))
    return im


def noise(width, height, mode):
    rng = random.Random(width * height)
    return Image.frombytes(mode, (width, height),
                           bytes(rng.getrandbits(8) for _ in range(width * height * len(mode))))


def saved(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


# --- PNG put together chunk by chunk ---

def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(width, height, before=b"", pixels=None, depth=8):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, 6, 0, 0, 0)
    if pixels is None:
        pixels = chunk(b"IDAT", zlib.compress(rows(width, height, depth)))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + before + pixels + chunk(b"IEND", b"")


def rows(width, height, depth=8, random_bytes=False):
    size = 4 * width * depth // 8
    rng = random.Random(1)
    return b"".join(b"\0" + (bytes(rng.getrandbits(8) for _ in range(size)) if random_bytes
                             else b"\x40" * size) for _ in range(height))


# --- JPEG put together segment by segment ---

def segments(data):
    out, i = [], 2
    while i < len(data):
        marker = data[i + 1]
        if marker == 0xD9:
            break
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        j = i + 2 + length
        if marker == 0xDA:
            while not (data[j] == 0xFF and data[j + 1] != 0 and not 0xD0 <= data[j + 1] <= 0xD7):
                j += 1
        out.append((marker, data[i:j]))
        i = j
    return out


def jpeg_scans(data, scans):
    """The JPEG with its scans (and their tables) repeated up to `scans` scans."""
    parts = segments(data)
    first = [k for k, (m, _) in enumerate(parts) if m in (0xC4, 0xDA)][0]
    head = b"".join(b for _, b in parts[:first])
    body = [b for _, b in parts[first:]]
    out, count, k = [], 0, 0
    while count < scans:
        segment = body[k % len(body)]
        out.append(segment)
        count += segment[1] == 0xDA
        k += 1
    return b"\xff\xd8" + head + b"".join(out) + b"\xff\xd9"


# --- The costliest icons of the screen's size ---

def screen_jpeg_of_32_scans():
    """A progressive JPEG of noise whose scans are repeated to the 32 the check allows;
    at this quality they still fit the room it leaves for a file of its size."""
    return jpeg_scans(saved(noise(320, 240, "RGB"), "JPEG", quality=85, subsampling=0,
                            progressive=True), 32)


def screen_png_one_row_short():
    """A PNG whose pixel data lacks its last row: read through by the check, and then
    refused by its decoder."""
    return png(320, 240, pixels=chunk(b"IDAT", zlib.compress(rows(320, 239))))
