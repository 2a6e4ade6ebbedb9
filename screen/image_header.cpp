// Reads what a picture file says of itself before any pixel is decoded: its
// format (PNG, JPEG or BMP, told by its first bytes) and its size; and checks
// that the rest of its structure asks its decoder no more work than an honest
// picture of that size would.
#include "screen/assets.h"

#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <zlib.h>

namespace {

// Room for what honest files carry besides their pixels: colour profiles,
// text, EXIF thumbnails.
const long FILE_SLACK_BYTES = 64 * 1024;
// The most an honest file takes for each pixel: 16-bit RGBA PNG that does not
// compress, or a JPEG of noise at full quality.
const long FILE_BYTES_PER_PIXEL = 8;

// PNG: chunks up to the end of the pixel data. Each costs libpng a little
// even when empty; honest encoders write a few dozen at most.
const int PNG_MAX_CHUNKS = 256;
// Pixels for each deflate block of the pixel data, past the first 64.
const int PNG_PIXELS_PER_BLOCK = 1024;
// Compressed text and colour profiles, for all such chunks of a file: what
// they inflate to (a small deflate stream can inflate a thousandfold), and
// their deflate blocks, each of which costs the inflater even when empty.
const uLong PNG_MAX_INFLATED_METADATA = 64 * 1024;
const int PNG_MAX_METADATA_BLOCKS = 32;

// JPEG: segments and scans. Each scan is a pass over every block of the
// picture, however few bytes it takes; honest progressive files have about ten.
const int JPEG_MAX_SEGMENTS = 128;
const int JPEG_MAX_SCANS = 32;

uint32_t big_endian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

uint32_t little_endian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

int read_bytes(FILE *file, unsigned char *out, size_t count)
{
    return fread(out, 1, count, file) == count;
}

int skip_bytes(FILE *file, uint32_t count)
{
    return count <= (uint32_t)LONG_MAX && fseek(file, (long)count, SEEK_CUR) == 0;
}

// --- PNG ---

struct PngColourType {
    int type;
    int channels;
    unsigned depths; // bit n set: depth n is allowed
};

// colour type, channels, allowed bit depths
const PngColourType pngColourTypes[] = {
    {0, 1, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16},
    {2, 3, 1u << 8 | 1u << 16},
    {3, 1, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8},
    {4, 2, 1u << 8 | 1u << 16},
    {6, 4, 1u << 8 | 1u << 16},
};
const size_t PNG_COLOUR_TYPE_COUNT = sizeof pngColourTypes / sizeof pngColourTypes[0];

// Bits per pixel of a valid IHDR, 0 for any other.
int png_bits_per_pixel(int depth, int colourType)
{
    for (size_t i = 0; i < PNG_COLOUR_TYPE_COUNT; ++i) {
        const PngColourType *type = &pngColourTypes[i];
        if (type->type == colourType && depth < 32 && (type->depths >> depth & 1u))
            return type->channels * depth;
    }
    return 0;
}

// What the compressed streams of a kind may still inflate to, and in how
// many deflate blocks.
struct InflateAllowance {
    uLong bytes;
    int blocks;
};

// Feeds `length` bytes of the file to the inflater and skips what follows the
// end of its stream; 0 when the data is broken or overspends the allowance.
int inflate_from(FILE *file, uint32_t length, z_stream *stream, InflateAllowance *left)
{
    unsigned char in[4096];
    unsigned char out[4096];
    while (length > 0) {
        size_t piece = length < sizeof in ? length : sizeof in;
        if (!read_bytes(file, in, piece))
            return 0;
        length -= (uint32_t)piece;
        stream->next_in = in;
        stream->avail_in = (uInt)piece;
        int status;
        do {
            stream->next_out = out;
            stream->avail_out = sizeof out;
            // Z_BLOCK stops at the end of each block, so that they are counted.
            status = inflate(stream, Z_BLOCK);
            uLong produced = sizeof out - stream->avail_out;
            if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) ||
                produced > left->bytes || ((stream->data_type & 128) && --left->blocks < 0))
                return 0;
            left->bytes -= produced;
        } while ((stream->avail_in > 0 || stream->avail_out == 0) && status == Z_OK);
        if (status == Z_STREAM_END)
            return skip_bytes(file, length);
    }
    return 1;
}

// Reads a chunk's data up to and including its next zero byte; 0 if none.
int skip_string(FILE *file, uint32_t *left)
{
    int c;
    do {
        if (*left == 0 || (c = getc(file)) == EOF)
            return 0;
        --*left;
    } while (c != 0);
    return 1;
}

// Inflates the compressed part of a text or colour profile chunk, within what
// is left of the file's allowance; skips other chunks. 0 when the chunk is
// broken or would overspend.
int png_check_metadata(FILE *file, const unsigned char *type, uint32_t length,
                       InflateAllowance *left)
{
    int international = memcmp(type, "iTXt", 4) == 0;
    if (!international && memcmp(type, "zTXt", 4) != 0 && memcmp(type, "iCCP", 4) != 0)
        return skip_bytes(file, length);
    // The keyword; then the compression method, after a flag in iTXt.
    unsigned char fields[2];
    size_t fieldCount = international ? 2 : 1;
    uint32_t rest = length;
    if (!skip_string(file, &rest) || rest < fieldCount || !read_bytes(file, fields, fieldCount))
        return 0;
    rest -= (uint32_t)fieldCount;
    if (international && fields[0] == 0)
        return skip_bytes(file, rest);
    // iTXt's language tag and translated keyword.
    if (international && !(skip_string(file, &rest) && skip_string(file, &rest)))
        return 0;
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return 0;
    int ok = inflate_from(file, rest, &stream, left);
    inflateEnd(&stream);
    return ok;
}

// Reads the signature and IHDR; the file is left after them.
int png_ihdr(FILE *file, ImageHeader *header, int *bits)
{
    unsigned char ihdr[8 + 8 + 13];
    if (!read_bytes(file, ihdr, sizeof ihdr) || big_endian(ihdr + 8, 4) != 13 ||
        memcmp(ihdr + 12, "IHDR", 4) != 0 || !skip_bytes(file, 4))
        return 0;
    uint32_t width = big_endian(ihdr + 16, 4);
    uint32_t height = big_endian(ihdr + 20, 4);
    *bits = png_bits_per_pixel(ihdr[24], ihdr[25]);
    if (width == 0 || height == 0 || width > (uint32_t)INT_MAX || height > (uint32_t)INT_MAX ||
        *bits == 0)
        return 0;
    header->width = (int)width;
    header->height = (int)height;
    return 1;
}

int png_header(FILE *file, ImageHeader *header)
{
    int bits;
    return png_ihdr(file, header, &bits);
}

int png_work(FILE *file)
{
    ImageHeader header;
    int bits;
    if (!png_ihdr(file, &header, &bits))
        return 0;
    // The filtered rows: one byte per row and the row's pixels. Interlacing
    // adds at most two bytes for each row of its seven passes, so three times
    // that is room enough for any honest stream. An empty block costs the
    // inflater as much as a few rows: honest encoders end one every 16 KiB or
    // more, and this allows a flush every few rows.
    double rowBytes = 1.0 + ((double)header.width * bits + 7) / 8;
    double rawLimit = 3.0 * rowBytes * header.height + 64;
    double blockLimit = (double)header.width * header.height / PNG_PIXELS_PER_BLOCK + 64;
    // bytes, blocks
    InflateAllowance pixelsLeft = {rawLimit < (double)ULONG_MAX / 2 ? (uLong)rawLimit
                                                                    : ULONG_MAX / 2,
                                   blockLimit < (double)INT_MAX ? (int)blockLimit : INT_MAX};
    InflateAllowance metadataLeft = {PNG_MAX_INFLATED_METADATA, PNG_MAX_METADATA_BLOCKS};

    z_stream pixels;
    memset(&pixels, 0, sizeof pixels);
    if (inflateInit(&pixels) != Z_OK)
        return 0;
    int sawPixels = 0;
    int ok = 1;
    // SDL_image reads up to the end of the pixel data, never past it.
    for (int chunks = 1; ok; ++chunks) {
        unsigned char head[8];
        if (chunks > PNG_MAX_CHUNKS || !read_bytes(file, head, sizeof head)) {
            ok = 0;
            break;
        }
        uint32_t length = big_endian(head, 4);
        const unsigned char *type = head + 4;
        int isPixels = memcmp(type, "IDAT", 4) == 0;
        if (length > (uint32_t)INT_MAX)
            ok = 0;
        else if (sawPixels && !isPixels)
            break;
        else if (isPixels)
            ok = inflate_from(file, length, &pixels, &pixelsLeft) && skip_bytes(file, 4);
        else if (memcmp(type, "IEND", 4) == 0)
            ok = 0;
        else
            ok = png_check_metadata(file, type, length, &metadataLeft) && skip_bytes(file, 4);
        sawPixels = sawPixels || isPixels;
    }
    inflateEnd(&pixels);
    return ok;
}

// --- JPEG ---

// Skips entropy-coded data up to the next marker, and reads that marker's
// code into *marker; 0 at the end of the file.
int jpeg_next_marker(FILE *file, int *marker)
{
    int c = getc(file);
    for (;;) {
        while (c != 0xFF && c != EOF)
            c = getc(file);
        while (c == 0xFF)
            c = getc(file);
        if (c == EOF)
            return 0;
        // A stuffed zero or a restart marker belongs to the data.
        if (c != 0x00 && (c < 0xD0 || c > 0xD7)) {
            *marker = c;
            return 1;
        }
    }
}

// Walks the segments up to the frame, which gives the size, or with `whole`
// through the file, counting segments and scans.
int jpeg_walk(FILE *file, ImageHeader *header, int whole)
{
    unsigned char soi[2];
    if (!read_bytes(file, soi, sizeof soi))
        return 0;
    int segments = 0;
    int scans = 0;
    int marker;
    header->width = 0;
    // libjpeg decodes a file cut short as far as it goes, so its end is fine.
    while (jpeg_next_marker(file, &marker) && marker != 0xD9) {
        unsigned char length[2];
        // TEM stands alone, like the restart markers.
        if (marker == 0x01)
            continue;
        if (marker == 0xD8 || !read_bytes(file, length, sizeof length) ||
            big_endian(length, 2) < 2 || (whole && ++segments > JPEG_MAX_SEGMENTS))
            return 0;
        uint32_t rest = big_endian(length, 2) - 2;
        // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC). Only
        // Huffman coding (SOF0 to SOF2): arithmetic coding costs libjpeg
        // several times as much for each byte, and the rest it does not read.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            unsigned char frame[5];
            if (marker > 0xC2 || header->width || rest < sizeof frame ||
                !read_bytes(file, frame, sizeof frame))
                return 0;
            // A height of 0 is given later, by a marker libjpeg does not read.
            header->height = (int)big_endian(frame + 1, 2);
            header->width = (int)big_endian(frame + 3, 2);
            if (header->width == 0 || header->height == 0)
                return 0;
            if (!whole)
                return 1;
            rest -= sizeof frame;
        } else if (marker == 0xDA && (!header->width || ++scans > JPEG_MAX_SCANS)) {
            return 0;
        }
        if (!skip_bytes(file, rest))
            return 0;
    }
    return scans > 0;
}

int jpeg_header(FILE *file, ImageHeader *header)
{
    return jpeg_walk(file, header, 0);
}

int jpeg_work(FILE *file)
{
    ImageHeader header;
    return jpeg_walk(file, &header, 1);
}

// --- BMP ---

// The colour depths SDL's reader decodes.
int bmp_depth_is_read(uint32_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

int bmp_header(FILE *file, ImageHeader *header)
{
    unsigned char bytes[14 + 40];
    if (!read_bytes(file, bytes, 14 + 12))
        return 0;
    const unsigned char *info = bytes + 14;
    uint32_t infoSize = little_endian(info, 4);
    if (infoSize == 12) {
        header->width = (int)little_endian(info + 4, 2);
        header->height = (int)little_endian(info + 6, 2);
        return header->width > 0 && header->height > 0 &&
               bmp_depth_is_read(little_endian(info + 10, 2));
    }
    // The header of Windows 3 and its successors, which only add to it.
    if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
        return 0;
    if (!read_bytes(file, bytes + 14 + 12, 40 - 12))
        return 0;
    uint32_t width = little_endian(info + 4, 4);
    uint32_t height = little_endian(info + 8, 4);
    uint32_t bits = little_endian(info + 14, 2);
    uint32_t compression = little_endian(info + 16, 4);
    uint32_t colours = little_endian(info + 32, 4);
    // A negative height marks rows stored top-down.
    if (height & 0x80000000u)
        height = 0u - height;
    // Only uncompressed rows (with masks at 16 and 32 bits): SDL reads no
    // other. A palette larger than the depth overruns older readers.
    if (width == 0 || width > (uint32_t)INT_MAX || height == 0 || height > (uint32_t)INT_MAX ||
        !bmp_depth_is_read(bits) || !(compression == 0 || (compression == 3 && bits >= 16)) ||
        (bits <= 8 && colours > (1u << bits)))
        return 0;
    header->width = (int)width;
    header->height = (int)height;
    return 1;
}

// SDL reads a BMP row by row: its header says all there is to its work.
int bmp_work(FILE *)
{
    return 1;
}

// --- All formats ---

// Whether the file takes no more room than an honest picture of its size.
int fits_its_size(FILE *file, const ImageHeader *header)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return 0;
    if (info.st_size <= FILE_SLACK_BYTES)
        return 1;
    // pixels needed >= (size - slack) / bytes per pixel, without overflow
    long pixels = (long)((info.st_size - FILE_SLACK_BYTES - 1) / FILE_BYTES_PER_PIXEL) + 1;
    return (pixels - 1) / header->width + 1 <= header->height;
}

struct HeaderFormat {
    const char *magic;
    size_t magicLength;
    int (*read_header)(FILE *file, ImageHeader *header);
    int (*check_work)(FILE *file);
};

// first bytes, their count, header reader, structure check; in the order of
// ImageFormat
const HeaderFormat formatTable[] = {
    {"\x89PNG\r\n\x1a\n", 8, png_header, png_work},
    {"\xFF\xD8\xFF", 3, jpeg_header, jpeg_work},
    {"BM", 2, bmp_header, bmp_work},
};
typedef char format_table_matches_formats
    [(sizeof formatTable / sizeof formatTable[0] == IMAGE_FORMAT_COUNT) ? 1 : -1];

} // namespace

int image_read_header(FILE *file, ImageHeader *header)
{
    unsigned char magic[8];
    size_t got = fread(magic, 1, sizeof magic, file);
    if (fseek(file, 0, SEEK_SET) != 0)
        return 0;
    for (size_t i = 0; i < IMAGE_FORMAT_COUNT; ++i) {
        const HeaderFormat *format = &formatTable[i];
        if (got >= format->magicLength && memcmp(magic, format->magic, format->magicLength) == 0) {
            header->format = (ImageFormat)i;
            int ok = format->read_header(file, header);
            return fseek(file, 0, SEEK_SET) == 0 && ok;
        }
    }
    return 0;
}

int image_check_work(FILE *file, const ImageHeader *header)
{
    int ok = fits_its_size(file, header) && formatTable[header->format].check_work(file);
    return fseek(file, 0, SEEK_SET) == 0 && ok;
}
